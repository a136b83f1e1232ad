#include "formats/alz_reader.h"

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/wintime.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel {
namespace {

constexpr uint32_t kSigArchive = 0x015A4C41;     // "ALZ" 01
constexpr uint32_t kSigMember = 0x015A4C42;      // "BLZ" 01
constexpr uint32_t kSigCentral = 0x015A4C43;     // "CLZ" 01
constexpr uint32_t kSigCentralEnd = 0x025A4C43;  // "CLZ" 02

constexpr size_t kChunk = 64 * 1024;

uint64_t LittleEndian(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

CAlzReader::CAlzReader() = default;

CAlzReader::~CAlzReader() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CAlzReader::ReadBytes(void* buf, size_t n) {
  if (m_nPos >= m_nFileSize) {
    m_bEof = true;
    return false;
  }
  size_t want = size_t(std::min<int64_t>(int64_t(n), m_nFileSize - m_nPos));
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(m_fd, static_cast<uint8_t*>(buf) + got, want - got, m_nPos + int64_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  m_nPos += int64_t(got);
  if (m_nPos >= m_nFileSize) m_bEof = true;
  return got == n;
}

bool CAlzReader::Seek(int64_t offset) {
  if (offset < 0 || offset > m_nFileSize) return false;
  m_bEof = false;
  m_nPos = offset;
  return true;
}

int CAlzReader::Open(const std::string& path) {
  m_nError = kOk;
  m_headers.clear();
  m_pCurrent = nullptr;
  m_bEncrypted = m_bDataDescriptor = false;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) {
    m_nError = kErrNoArchive;
    return 0;
  }
  off_t size = ::lseek(m_fd, 0, SEEK_END);
  if (size < 0) {
    m_nError = kErrNoArchive;
    return 0;
  }
  m_nFileSize = size;
  m_nPos = 0;
  m_bEof = false;

  bool sawArchiveHeader = false;
  for (;;) {
    if (m_bEof) return 1;
    uint8_t sigBytes[4];
    uint32_t sig = 0;
    if (!ReadBytes(sigBytes, 4)) {
      if (m_bEof) return 1;  // a partial signature at the end is stray padding
      m_nError = kErrSignatureRead;
    } else {
      sig = uint32_t(LittleEndian(sigBytes, 4));
    }
    switch (sig) {
      case 0:
        m_nError = sawArchiveHeader ? kErrBadSignature : kErrNoArchive;
        return 0;
      case kSigArchive: {
        uint8_t skip[4];
        if (!ReadBytes(skip, 4)) {
          m_nError = kErrArchiveHeader;
          return 0;
        }
        sawArchiveHeader = true;
        break;
      }
      case kSigMember:
        if (!ReadMember()) return 0;
        break;
      case kSigCentral: {
        uint8_t skip[12];
        if (!ReadBytes(skip, 12)) {
          m_nError = kErrCentralDir;
          return 0;
        }
        break;
      }
      case kSigCentralEnd:
        break;
      default:
        m_nError = kErrBadSignature;
        return 0;
    }
  }
}

bool CAlzReader::ReadMember() {
  uint8_t fixed[9];
  if (!ReadBytes(fixed, sizeof fixed)) {
    m_nError = kErrMemberHeader;
    return false;
  }
  AlzFileHeader h;
  h.nNameLength = int16_t(uint16_t(LittleEndian(fixed, 2)));
  h.nAttributes = fixed[2];
  h.nDosDateTime = uint32_t(LittleEndian(fixed + 3, 4));
  h.nFlags = fixed[7];
  h.nReserved8 = fixed[8];
  if (h.nFlags & 0x01) m_bEncrypted = true;
  if (h.nFlags & 0x08) m_bDataDescriptor = true;

  int width = h.nFlags >> 4;
  if (width != 0) {
    if (width != 1 && width != 2 && width != 4 && width != 8) {
      m_nError = kErrMemberBounds;
      return false;
    }
    uint8_t sizes[6 + 16];
    if (!ReadBytes(sizes, size_t(6 + 2 * width))) {
      m_nError = kErrMemberHeader;
      return false;
    }
    h.nMethod = sizes[0];
    h.nReserved10 = sizes[1];
    h.nCrc = uint32_t(LittleEndian(sizes + 2, 4));
    uint64_t packed = LittleEndian(sizes + 6, width);
    uint64_t unpacked = LittleEndian(sizes + 6 + width, width);
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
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
  if (h.nNameLength > 0 && !ReadBytes(h.szName.data(), h.szName.size())) {
    m_nError = kErrMemberHeader;
    return false;
  }
  if (h.IsEncrypted() && !ReadBytes(h.encryptionHeader, sizeof h.encryptionHeader)) {
    m_nError = kErrMemberHeader;
    return false;
  }
  h.nDataPos = m_nPos;
  if (h.nPackedSize > m_nFileSize - m_nPos || !Seek(m_nPos + h.nPackedSize)) {
    m_nError = kErrMemberBounds;
    return false;
  }
  m_headers.push_back(std::move(h));
  return true;
}

void CAlzReader::SetPassword(const std::string& password) {
  if (!password.empty()) m_password = password;
}

// Traditional PKZIP cipher; the starting keys and the multiplier are the format's own.
void CAlzReader::InitKeys() {
  m_keys[0] = 0x12345678;
  m_keys[1] = 0x23456789;
  m_keys[2] = 0x34567890;
  for (unsigned char c : m_password) UpdateKeys(c);
}

void CAlzReader::UpdateKeys(uint8_t c) {
  const z_crc_t* table = get_crc_table();
  m_keys[0] = (m_keys[0] >> 8) ^ uint32_t(table[(m_keys[0] ^ c) & 0xFF]);
  m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
  m_keys[2] = (m_keys[2] >> 8) ^ uint32_t(table[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF]);
}

uint8_t CAlzReader::DecryptByte(uint8_t c) {
  uint32_t t = (m_keys[2] | 2) & 0xFFFF;
  uint8_t plain = uint8_t(c ^ uint8_t((t * (t ^ 1)) >> 8));
  UpdateKeys(plain);
  return plain;
}

void CAlzReader::Decrypt(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] = DecryptByte(data[i]);
}

bool CAlzReader::CheckPassword(const AlzFileHeader& h) {
  if (m_password.empty()) {
    m_nError = kErrNoPassword;
    return false;
  }
  InitKeys();
  uint8_t header[12];
  std::memcpy(header, h.encryptionHeader, sizeof header);
  Decrypt(header, sizeof header);
  uint8_t expected = m_bDataDescriptor ? uint8_t(h.nDosDateTime >> 8) : uint8_t(h.nCrc >> 24);
  if (header[11] != expected) {
    m_nError = kErrBadPassword;
    return false;
  }
  return true;
}

int CAlzReader::DecodeCurrent(const Sink& sink, const Progress& progress) {
  if (!m_pCurrent) return 0;
  const AlzFileHeader& h = *m_pCurrent;
  m_nError = kOk;
  if (h.IsEncrypted() && !CheckPassword(h)) return 0;
  if (!Seek(h.nDataPos)) {
    m_nError = kErrArchiveHeader;
    return 0;
  }
  uint32_t crc = 0;
  int ok;
  switch (h.nMethod) {
    case 0: ok = DecodeStored(h, sink, progress, crc); break;
    case 1: ok = DecodeBzip2(h, sink, progress, crc); break;
    case 2: ok = DecodeDeflate(h, sink, progress, crc); break;
    default:
      m_nError = kErrMethod;
      return 0;
  }
  if (!ok) return 0;
  if (crc != h.nCrc) {
    m_nError = kErrCrc;
    return 0;
  }
  return 1;
}

namespace {

// Passes decoded output on, keeping the CRC and refusing more output than the header promised.
struct OutputCounter {
  const CAlzReader::Sink& sink;
  uint32_t& crc;
  int64_t limit;
  int64_t written = 0;
  int error = 0;

  bool Put(const uint8_t* data, size_t n) {
    if (n == 0) return true;
    if (int64_t(n) > limit - written) {
      error = CAlzReader::kErrDecode;
      return false;
    }
    written += int64_t(n);
    crc = uint32_t(::crc32(crc, data, uInt(n)));
    if (!sink(data, n)) {
      error = CAlzReader::kErrWriteOutput;
      return false;
    }
    return true;
  }
};

}  // namespace

int CAlzReader::DecodeStored(const AlzFileHeader& h, const Sink& sink, const Progress& progress, uint32_t& crc) {
  OutputCounter out{sink, crc, h.nUnpackedSize};
  std::vector<uint8_t> buf(kChunk);
  int64_t left = h.nPackedSize;
  while (left > 0) {
    size_t n = size_t(std::min<int64_t>(left, int64_t(buf.size())));
    if (!ReadBytes(buf.data(), n)) {
      m_nError = kErrArchiveHeader;
      return 0;
    }
    left -= int64_t(n);
    if (h.IsEncrypted()) Decrypt(buf.data(), n);
    if (!out.Put(buf.data(), n)) {
      m_nError = out.error;
      return 0;
    }
    if (progress && !progress(n)) {
      m_nError = kErrCancelled;
      return 0;
    }
  }
  return 1;
}

int CAlzReader::DecodeBzip2(const AlzFileHeader& h, const Sink& sink, const Progress& progress, uint32_t& crc) {
  OutputCounter out{sink, crc, h.nUnpackedSize};
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) {
    m_nError = kErrDecode;
    return 0;
  }
  std::vector<uint8_t> in(kChunk), outBuf(kChunk);
  int64_t left = h.nPackedSize;
  int result = 0;
  for (;;) {
    if (s.avail_in == 0 && left > 0) {
      size_t n = size_t(std::min<int64_t>(left, int64_t(in.size())));
      if (!ReadBytes(in.data(), n)) {
        m_nError = kErrArchiveHeader;
        break;
      }
      left -= int64_t(n);
      if (h.IsEncrypted()) Decrypt(in.data(), n);
      s.next_in = reinterpret_cast<char*>(in.data());
      s.avail_in = unsigned(n);
      if (progress && !progress(n)) {
        m_nError = kErrCancelled;
        break;
      }
    }
    bool inputDone = s.avail_in == 0 && left == 0;
    s.next_out = reinterpret_cast<char*>(outBuf.data());
    s.avail_out = unsigned(outBuf.size());
    int r = BZ2_bzDecompress(&s);
    size_t produced = outBuf.size() - s.avail_out;
    if (r != BZ_OK && r != BZ_STREAM_END) {
      m_nError = kErrDecode;
      break;
    }
    if (!out.Put(outBuf.data(), produced)) {
      m_nError = out.error;
      break;
    }
    if (r == BZ_STREAM_END) {
      result = 1;
      break;
    }
    if (inputDone && produced == 0) {  // the packed data ended inside the stream
      m_nError = kErrDecode;
      break;
    }
  }
  BZ2_bzDecompressEnd(&s);
  return result;
}

int CAlzReader::DecodeDeflate(const AlzFileHeader& h, const Sink& sink, const Progress& progress, uint32_t& crc) {
  OutputCounter out{sink, crc, h.nUnpackedSize};
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) {
    m_nError = kErrDecode;
    return 0;
  }
  std::vector<uint8_t> in(kChunk), outBuf(kChunk);
  int64_t left = h.nPackedSize;
  int result = 0;
  for (;;) {
    if (s.avail_in == 0 && left > 0) {
      size_t n = size_t(std::min<int64_t>(left, int64_t(in.size())));
      if (!ReadBytes(in.data(), n)) {
        m_nError = kErrArchiveHeader;
        break;
      }
      left -= int64_t(n);
      if (h.IsEncrypted()) Decrypt(in.data(), n);
      s.next_in = in.data();
      s.avail_in = uInt(n);
      if (progress && !progress(n)) {
        m_nError = kErrCancelled;
        break;
      }
    }
    bool inputDone = s.avail_in == 0 && left == 0;
    s.next_out = outBuf.data();
    s.avail_out = uInt(outBuf.size());
    int r = inflate(&s, Z_SYNC_FLUSH);
    size_t produced = outBuf.size() - s.avail_out;
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      m_nError = kErrDecode;
      break;
    }
    if (!out.Put(outBuf.data(), produced)) {
      m_nError = out.error;
      break;
    }
    if (r == Z_STREAM_END) {
      result = 1;
      break;
    }
    if (inputDone && produced == 0) {  // the packed data ended inside the stream
      m_nError = kErrDecode;
      break;
    }
  }
  inflateEnd(&s);
  return result;
}

int CAlzReader::ExtractCurrentFile(const std::string& targetFolder, const std::string* outputName, int codePage,
                                   const Progress& progress) {
  if (!m_pCurrent) return 0;
  const AlzFileHeader& h = *m_pCurrent;
  m_nError = kOk;
  // Checked before anything is created, so a wrong password leaves no trace.
  if (h.IsEncrypted() && !CheckPassword(h)) return 0;
  if (targetFolder.empty() || targetFolder.find("../") != std::string::npos ||
      targetFolder.find("..\\") != std::string::npos) {
    m_nError = kErrTargetRefused;
    return 0;
  }
  std::string name = outputName ? *outputName : cp::LegacyToUtf8(h.szName, codePage ? codePage : cp::AnsiCodePage());
  auto path = fs::EntryTargetPath(targetFolder, name);
  if (!path) {
    m_nError = kErrTargetRefused;
    return 0;
  }
  // The folder bit is looked at before any output is opened.
  if (h.IsFolder()) {
    if (!fs::CreateFolders(*path)) {
      m_nError = kErrCreateOutput;
      return 0;
    }
    return 1;
  }
  // Folders made for a member that then fails are taken away again.
  std::string parent = fs::ParentFolder(*path);
  std::string existing = parent;
  while (!existing.empty() && existing != "/" && !fs::Exists(existing)) existing = fs::ParentFolder(existing);
  auto undoFolders = [&] {
    for (std::string f = parent; !f.empty() && f != existing && f != "/"; f = fs::ParentFolder(f)) ::rmdir(f.c_str());
  };
  fs::SafeOutputFile file;
  if (!fs::CreateFolders(parent) || !file.Open(*path)) {
    undoFolders();
    m_nError = kErrCreateOutput;
    return 0;
  }
  bool ok = DecodeCurrent([&](const uint8_t* d, size_t n) { return file.Write(d, n); }, progress);
  if (ok) {
    file.SetModTimeOnCommit(wintime::LocalSystemTimeToUnix(wintime::DosDateTimeToSystemTime(h.nDosDateTime)));
    if (!file.Commit()) {
      m_nError = kErrWriteOutput;
      ok = false;
    }
  }
  if (!ok) {
    file.Abandon();
    undoFolders();
  }
  return ok ? 1 : 0;
}

}  // namespace kestrel
