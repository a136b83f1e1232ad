// Reads ALZ archives: walks the records once at open, then decodes chosen members.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

// One member ("BLZ" 01 record) as stored.
struct AlzFileHeader {
  int16_t nNameLength = 0;
  uint8_t nAttributes = 0;       // bit 4: folder
  uint32_t nDosDateTime = 0;     // high 16 bits date, low 16 bits time (local)
  uint8_t nFlags = 0;            // bit 0 encrypted, bit 3 data descriptor, bits 4-7 size width
  uint8_t nReserved8 = 0;
  uint8_t nMethod = 0;           // 0 stored, 1 bzip2, 2 deflate
  uint8_t nReserved10 = 0;
  uint32_t nCrc = 0;
  int64_t nPackedSize = 0;
  int64_t nUnpackedSize = 0;
  std::string szName;            // bytes in the archive's code page, separators as stored
  int64_t nDataPos = 0;
  uint8_t encryptionHeader[12] = {};

  bool IsFolder() const { return (nAttributes & 0x10) != 0; }
  bool IsEncrypted() const { return (nFlags & 0x01) != 0; }
};

class CAlzReader {
 public:
  // Error codes (GetLastError).
  enum : int {
    kOk = 0,
    kErrTargetRefused = 1,
    kErrCreateOutput = 3,
    kErrBadSignature = 4,
    kErrNoArchive = 5,
    kErrSignatureRead = 6,
    kErrArchiveHeader = 7,
    kErrMemberHeader = 8,
    kErrName = 9,
    kErrMemberBounds = 10,   // size width not 1, 2, 4 or 8, or data past the end of the file
    kErrCentralDir = 11,
    kErrWriteOutput = 12,
    kErrCancelled = 13,
    kErrDecode = 18,
    kErrCrc = 20,
    kErrMethod = 21,
    kErrNoPassword = 27,
    kErrBadPassword = 28,
  };

  // Receives decoded bytes; false stops the decode (a write failure).
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;
  // Told the number of packed bytes consumed since the last call; false cancels.
  using Progress = std::function<bool(uint64_t packedBytes)>;

  CAlzReader();
  ~CAlzReader();
  CAlzReader(const CAlzReader&) = delete;
  CAlzReader& operator=(const CAlzReader&) = delete;

  // Opens the archive and reads every record. 1 on success, 0 with the error code set.
  int Open(const std::string& path);
  const std::vector<AlzFileHeader>& GetEntries() const { return m_headers; }
  bool IsEncrypted() const { return m_bEncrypted; }
  // Bytes in the archive's code page; an empty password leaves the one set before.
  void SetPassword(const std::string& password);
  void SetCurrentEntry(const AlzFileHeader* entry) { m_pCurrent = entry; }
  // Checks the password set against an encrypted member's header (errors 27 and 28).
  bool CheckPassword(const AlzFileHeader& h);
  // Decodes the current member into the sink, checking password and CRC. 1 or 0 (error set).
  int DecodeCurrent(const Sink& sink, const Progress& progress = {});
  // Writes the current member below the target folder (UTF-8 path) under its own name
  // decoded with the code page, or under `outputName` when given. Folders are created;
  // a file appears only when it decoded whole with the right CRC.
  int ExtractCurrentFile(const std::string& targetFolder, const std::string* outputName = nullptr,
                         int codePage = 0, const Progress& progress = {});
  int GetLastError() const { return m_nError; }

 private:
  bool ReadBytes(void* buf, size_t n);
  bool Seek(int64_t offset);
  bool ReadMember();
  void InitKeys();
  void UpdateKeys(uint8_t c);
  uint8_t DecryptByte(uint8_t c);
  void Decrypt(uint8_t* data, size_t n);
  int DecodeStored(const AlzFileHeader& h, const Sink& sink, const Progress& progress, uint32_t& crc);
  int DecodeBzip2(const AlzFileHeader& h, const Sink& sink, const Progress& progress, uint32_t& crc);
  int DecodeDeflate(const AlzFileHeader& h, const Sink& sink, const Progress& progress, uint32_t& crc);

  int m_fd = -1;
  int64_t m_nFileSize = 0;
  int64_t m_nPos = 0;
  bool m_bEof = false;
  bool m_bEncrypted = false;
  bool m_bDataDescriptor = false;
  std::string m_password;
  uint32_t m_keys[3] = {};
  std::vector<AlzFileHeader> m_headers;
  int m_nError = kOk;
  const AlzFileHeader* m_pCurrent = nullptr;
};

}  // namespace kestrel
