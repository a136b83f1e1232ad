// Our ZIP class kit over libzip: the shapes the suite's zip code uses (open, count, entry
// information, password, open/read/close an entry), with CZipException for failures.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct zip;

class CZipException : public std::runtime_error {
 public:
  enum Cause { generic = 1, badZipFile, fileNotFound, badPassword, badCrc, readError, notSupported };
  CZipException(Cause cause, const std::string& what) : std::runtime_error(what), m_iCause(cause) {}
  Cause m_iCause;
};

// One central-directory entry.
struct CZipFileHeader {
  std::string m_rawName;        // name bytes as stored
  std::string m_name;           // decoded to UTF-8 (UTF-8 flag, else the archive's code page)
  bool m_bUtf8 = false;         // general-purpose bit 11
  uint64_t m_uComprSize = 0;
  uint64_t m_uUncomprSize = 0;
  uint32_t m_uCrc32 = 0;
  int64_t m_tModTime = 0;       // Unix seconds, from the stored local DOS time
  uint32_t m_uExternalAttr = 0;
  uint8_t m_uOpSys = 0;
  uint16_t m_uMethod = 0;
  bool m_bEncrypted = false;
  bool IsDirectory() const;
};

class CZipArchive {
 public:
  CZipArchive();
  ~CZipArchive();
  CZipArchive(const CZipArchive&) = delete;
  CZipArchive& operator=(const CZipArchive&) = delete;

  // Opens an existing archive read-only; names are decoded with `codePage` unless flagged UTF-8.
  // Throws CZipException.
  void Open(const std::string& path, int codePage);
  void Close();
  bool IsOpen() const { return m_pArchive != nullptr; }
  uint64_t GetCount() const;
  CZipFileHeader GetFileInfo(uint64_t index) const;
  bool IsFolder(uint64_t index) const { return GetFileInfo(index).IsDirectory(); }
  void SetPassword(const std::string& password) { m_strPassword = password; }

  // Reading one entry at a time. OpenFile throws badPassword when the password is missing or wrong.
  void OpenFile(uint64_t index);
  // Reads up to `size` bytes; 0 at the end. Throws on a data or CRC failure.
  size_t ReadFile(void* buffer, size_t size);
  void CloseFile();

 private:
  zip* m_pArchive = nullptr;
  struct OpenEntry;
  std::unique_ptr<OpenEntry> m_pEntry;
  int m_nCodePage = 949;
  std::string m_strPassword;
};
