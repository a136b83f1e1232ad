#include "formats/zip_reader.h"

#include "formats/zip_central.h"

#include <optional>

#include "codecs/bz2_stream.h"
#include "codecs/zip_aes_source.h"
#include "codecs/zlib_source.h"
#include "formats/backends/result_status.h"
#include "formats/backends/zip_kit.h"
#include "io/crc32.h"

namespace kestrel::formats {
namespace {

using zipkit::StatusOf;

// The open entry's bytes as stored, as a source.
class StoredBytes final : public io::ByteSource {
 public:
  explicit StoredBytes(CZipArchive& zip) : zip_(zip) {}
  int64_t Read(void* buffer, size_t size) override {
    try {
      return int64_t(zip_.ReadFile(buffer, size));
    } catch (const CZipException& e) {
      failure_ = StatusOf(e, false);
      return -1;
    }
  }
  io::Status Failure() const override { return failure_; }

 private:
  CZipArchive& zip_;
  io::Status failure_;
};

// Entries neither encrypted nor packed by another method are decoded here, not in the library:
// it inflates in small pieces, and every match that reaches back before the start of a piece is
// copied out of zlib's window, a tenth of the whole decode. Large pieces make that rare.
// WinZip AES entries stored, deflated or packed by bzip2 are decrypted here too: the library
// checks a CRC that AE-2 entries do not carry, and fails them.
struct OwnDecode {
  bool plain = false;
  uint16_t method = 0;  // 0 stored, 8 deflated, 12 bzip2 (AES entries only)
  uint32_t crc = 0;
  uint8_t aesStrength = 0;  // 0: not a WinZip AES entry we decrypt
  bool aesCrc = false;      // a CRC is recorded as well (AE-1)
};

class ZipReader final : public ArchiveReader {
 public:
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override {
    members_.clear();
    ownDecode_.clear();
    // Entries sharing data are refused before anything is listed, as they would be written
    // without end.
    if (io::Status apart = CheckZipEntriesApart(input); !apart.ok()) return apart;
    try {
      zip_.SetPassword({});
      zip_.Open(input, options.codePage);
      zip_.SetProgress(options.progress);
      uint64_t count = zip_.GetCount();
      members_.reserve(size_t(count));
      ownDecode_.reserve(size_t(count));
      for (uint64_t i = 0; i < count; ++i) {
        CZipFileHeader h = zip_.GetFileInfo(i);
        Member m;
        m.name = h.m_name;
        for (char& c : m.name)
          if (c == '/') c = '\\';
        m.packedSize = h.m_uComprSize;
        m.size = h.m_uUncomprSize;
        m.isFolder = h.IsDirectory();
        m.encrypted = h.m_bEncrypted;
        // A Unix symbolic link stores its target as the entry's data.
        m.isLink = h.m_uOpSys == 3 && ((h.m_uExternalAttr >> 16) & 0170000) == 0120000;
        // Made on Unix: the high half holds the file's mode.
        if (h.m_uOpSys == 3 && (h.m_uExternalAttr >> 16) != 0) m.mode = int((h.m_uExternalAttr >> 16) & 07777);
        m.mtime = h.m_tModTime;
        // DOS times are local times: shown as stored.
        m.listTime = wintime::UnixToLocalSystemTime(h.m_tModTime);
        const bool ours = h.m_uMethod == 0 || h.m_uMethod == 8;
        const bool aes = h.m_bEncrypted && (ours || h.m_uMethod == 12) && h.m_uAesStrength != 0;
        // Refused before any output: a method neither we nor the library decode (LZMA, PPMd...).
        if (!m.isFolder && !ours && !aes && !h.m_bMethodSupported) m.unsupported = "unsupported method";
        members_.push_back(std::move(m));
        // AE-2 records no CRC (0) and AE-1 does; which one wrote the entry the library does not
        // say, so a recorded CRC is checked and the authentication code vouches for the rest.
        ownDecode_.push_back(
            {!h.m_bEncrypted && ours, h.m_uMethod, h.m_uCrc32, aes ? h.m_uAesStrength : uint8_t(0), h.m_uCrc32 != 0});
      }
      zip_.SetProgress({});
    } catch (const CZipException& e) {
      members_.clear();
      ownDecode_.clear();
      return e.m_iCause == CZipException::aborted ? io::Stopped() : io::Unsupported(e.what());
    }
    return io::Ok();
  }

  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  void SetPassword(const std::string& password) override {
    password_ = password;
    zip_.SetPassword(password);
  }

  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override {
    if (index >= members_.size()) return io::Damaged("no such member");
    if (members_[index].isFolder) return io::Ok();
    zip_.SetProgress(progress);
    try {
      if (ownDecode_[index].plain) return ExtractPlain(index, sink);
      if (ownDecode_[index].aesStrength) return ExtractAes(index, sink);
      zip_.OpenFile(index);
      for (;;) {
        size_t n = zip_.ReadFile(buffer_.data(), buffer_.size());
        if (n == 0) break;
        if (!sink.Write(buffer_.data(), n)) {
          zip_.CloseFile();
          return io::WriteFailed();
        }
      }
      zip_.CloseFile();
      return io::Ok();
    } catch (const CZipException& e) {
      zip_.CloseFile();
      return StatusOf(e, members_[index].encrypted);
    }
  }

 private:
  static constexpr size_t kPiece = 256 * 1024;

  // The stored bytes, inflated when deflated, checked against the recorded size and CRC.
  io::Status ExtractPlain(size_t index, io::ByteSink& sink) {
    zip_.OpenFile(index, CZipArchive::stored);
    StoredBytes stored(zip_);
    io::Status status = Decode(index, stored, sink, true);
    zip_.CloseFile();
    return status;
  }

  // Salt and check value, then the encrypted data and its authentication code.
  io::Status ExtractAes(size_t index, io::ByteSink& sink) {
    using codecs::ZipAesSource;
    const OwnDecode& entry = ownDecode_[index];
    const size_t head = ZipAesSource::SaltSize(entry.aesStrength) + ZipAesSource::kCheckSize;
    if (password_.empty()) return io::WrongPassword("password required");
    const uint64_t packed = members_[index].packedSize;
    if (packed < head + ZipAesSource::kCodeSize) return io::Damaged("encrypted data too short");
    zip_.OpenFile(index, CZipArchive::encrypted);
    StoredBytes raw(zip_);
    io::Status status = [&] {
      uint8_t salt[16 + ZipAesSource::kCheckSize];
      int64_t got = io::ReadFull(raw, salt, head);
      if (got < 0) return raw.Failure();
      if (got != int64_t(head)) return io::Truncated("encryption header cut short");
      ZipAesSource aes(raw, packed - head - ZipAesSource::kCodeSize, entry.aesStrength, password_, salt);
      if (!aes.PasswordMatches(salt + head - ZipAesSource::kCheckSize)) return io::WrongPassword();
      io::Status decoded = Decode(index, aes, sink, entry.aesCrc);
      if (!decoded.ok() && !decoded.IsDataFault()) return decoded;
      // A failed authentication says more than what the decoder made of the altered bytes.
      io::Status authentic = aes.Finish();
      return authentic.ok() ? decoded : authentic;
    }();
    zip_.CloseFile();
    return status;
  }

  // Unpacks by the entry's method; checks the recorded size and, when asked, the CRC.
  io::Status Decode(size_t index, io::ByteSource& packed, io::ByteSink& sink, bool checkCrc) {
    const uint64_t size = members_[index].size;
    std::optional<codecs::InflateSource> inflated;
    std::optional<codecs::Bzip2Source> unbzipped;
    io::ByteSource& data =
        ownDecode_[index].method == 8
            ? static_cast<io::ByteSource&>(inflated.emplace(packed, codecs::InflateSource::Framing::kRaw))
        : ownDecode_[index].method == 12 ? static_cast<io::ByteSource&>(unbzipped.emplace(packed))
                                         : packed;
    io::Crc32 crc;
    uint64_t total = 0;
    for (;;) {
      int64_t n = data.Read(buffer_.data(), buffer_.size());
      if (n < 0) return data.Failure();
      if (n == 0) break;
      total += uint64_t(n);
      // A recorded size that is wrong must not let the member run on without bound.
      if (total > size) return io::Damaged("data longer than its recorded size");
      crc.Update(buffer_.data(), size_t(n));
      if (!sink.Write(buffer_.data(), size_t(n))) return io::WriteFailed();
    }
    if (total != size) return io::Damaged("data shorter than its recorded size");
    if (checkCrc && crc.Value() != ownDecode_[index].crc) return io::Damaged("CRC error");
    return io::Ok();
  }

  CZipArchive zip_;
  std::vector<Member> members_;
  std::vector<OwnDecode> ownDecode_;
  std::string password_;
  std::vector<char> buffer_ = std::vector<char>(kPiece);
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeZipReader() { return std::make_unique<ZipReader>(); }

}  // namespace kestrel::formats
