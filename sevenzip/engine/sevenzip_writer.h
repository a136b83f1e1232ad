// Writes one batch of files as one solid folder of a 7z archive (LZMA, optionally the x86 branch
// filter and 7zAES), creating the archive or appending to one of this writer's own layout. The
// new archive is built in a file beside the old one and replaces it only when it is complete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "sevenzip/engine/engine_host.h"
#include "sevenzip/engine/sevenzip_entry.h"
#include "sevenzip/engine/sevenzip_header_writer.h"

namespace kestrel::sz {

enum class WriteStatus {
  kWritten,       // the archive holds the batch
  kNothingToAdd,  // no file with data was added; the archive is as it was
  kStopped,       // the run was stopped; the archive is as it was
  kRefused,       // the existing archive is damaged or of a layout this writer cannot extend
  kReadFailed,    // an input file could not be read
  kDiskFull,      // no room for the new archive; the old one is as it was
  kWriteFailed,   // the new archive could not be written; the old one is as it was
};

// Dictionary sizes of the three kinds of folders.
constexpr uint32_t kPlainDictionary = 0x10000;
constexpr uint32_t kProgramDictionary = 0x80000;         // at most two entries in the archive
constexpr uint32_t kProgramDictionaryLarge = 0xC00000;   // more entries

class CSevenZipWriter {
 public:
  explicit CSevenZipWriter(IEngineHost* host = nullptr) : m_host(host) {}

  void SetTarget(const std::string& archivePath) { m_archivePath = archivePath; }
  // UTF-8 password; empty for none. Each batch gets a fresh IV.
  void SetPassword(const std::string& utf8) { m_password = utf8; }
  // Program files go through the x86 branch filter before LZMA.
  void SetPeMode(bool pe) { m_peMode = pe; }
  // Takes a regular file into the batch under `entryName`. False (the file is left out) when it
  // cannot be opened or is not a regular file.
  bool AddFile(const std::string& path, const std::string& entryName);
  size_t FileCount() const { return m_files.size(); }

  WriteStatus WriteArchive();
  // A short English description of the last failure, for logs and tests.
  const std::string& Error() const { return m_error; }

  // The records of the archive as last written.
  const std::vector<SevenZipWriteFolder>& Folders() const { return m_folders; }
  const std::vector<SevenZipEntry>& Entries() const { return m_entries; }

 private:
  struct BatchFile {
    std::string path;
    std::string name;
    uint64_t size = 0;
    FILETIME mtime = 0;
  };
  struct OldStream {
    uint64_t offset = 0, size = 0;
  };

  WriteStatus Fail(WriteStatus status, std::string text);
  WriteStatus TakeOverArchive(std::vector<OldStream>& oldStreams, uint8_t version[2]);
  std::vector<SevenZipWriteCoder> CoderChain(size_t totalEntries, const std::vector<uint8_t>& aesProps) const;

  IEngineHost* m_host;
  std::string m_archivePath;
  std::string m_password;
  bool m_peMode = false;
  std::vector<BatchFile> m_files;
  std::vector<SevenZipWriteFolder> m_folders;
  std::vector<SevenZipEntry> m_entries;
  std::string m_error;
};

// The entry name of `path` under the base folder: a leading base folder is removed, and a path
// outside it keeps its own folders without the leading separator. "\" becomes "/".
std::string MakeEntryName(const std::string& path, const std::string& baseFolder);

}  // namespace kestrel::sz
