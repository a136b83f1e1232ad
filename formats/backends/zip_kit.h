// Our ZIP class kit over libzip: the shapes the suite's zip code uses (open, count, entry
// information, password, open/read/close an entry), with CZipException for failures. The archive
// is read from a random-access input, so a byte range of a larger file serves as well.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "io/progress.h"

struct zip;
namespace kestrel::io {
class RandomAccessInput;
}
namespace kestrel::cp {
class NameDecoder;
}

class CZipException : public std::runtime_error {
 public:
  enum Cause { generic = 1, badZipFile, fileNotFound, badPassword, badCrc, readError, notSupported, aborted };
  CZipException(Cause cause, const std::string& what) : std::runtime_error(what), m_iCause(cause) {}
  Cause m_iCause;
};

// One central-directory entry.
struct CZipFileHeader {
  std::string m_rawName;  // name bytes as stored
  std::string m_name;     // decoded to UTF-8 (UTF-8 flag, else the archive's code page)
  bool m_bUtf8 = false;   // general-purpose bit 11
  uint64_t m_uComprSize = 0;
  uint64_t m_uUncomprSize = 0;
  uint32_t m_uCrc32 = 0;
  int64_t m_tModTime = 0;  // Unix seconds, from the stored local DOS time
  uint32_t m_uExternalAttr = 0;
  uint8_t m_uOpSys = 0;
  uint16_t m_uMethod = 0;
  bool m_bMethodSupported = true;  // the library decodes m_uMethod
  bool m_bEncrypted = false;
  // WinZip AES key strength: 1, 2, 3 for AES-128, -192, -256, 0 when not AES (m_uMethod is then
  // the real method). The library keeps the vendor version to itself.
  uint8_t m_uAesStrength = 0;
  bool IsDirectory() const;
};

class CZipArchive {
 public:
  CZipArchive();
  ~CZipArchive();
  CZipArchive(const CZipArchive&) = delete;
  CZipArchive& operator=(const CZipArchive&) = delete;

  // Opens an archive read-only from `input`, which outlives it; names are decoded with `codePage`
  // unless flagged UTF-8. `origin` counts the bytes in front of the zip data that its offsets
  // leave out (a program stub put before an archive written on its own), as the directory
  // search found them. Throws CZipException.
  void Open(const kestrel::io::RandomAccessInput& input, int codePage, uint64_t origin);
  // The same over a file with nothing in front; fileNotFound when it cannot be opened.
  void Open(const std::string& path, int codePage);
  void Close();
  bool IsOpen() const { return m_pArchive != nullptr; }
  uint64_t GetCount() const;
  CZipFileHeader GetFileInfo(uint64_t index) const;
  bool IsFolder(uint64_t index) const { return GetFileInfo(index).IsDirectory(); }
  void SetPassword(const std::string& password) { m_strPassword = password; }
  // Told the archive bytes read from now on; false stops the reading (aborted).
  void SetProgress(kestrel::io::ProgressFn progress);

  // Reading one entry at a time. OpenFile throws badPassword when the password is missing or wrong.
  // With `stored` the entry's bytes come decrypted but still packed, nothing checked; with
  // `encrypted` exactly as the archive holds them (no password used): for a caller that decodes
  // and checks them itself.
  enum EntryData { decoded, stored, encrypted };
  void OpenFile(uint64_t index, EntryData data = decoded);
  // Reads up to `size` bytes; 0 at the end. Throws on a data or CRC failure.
  size_t ReadFile(void* buffer, size_t size);
  void CloseFile();

 private:
  zip* m_pArchive = nullptr;
  struct Source;
  std::unique_ptr<Source> m_pSource;
  struct OpenEntry;
  std::unique_ptr<OpenEntry> m_pEntry;
  int m_nCodePage = 949;
  std::unique_ptr<kestrel::cp::NameDecoder> m_pNames;  // one conversion for all names of the archive
  std::string m_strPassword;
};

// --- Writing (formats/backends/zip_kit_write.cpp) ---
#include <functional>
#include <vector>

#include "io/progress.h"

// What the writer asks of its caller while it packs; all calls come from the thread in Close.
struct CZipWriteCallbacks {
  // The library starts reading queued file `file`; false stops the write.
  std::function<bool(size_t file)> beginFile;
  // Bytes of the current file read, one call per chunk of at most 65,535 bytes; false stops.
  kestrel::io::ProgressFn progress;
  // Polled while the library copies what the archive already held; true stops.
  std::function<bool()> stopRequested;
  // The path of queued file `file`, for a file queued without one.
  std::function<std::string(size_t file)> sourcePath;
};

struct CZipWriteResult {
  enum Code { kDone, kStopped, kFileFailed, kWriteFailed };
  Code code = kDone;
  size_t file = 0;       // kFileFailed: the queued file that could not be read
  int systemError = 0;   // the errno behind a failure, 0 when none
  std::string detail;
};

// Writes a ZIP archive. Everything is written in Close, into a file beside the archive that
// replaces it only when complete: a write that fails or is stopped leaves the path as it was.
class CZipWriter {
 public:
  enum Mode { create, update };
  static constexpr size_t kChunkSize = 65535;
  // The detail of a queued file that shrank or grew while it was packed.
  static constexpr const char* kSourceChanged = "the file changed size while it was packed";

  CZipWriter();
  ~CZipWriter();
  CZipWriter(const CZipWriter&) = delete;
  CZipWriter& operator=(const CZipWriter&) = delete;

  // Create replaces whatever is at the path when Close succeeds; update needs a ZIP archive
  // there. Throws CZipException (fileNotFound, badZipFile).
  void Open(const std::string& path, Mode mode, int codePage);
  bool IsOpen() const;
  // Files queued afterwards get traditional PKZIP encryption (weak; the only kind peers share).
  void SetPassword(const std::string& password);
  // Queues a file under `name` (UTF-8, '/' between folders). The name is stored in the code
  // page without the UTF-8 flag, or as UTF-8 with the flag when the code page cannot hold it.
  // A name the archive held when opened is replaced; one queued before in this run is stored
  // once more. Level -1 is zlib's
  // default (6), 0 stores. Returns the queue index; throws CZipException when the file cannot
  // be examined or the library refuses it.
  size_t AddNewFile(const std::string& sourcePath, const std::string& name, int level);
  // The same with the size, time and permission bits the caller's walk found: the file is not
  // examined again until it is opened to be read (a change since then is named there). With an
  // empty `sourcePath` the path is asked of the callbacks then, so the queue keeps none.
  size_t AddNewFile(const std::string& sourcePath, const std::string& name, int level, uint64_t size,
                    int64_t mtime, uint32_t permissions);
  // Adds the folder entry "name/" with its time and permission bits; nothing is read for it.
  // False when the archive holds that name already or it was added before in this run: the one
  // entry stays. Throws CZipException when the library refuses it.
  bool AddFolder(const std::string& name, int64_t mtime, uint32_t mode);
  // Takes a queued file out again (one that failed to read, before the next Close).
  void RemoveQueuedFile(size_t file);
  size_t QueuedCount() const;
  // Writes the archive. On anything but kDone the archive stays open and unwritten: the caller
  // may remove a failed file and close again, or Discard.
  CZipWriteResult Close(const CZipWriteCallbacks& callbacks);
  void Discard();

  struct Impl;

 private:
  std::unique_ptr<Impl> m_pImpl;
};
