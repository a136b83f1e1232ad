// Reads ALZ archives: walks the records once at open, then decodes chosen members.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/archive_reader.h"

namespace kestrel {

// One member ("BLZ" 01 record) as stored.
struct AlzFileHeader {
  int16_t nNameLength = 0;
  uint8_t nAttributes = 0;    // bit 4: folder
  uint32_t nDosDateTime = 0;  // high 16 bits date, low 16 bits time (local)
  uint8_t nFlags = 0;         // bit 0 encrypted, bit 3 data descriptor, bits 4-7 size width
  uint8_t nReserved8 = 0;
  uint8_t nMethod = 0;  // 0 stored, 1 bzip2, 2 deflate
  uint8_t nReserved10 = 0;
  uint32_t nCrc = 0;
  int64_t nPackedSize = 0;
  int64_t nUnpackedSize = 0;
  std::string szName;  // bytes in the archive's code page, separators as stored
  int64_t nDataPos = 0;
  uint8_t encryptionHeader[12] = {};

  bool IsFolder() const { return (nAttributes & 0x10) != 0; }
  bool IsEncrypted() const { return (nFlags & 0x01) != 0; }
};

class CAlzReader : public formats::ArchiveReader {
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
    kErrMemberBounds = 10,  // size width not 1, 2, 4 or 8, or data past the end of the file
    kErrCentralDir = 11,
    kErrWriteOutput = 12,
    kErrCancelled = 13,
    kErrDecode = 18,
    kErrCrc = 20,
    kErrMethod = 21,
    kErrNoPassword = 27,
    kErrBadPassword = 28,
  };

  CAlzReader();
  ~CAlzReader() override;

  // The reader contract. Names are in the ANSI code page, whatever the options say.
  io::Status Open(const io::RandomAccessInput& input, const formats::OpenOptions& options) override;
  const std::vector<formats::Member>& Members() const override { return m_members; }
  std::vector<formats::Member> TakeMembers() override { return std::move(m_members); }
  // The password as typed (UTF-8), kept in the ANSI code page the writer used; an empty one
  // leaves the one set before.
  void SetPassword(const std::string& password) override;
  // Encryption belongs to the archive: the password is checked against its first encrypted file.
  io::Status CheckPassword() override;
  bool FailureEndsArchive() const override { return true; }
  // Decodes a member, checking its password, size and CRC.
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;

  // Opens the archive file and reads every record. 1 on success, 0 with the error code set.
  int Open(const std::string& path);
  const std::vector<AlzFileHeader>& GetEntries() const { return m_headers; }
  bool IsEncrypted() const { return m_bEncrypted; }
  void SetCurrentEntry(const AlzFileHeader* entry) { m_pCurrent = entry; }
  // Writes the current member below the target folder under its own name, or under `outputName`
  // when given, through a safe output file. Folders are created; a file appears only when it
  // decoded whole with the right CRC, and folders made for it go when it does not.
  int ExtractCurrentFile(const std::string& targetFolder, const std::string* outputName = nullptr,
                         const io::ProgressFn& progress = {});
  int GetLastError() const { return m_nError; }

 private:
  bool ReadBytes(void* buf, size_t n);
  bool ReadMember();
  int Walk(const io::ProgressFn& progress);
  bool PasswordFits(const AlzFileHeader& h);
  io::Status Fail(int error);

  const io::RandomAccessInput* m_pInput = nullptr;
  std::unique_ptr<io::InputFile> m_ownedInput;
  int64_t m_nFileSize = 0;
  int64_t m_nPos = 0;
  bool m_bEof = false;
  bool m_bEncrypted = false;
  bool m_bDataDescriptor = false;
  std::string m_password;
  std::vector<AlzFileHeader> m_headers;
  std::vector<formats::Member> m_members;
  int m_nError = kOk;
  const AlzFileHeader* m_pCurrent = nullptr;
};

namespace formats {
std::unique_ptr<ArchiveReader> MakeAlzReader();
}

}  // namespace kestrel
