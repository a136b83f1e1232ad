// Writes one batch of files as one solid folder of a 7z archive (LZMA, optionally the x86 branch
// filter and 7zAES), creating the archive or appending to one of this writer's own layout. The
// new archive is built in a file beside the old one and replaces it only when it is complete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "io/progress.h"
#include "io/status.h"
#include "sevenzip/engine/sevenzip_entry.h"
#include "sevenzip/engine/sevenzip_header_writer.h"

namespace kestrel::sevenzip {

// Dictionary sizes of the three kinds of folders.
constexpr uint32_t kPlainDictionary = 0x10000;
constexpr uint32_t kProgramDictionary = 0x80000;         // at most two entries in the archive
constexpr uint32_t kProgramDictionaryLarge = 0xC00000;   // more entries

class CSevenZipWriter {
 public:
  // `progress` is told the input bytes read and may stop the batch.
  explicit CSevenZipWriter(io::ProgressFn progress = {}) : m_progress(std::move(progress)) {}

  // An archive already there is added to; through a link, the one the link names.
  void SetTarget(const std::string& archivePath);
  // UTF-8 password; empty for none. Each batch gets a fresh IV.
  void SetPassword(const std::string& utf8) { m_password = utf8; }
  // Program files go through the x86 branch filter before LZMA.
  void SetPeMode(bool pe) { m_peMode = pe; }
  // Takes a regular file into the batch under `entryName`. False (the file is left out) when it
  // cannot be opened or is not a regular file.
  bool AddFile(const std::string& path, const std::string& entryName);
  size_t FileCount() const { return m_files.size(); }

  // Ok when the archive holds the batch, or when no file with data was added (Folders() is then
  // empty). Otherwise the archive is as it was: stopped; unsupported when the existing archive is
  // damaged or of a layout this writer cannot extend; damaged when an input file could not be
  // read; write failed when the new archive could not be written (DiskFull() for want of room).
  io::Status WriteArchive();
  bool DiskFull() const { return m_diskFull; }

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

  io::Status TakeOverArchive(std::vector<OldStream>& oldStreams, uint8_t version[2]);
  std::vector<SevenZipWriteCoder> CoderChain(size_t totalEntries, const std::vector<uint8_t>& aesProps) const;

  io::ProgressFn m_progress;
  std::string m_archivePath;
  std::string m_password;
  bool m_peMode = false;
  std::vector<BatchFile> m_files;
  std::vector<SevenZipWriteFolder> m_folders;
  std::vector<SevenZipEntry> m_entries;
  bool m_diskFull = false;
};

// The entry name of `path` under the base folder: a leading base folder is removed, and a path
// outside it keeps its own folders without the leading separator. "\" becomes "/".
std::string MakeEntryName(const std::string& path, const std::string& baseFolder);

}  // namespace kestrel::sevenzip
