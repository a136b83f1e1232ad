#include "formats/zip_reader.h"

#include "formats/zip_central.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "codecs/bz2_stream.h"
#include "codecs/zip_aes_source.h"
#include "codecs/zlib_source.h"
#include "formats/backends/result_status.h"
#include "formats/backends/zip_kit.h"
#include "formats/backends/zip_library.h"
#include "io/crc32.h"
#include "platform/codepage.h"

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
  // The directory is walked and checked here; members are made from it when asked for, and the
  // zip library (which keeps several hundred bytes an entry) is opened at the first extraction.
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override {
    members_.clear();
    ownDecode_.clear();
    made_ = false;
    count_ = 0;
    zip_.Close();
    zip_.SetPassword({});
    input_ = nullptr;  // set once the directory holds: members are made only then
    codePage_ = options.codePage;
    if (io::Status found = FindZipDirectory(input, &directory_); !found.ok()) return found;
    // Entries sharing data are refused before anything is listed, as they would be written
    // without end.
    if (io::Status apart = CheckZipEntriesApart(input, directory_, options.progress); !apart.ok()) return apart;
    count_ = size_t(directory_.entries);
    input_ = &input;
    return io::Ok();
  }

  const std::vector<Member>& Members() const override {
    MakeMembers();
    return members_;
  }
  std::vector<Member> TakeMembers() override {
    MakeMembers();
    return std::move(members_);
  }
  size_t MemberCount() const override { return count_; }
  // End records and a directory that hold together make a zip, also one without entries.
  bool SureOfItsType() const override { return input_ != nullptr; }
  bool MakesMembersOneByOne() const override { return !made_; }
  io::Status ForEachMadeMember(const std::function<bool(Member& member)>& take) override {
    if (!input_) return io::Damaged("not open");
    cp::NameDecoder names(codePage_);
    ConsiderNames(names);
    Member m;
    OwnDecode d;
    return ForEachZipEntry(*input_, directory_, [&](const ZipCentralEntry& e) {
      MakeMember(e, names, m, d);
      return take(m);
    });
  }
  void SetPassword(const std::string& password) override {
    password_ = password;
    zip_.SetPassword(password);
  }

  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override {
    MakeMembers();
    if (index >= members_.size()) return io::Damaged("no such member");
    if (members_[index].isFolder) return io::Ok();
    if (io::Status opened = OpenLibrary(); !opened.ok()) return opened;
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

  // The names without a mark of their encoding decide together how they read.
  void ConsiderNames(cp::NameDecoder& names) const {
    ForEachZipEntry(*input_, directory_, [&](const ZipCentralEntry& e) {
      if (!e.nameIsUtf8) names.Consider(e.name);
      return !names.Settled();
    });
  }

  // One directory record as a member and what its decoding needs.
  static void MakeMember(const ZipCentralEntry& e, cp::NameDecoder& names, Member& m, OwnDecode& d) {
    m.name = e.nameIsUtf8 ? std::string(e.name) : names.Legacy(e.name);
    std::replace(m.name.begin(), m.name.end(), '/', '\\');
    m.packedSize = e.packedSize;
    m.size = e.size;
    // Folders by the DOS attribute, a trailing separator on an empty entry ('\\' parts folders in
    // zip as '/' does), or a Unix folder mode.
    const uint32_t unixMode = e.externalAttr >> 16;
    m.isFolder = (e.externalAttr & 0x10) || (!m.name.empty() && m.name.back() == '\\' && e.size == 0) ||
                 (e.opsys == 3 && S_ISDIR(unixMode));
    m.encrypted = e.encrypted;
    // A Unix symbolic link stores its target as the entry's data.
    m.isLink = e.opsys == 3 && (unixMode & 0170000) == 0120000;
    // Made on Unix: the high half holds the file's mode.
    m.mode = e.opsys == 3 && unixMode != 0 ? int(unixMode & 07777) : -1;
    // DOS times are local times: shown as stored.
    m.mtime = e.hasUnixTime ? e.unixTime
                            : wintime::LocalSystemTimeToUnix(wintime::DosDateTimeToSystemTime(e.dosDate, e.dosTime));
    m.listTime = wintime::UnixToLocalSystemTime(m.mtime);
    const bool ours = e.method == 0 || e.method == 8;
    const bool aes = e.aesStrength != 0 && (ours || e.method == 12);
    // Refused before any output: a method neither we nor the library decode (LZMA, PPMd...).
    m.unsupported.clear();
    if (!m.isFolder && !ours && !aes && !MethodSupported(e.method)) m.unsupported = "unsupported method";
    // AE-2 records no CRC (0) and AE-1 does; which one wrote the entry the directory does not
    // say, so a recorded CRC is checked and the authentication code vouches for the rest.
    d = {!e.encrypted && ours, e.method, e.crc, aes ? e.aesStrength : uint8_t(0), e.crc != 0};
  }

  static bool MethodSupported(uint16_t method) {
    return zipkit::LoadLibZip() && zipkit::Zip().zip_compression_method_supported(method, 0) != 0;
  }

  // The member list, made once from the directory. The written file takes the exact time a
  // local header's extended timestamp holds when the directory has none.
  void MakeMembers() const {
    if (made_ || !input_) return;
    made_ = true;
    members_.reserve(count_);
    ownDecode_.reserve(count_);
    cp::NameDecoder names(codePage_);
    ConsiderNames(names);
    ForEachZipEntry(*input_, directory_, [&](const ZipCentralEntry& e) {
      Member& m = members_.emplace_back();
      MakeMember(e, names, m, ownDecode_.emplace_back());
      int64_t exact;
      if (!e.unixTimeField && LocalUnixTime(*input_, directory_.prefix + e.localOffset, e.dosDate, &exact)) {
        m.mtime = exact;
        m.listTime = wintime::UnixToLocalSystemTime(exact);
      }
      return true;
    });
  }

  // The zip library over the same input, for reading member data.
  io::Status OpenLibrary() {
    if (zip_.IsOpen()) return io::Ok();
    if (!input_) return io::Damaged("not open");
    try {
      zip_.Open(*input_, codePage_, directory_.prefix);
    } catch (const CZipException& e) {
      return e.m_iCause == CZipException::aborted ? io::Stopped() : io::Unsupported(e.what());
    }
    if (zip_.GetCount() != count_) {
      zip_.Close();
      return io::Unsupported("the zip library reads another directory");
    }
    return io::Ok();
  }

  const io::RandomAccessInput* input_ = nullptr;
  ZipDirectory directory_;
  size_t count_ = 0;
  int codePage_ = 949;
  CZipArchive zip_;
  mutable bool made_ = false;
  mutable std::vector<Member> members_;
  mutable std::vector<OwnDecode> ownDecode_;
  std::string password_;
  std::vector<char> buffer_ = std::vector<char>(kPiece);
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeZipReader() { return std::make_unique<ZipReader>(); }

}  // namespace kestrel::formats
