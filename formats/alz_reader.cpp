/*
 * Walks the records of an ALZ file once at open, noting where each member's packed data lies, and
 * decodes a member only when asked. The walk fills m_headers, and Open builds m_members from it at
 * the same indexes. Extract takes a header by index and runs its data through decryption and
 * decompression, where the member needs them, into a sink, checking the CRC at the end.
 * ExtractCurrentFile puts a target path and an output file around Extract and needs
 * SetCurrentEntry first. Only positions are kept, so the input must outlive extraction, and a
 * password must be set before an encrypted member is decoded.
 */
#include "formats/alz_reader.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "codecs/bz2_stream.h"
#include "codecs/zip_crypto_source.h"
#include "codecs/zlib_source.h"
#include "io/crc32.h"
#include "io/endian.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel {
namespace {

// Values as GetLe32 returns them, low byte first in the file: the bytes 41 4C 5A 01 read as
// 0x015A4C41.
constexpr uint32_t kSigArchive = 0x015A4C41;     // "ALZ" 01
constexpr uint32_t kSigMember = 0x015A4C42;      // "BLZ" 01
constexpr uint32_t kSigCentral = 0x015A4C43;     // "CLZ" 01
constexpr uint32_t kSigCentralEnd = 0x025A4C43;  // "CLZ" 02

// A size field of `n` bytes, little-endian.
uint64_t SizeField(const uint8_t* p, int n) {
  // The zero fill supplies the missing high bytes: with n = 2, the bytes 34 12 give 0x1234. `n`
  // must not exceed 8.
  uint8_t full[8] = {};
  std::copy(p, p + n, full);
  return io::GetLe64(full);
}

}  // namespace

CAlzReader::CAlzReader() = default;
CAlzReader::~CAlzReader() = default;

// Reads at m_nPos and moves it on. A short read returns false but still consumes what was there:
// with 2 bytes left and n = 4, m_nPos reaches the end and m_bEof is set. A read that ends exactly
// at the end succeeds and sets m_bEof too, while an input error returns false without setting it;
// Walk tells the two failures apart by that flag.
bool CAlzReader::ReadBytes(void* buf, size_t n) {
  if (m_nPos >= m_nFileSize) {
    m_bEof = true;
    return false;
  }
  size_t want = size_t(std::min<int64_t>(int64_t(n), m_nFileSize - m_nPos));
  int64_t got = m_pInput->ReadAt(uint64_t(m_nPos), buf, want);
  if (got < 0) return false;
  m_nPos += got;
  if (m_nPos >= m_nFileSize) m_bEof = true;
  return size_t(got) == n;
}

int CAlzReader::Open(const std::string& path) {
  // Kept as a member because m_pInput goes on pointing at it for later extraction.
  m_ownedInput = std::make_unique<io::InputFile>(path);
  return Open(*m_ownedInput, formats::OpenOptions()).ok() ? 1 : 0;
}

io::Status CAlzReader::Open(const io::RandomAccessInput& input, const formats::OpenOptions& options) {
  m_nError = kOk;
  m_headers.clear();
  m_members.clear();
  m_pCurrent = nullptr;
  m_bEncrypted = m_bDataDescriptor = false;
  m_pInput = &input;
  m_nFileSize = int64_t(input.Size());
  m_nPos = 0;
  m_bEof = false;
  if (int error = Walk(options.progress)) {
    // A walk that fails leaves nothing that can be trusted.
    m_headers.clear();
    if (error == kErrCancelled) return io::Stopped();
    m_nError = error;
    return io::Unsupported("not an ALZ archive (error " + std::to_string(error) + ")");
  }
  // Names in the ANSI code page; encryption belongs to the archive, so every member of an
  // encrypted one asks for the password.
  cp::NameDecoder ansi(cp::AnsiCodePage());
  for (const AlzFileHeader& h : m_headers) ansi.Consider(h.szName);
  // Index i must mean the same member in both lists: ExtractCurrentFile takes the index of a
  // header and looks up m_members with it. Extract uses m_headers alone, so it still works after
  // TakeMembers has moved the other list away.
  for (const AlzFileHeader& h : m_headers) {
    formats::Member m;
    m.name = ansi.Legacy(h.szName);
    m.packedSize = uint64_t(h.nPackedSize);
    m.size = uint64_t(h.nUnpackedSize);
    m.isFolder = h.IsFolder();
    m.encrypted = m_bEncrypted;
    // A DOS time is local: shown as stored.
    m.listTime = wintime::DosDateTimeToSystemTime(h.nDosDateTime);
    m.mtime = wintime::LocalSystemTimeToUnix(m.listTime);
    m_members.push_back(std::move(m));
  }
  return io::Ok();
}

// The record walk: an error code, or 0 when the file ended between records.
int CAlzReader::Walk(const io::ProgressFn& progress) {
  // Only chooses the code for a zero signature: a file that begins with four zero bytes gives
  // kErrNoArchive, zeros after an archive header give kErrBadSignature.
  bool sawArchiveHeader = false;
  for (int64_t reported = 0; !m_bEof; reported = m_nPos) {
    if (!io::Report(progress, uint64_t(m_nPos - reported))) return kErrCancelled;
    uint8_t sigBytes[4];
    uint32_t sig = 0;
    // An empty file ends here as well and opens with no members. A failed read before the end
    // leaves `sig` at 0 and so ends the walk as an error.
    if (ReadBytes(sigBytes, 4))
      sig = io::GetLe32(sigBytes);
    else if (m_bEof)
      return kOk;  // a partial signature at the end is stray padding
    switch (sig) {
      case 0: return sawArchiveHeader ? kErrBadSignature : kErrNoArchive;
      case kSigArchive: {
        uint8_t skip[4];
        if (!ReadBytes(skip, 4)) return kErrArchiveHeader;
        sawArchiveHeader = true;
        break;
      }
      case kSigMember:
        if (!ReadMember()) return m_nError;
        break;
      case kSigCentral: {
        uint8_t skip[12];
        if (!ReadBytes(skip, 12)) return kErrCentralDir;
        break;
      }
      // Nothing follows this signature, and the walk goes on: after it must come another known
      // record, fewer than four bytes, or the end of the file.
      case kSigCentralEnd: break;
      default: return kErrBadSignature;
    }
  }
  return kOk;
}

// Reads one record in stored order: nine fixed bytes, the optional size block, the name, the
// optional encryption header. The data itself is skipped, and the header joins m_headers only when
// every check has passed.
bool CAlzReader::ReadMember() {
  uint8_t fixed[9];
  if (!ReadBytes(fixed, sizeof fixed)) {
    m_nError = kErrMemberHeader;
    return false;
  }
  AlzFileHeader h;
  // Lengths from 0x8000 up turn negative here (0x8001 becomes -32767) and are refused below,
  // before the resize.
  h.nNameLength = int16_t(io::GetLe16(fixed));
  h.nAttributes = fixed[2];
  h.nDosDateTime = io::GetLe32(fixed + 3);
  h.nFlags = fixed[7];
  h.nReserved8 = fixed[8];
  // Both flags hold for the whole archive once one member sets them: the first marks every listed
  // member as encrypted, the second changes the check byte in PasswordFits. Whether a member is
  // really decrypted still depends on its own flag.
  if (h.nFlags & 0x01) m_bEncrypted = true;
  if (h.nFlags & 0x08) m_bDataDescriptor = true;

  int width = h.nFlags >> 4;
  // With width 0 the record has no method, CRC or sizes. The zero defaults then describe a stored,
  // empty member, and the CRC-32 of no bytes is 0, so it passes Extract.
  if (width != 0) {
    if (width != 1 && width != 2 && width != 4 && width != 8) {
      m_nError = kErrMemberBounds;
      return false;
    }
    // Sized for the widest case, 8. With width 4 the block is 14 bytes: method, a reserved byte,
    // the CRC at 2, the packed size at 6 and the unpacked size at 10.
    uint8_t sizes[6 + 16];
    if (!ReadBytes(sizes, size_t(6 + 2 * width))) {
      m_nError = kErrMemberHeader;
      return false;
    }
    h.nMethod = sizes[0];
    h.nReserved10 = sizes[1];
    h.nCrc = io::GetLe32(sizes + 2);
    uint64_t packed = SizeField(sizes + 6, width);
    uint64_t unpacked = SizeField(sizes + 6 + width, width);
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    // An 8-byte field can exceed int64_t; without this test the casts below could give negative
    // sizes.
    if (packed > kMax || unpacked > kMax) {
      m_nError = kErrMemberBounds;
      return false;
    }
    h.nPackedSize = int64_t(packed);
    h.nUnpackedSize = int64_t(unpacked);
  }

  if (h.nNameLength < 0) {
    m_nError = kErrName;
    return false;
  }
  h.szName.resize(size_t(h.nNameLength));
  // An empty name must not reach ReadBytes, which returns false at the end of the file even for
  // zero bytes.
  if ((h.nNameLength > 0 && !ReadBytes(h.szName.data(), h.szName.size())) ||
      (h.IsEncrypted() && !ReadBytes(h.encryptionHeader, sizeof h.encryptionHeader))) {
    m_nError = kErrMemberHeader;
    return false;
  }
  h.nDataPos = m_nPos;
  // Compared by subtraction because m_nPos + nPackedSize could overflow. In a 1000-byte file at
  // position 200, a packed size of 900 exceeds the 800 left and is refused.
  if (h.nPackedSize > m_nFileSize - m_nPos) {
    m_nError = kErrMemberBounds;
    return false;
  }
  m_nPos += h.nPackedSize;
  m_bEof = m_nPos >= m_nFileSize;
  m_headers.push_back(std::move(h));
  return true;
}

void CAlzReader::SetPassword(const std::string& password) {
  if (!password.empty()) m_password = cp::FromUtf8(password, cp::AnsiCodePage());
}

// The decrypted header's last byte against the writer's check byte: the high byte of the CRC,
// or of the DOS time when any member of the archive uses a data descriptor.
bool CAlzReader::PasswordFits(const AlzFileHeader& h) {
  if (m_password.empty()) {
    m_nError = kErrNoPassword;
    return false;
  }
  // The check needs only the 12 header bytes, so the cipher gets an empty source and no member
  // data is read.
  io::MemorySource none("");
  codecs::ZipCryptoSource cipher(none, m_password, h.encryptionHeader);
  // A CRC of 0x12345678 expects 0x12; a DOS date and time of 0x5A218C40 expects 0x8C. One byte
  // lets about 1 wrong password in 256 through, which then shows up as a decode or CRC failure in
  // Extract.
  uint8_t expected = m_bDataDescriptor ? uint8_t(h.nDosDateTime >> 8) : uint8_t(h.nCrc >> 24);
  if (cipher.CheckByte() != expected) {
    m_nError = kErrBadPassword;
    return false;
  }
  return true;
}

io::Status CAlzReader::CheckPassword() {
  m_nError = kOk;
  for (const AlzFileHeader& h : m_headers)
    if (h.IsEncrypted() && !h.IsFolder()) return PasswordFits(h) ? io::Ok() : Fail(m_nError);
  // Without an encrypted file there is nothing to check, so this is Ok even when no password was
  // set.
  return io::Ok();
}

io::Status CAlzReader::Fail(int error) {
  m_nError = error;
  switch (error) {
    case kErrNoPassword: return io::Encrypted();
    case kErrBadPassword: return io::WrongPassword();
    case kErrCancelled: return io::Stopped();
    case kErrWriteOutput: return io::WriteFailed();
    case kErrCrc: return io::Damaged("CRC mismatch");
    case kErrMethod: return io::Damaged("unknown method");
    default: return io::Damaged("error " + std::to_string(error));
  }
}

// Size, decode and CRC failures can come after bytes have reached `sink`, so the caller must
// discard its output on any status but Ok.
io::Status CAlzReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  m_nError = kOk;
  if (!m_pInput || index >= m_headers.size()) return Fail(kErrArchiveHeader);
  const AlzFileHeader& h = m_headers[index];
  if (h.IsEncrypted() && !PasswordFits(h)) return Fail(m_nError);
  io::RangeSource packed(*m_pInput, uint64_t(h.nDataPos), uint64_t(h.nPackedSize));
  // The optionals keep each stage alive on the stack while `data` and `decoded` refer to it; they
  // must not move into the switch or an inner block.
  std::optional<codecs::ZipCryptoSource> plain;
  if (h.IsEncrypted()) plain.emplace(packed, m_password, h.encryptionHeader);
  io::ByteSource& data = plain ? static_cast<io::ByteSource&>(*plain) : packed;
  std::optional<codecs::Bzip2Source> bzip2;
  std::optional<codecs::InflateSource> deflate;
  io::ByteSource* decoded = &data;
  switch (h.nMethod) {
    case 0: break;
    case 1: decoded = &bzip2.emplace(data); break;
    case 2: decoded = &deflate.emplace(data, codecs::InflateSource::Framing::kRaw); break;
    default: return Fail(kErrMethod);
  }
  // The output is checked against the header: no more than its size, and its CRC.
  io::Crc32 crc;
  uint64_t written = 0, reported = packed.Position();
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    int64_t n = decoded->Read(buffer.data(), buffer.size());
    if (n < 0) return Fail(kErrDecode);
    if (n == 0) break;
    // `written` never passes nUnpackedSize, so the subtraction cannot wrap. For a size of 100000,
    // a first chunk of 65536 leaves 34464, and a second of 40000 fails before it is written.
    if (uint64_t(n) > uint64_t(h.nUnpackedSize) - written) return Fail(kErrDecode);
    written += uint64_t(n);
    crc.Update(buffer.data(), size_t(n));
    if (!sink.Write(buffer.data(), size_t(n))) return Fail(kErrWriteOutput);
    if (!io::Report(progress, packed.Position() - reported)) return Fail(kErrCancelled);
    reported = packed.Position();
  }
  return crc.Value() == h.nCrc ? io::Ok() : Fail(kErrCrc);
}

int CAlzReader::ExtractCurrentFile(const std::string& targetFolder, const std::string* outputName,
                                   const io::ProgressFn& progress) {
  if (!m_pCurrent) return 0;
  // The entry given to SetCurrentEntry must point into GetEntries() of the current Open; a copy of
  // a header would give a meaningless index.
  size_t index = size_t(m_pCurrent - m_headers.data());
  const formats::Member& m = m_members.at(index);
  m_nError = kOk;
  // Checked before anything is created, so that a wrong password leaves no trace.
  if (m_pCurrent->IsEncrypted() && !PasswordFits(*m_pCurrent)) return 0;
  std::optional<std::string> path;
  if (targetFolder.find("../") == std::string::npos && targetFolder.find("..\\") == std::string::npos)
    path = fs::EntryTargetPath(targetFolder, outputName ? *outputName : m.name);
  if (targetFolder.empty() || !path) {
    m_nError = kErrTargetRefused;
    return 0;
  }
  // The folder bit is looked at before any output is opened.
  if (m.isFolder) {
    if (fs::CreateFolders(*path)) return 1;
    m_nError = kErrCreateOutput;
    return 0;
  }
  // Collects the folders created for this file, so that a failure removes those and leaves folders
  // that were there before.
  std::vector<std::string> made;
  fs::SafeOutputFile file;
  bool ok = fs::CreateFolders(fs::ParentFolder(*path), &made) && file.Open(*path);
  if (!ok) m_nError = kErrCreateOutput;
  if (ok) {
    file.SetModTimeOnCommit(m.mtime);
    ok = Extract(index, file, progress).ok();
    // Commit comes only after Extract has matched the CRC. When Extract fails, m_nError already
    // holds its code and is left alone.
    if (ok && !file.Commit()) {
      m_nError = kErrWriteOutput;
      ok = false;
    }
  }
  if (!ok) {
    // The output is given up before the folders, since a file left inside could keep them from
    // being removed.
    file.Abandon();
    fs::RemoveMadeFolders(made);
  }
  return ok ? 1 : 0;
}

namespace formats {
std::unique_ptr<ArchiveReader> MakeAlzReader() { return std::make_unique<CAlzReader>(); }
}  // namespace formats

}  // namespace kestrel
