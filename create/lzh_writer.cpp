// The LZH writer: one level-0 header and the data of every source, stored (-lh0-) or packed with
// the LZH encoder (-lh5-, or -lh6- above 30,000,000 bytes); a folder is a header alone (-lhd-). Each header is written twice: first
// as a placeholder, then with the sizes and CRC once the data is out. The archive is always
// written beside its name and renamed over it at the end (an add copies the old members first),
// and a member that did not end complete is cut back off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codecs/lzh_decoder.h"
#include "codecs/lzh_encoder.h"
#include "common/wintime.h"
#include "create/create_messages.h"
#include "create/write_workers.h"
#include "formats/lzh_archive.h"
#include "io/endian.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

// The name's bytes and its zero must leave the one-byte header size within 255.
constexpr size_t kMaxNameBytes = 255 - 22 - 1;
constexpr uint64_t kSmallest = 52;            // shorter sources are stored
constexpr uint64_t kLargeSource = 30000000;   // longer ones get the 32 KiB dictionary
constexpr uint64_t kPeMinimum = 768;
constexpr size_t kBufferSize = 1 << 16;

// First bytes of files that are already packed: zip, rar, cab, gzip (two flag forms), bzip2 at
// its largest block size, 7z, ALZ, zoo and rpm.
constexpr uint8_t kPackedMagic[][4] = {
    {0x50, 0x4B, 0x03, 0x04}, {0x52, 0x61, 0x72, 0x21}, {0x4D, 0x53, 0x43, 0x46}, {0x1F, 0x8B, 0x08, 0x00},
    {0x1F, 0x8B, 0x08, 0x08}, {0x42, 0x5A, 0x68, 0x39}, {0x37, 0x7A, 0xBC, 0xAF}, {0x41, 0x4C, 0x5A, 0x01},
    {0x5A, 0x4F, 0x4F, 0x20}, {0xED, 0xAB, 0xEE, 0xDB},
};

// '0' for sources that are small, already packed or programs (which pack poorly and are often
// packed themselves), '6' for large ones, '5' for the rest.
char ChooseMethod(const io::RandomAccessInput& in) {
  const uint64_t size = in.Size();
  uint8_t head[64] = {};
  int64_t got = in.ReadAt(0, head, sizeof head);
  if (got >= 4)
    for (const auto& magic : kPackedMagic)
      if (std::memcmp(head, magic, 4) == 0) return '0';
  if (size > kPeMinimum && got == int64_t(sizeof head)) {
    uint32_t at = io::GetLe32(head + 0x3C);
    uint8_t pe[2];
    if (at < size && in.ReadAt(at, pe, 2) == 2 && pe[0] == 'P' && pe[1] == 'E') return '0';
  }
  if (size < kSmallest) return '0';
  return size > kLargeSource ? '6' : '5';
}

// The archive file: buffered appends at a position, headers put back in place, cuts.
class ArchiveFile : public io::ByteSink {
 public:
  ArchiveFile(int fd, uint64_t end) : fd_(fd), pos_(end) { buf_.reserve(kBufferSize); }
  bool Write(const void* data, size_t size) override {
    if (!error_.empty()) return false;
    if (buf_.size() + size > kBufferSize && !Flush()) return false;
    if (size >= kBufferSize) return Put(pos_, data, size) && (pos_ += size, true);
    buf_.append(static_cast<const char*>(data), size);
    return true;
  }
  bool Flush() {
    if (buf_.empty()) return error_.empty();
    bool ok = Put(pos_, buf_.data(), buf_.size());
    if (ok) pos_ += buf_.size();
    buf_.clear();
    return ok;
  }
  uint64_t Position() const { return pos_ + buf_.size(); }
  bool WriteAt(uint64_t at, const std::string& bytes) { return Flush() && Put(at, bytes.data(), bytes.size()); }
  // Drops everything from `at` on.
  bool CutBack(uint64_t at) {
    if (at >= pos_) {
      buf_.resize(std::min<uint64_t>(buf_.size(), at - pos_));
    } else {
      buf_.clear();
      pos_ = at;
    }
    if (::ftruncate(fd_, off_t(pos_)) == 0) return true;
    if (error_.empty()) error_ = std::strerror(errno);
    return false;
  }
  const std::string& Error() const { return error_; }
  int LastErrno() const { return errno_; }

 private:
  bool Put(uint64_t at, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
      ssize_t n = ::pwrite(fd_, p, size, off_t(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        errno_ = n < 0 ? errno : ENOSPC;
        error_ = std::strerror(errno_);
        return false;
      }
      p += n, at += uint64_t(n), size -= size_t(n);
    }
    return true;
  }
  int fd_;
  uint64_t pos_;
  std::string buf_, error_;
  int errno_ = 0;
};

// The source's bytes with their CRC-16 on the way through.
class Crc16Source : public io::ByteSource {
 public:
  explicit Crc16Source(io::ByteSource& in) : in_(in) {}
  int64_t Read(void* buffer, size_t size) override {
    int64_t n = in_.Read(buffer, size);
    if (n > 0) crc_ = codecs::Crc16Update(crc_, buffer, size_t(n));
    return n;
  }
  io::Status Failure() const override { return in_.Failure(); }
  uint16_t Crc() const { return crc_; }

 private:
  io::ByteSource& in_;
  uint16_t crc_ = 0;
};

enum class MemberEnd { Written, Skipped, Stopped, WriteFailed };

// One source: placeholder header, data (packed, or stored when packing does not make it
// smaller), final header. Anything but a written member is cut back off the archive.
struct MemberResult {
  MemberResult(MemberEnd e, std::string w = {}) : end(e), why(std::move(w)) {}
  MemberEnd end = MemberEnd::Written;
  std::string why;  // of a skipped member
};

MemberResult WriteMember(const formats::WriterSource& f, const formats::WriterHooks& hooks, const std::string& name,
                         bool store, ArchiveFile& out) {
  const uint64_t start = out.Position();
  io::InputFile in;
  if (!in.Open(f.path)) return {MemberEnd::Skipped, errno == ENOENT ? kReasonVanished : kReasonUnreadable};
  const uint64_t size = in.Size();
  if (size > UINT32_MAX) return {MemberEnd::Skipped, kReasonTooLarge};
  const uint32_t when = DosDateTimeFor(f.mtime);
  char method = store ? '0' : ChooseMethod(in);
  if (!out.Write(LzhLevelZeroHeader(method, 0, uint32_t(size), when, name, 0).data(), 24 + name.size() + 1))
    return {MemberEnd::WriteFailed};
  const uint64_t dataStart = out.Position();

  // The bar counts the first read of the member; a second one (stored after all) only polls.
  bool counting = true;
  io::ProgressFn progress = [&](uint64_t n) {
    if (counting) return !hooks.progress || hooks.progress(n);
    return !hooks.waitWhilePaused || hooks.waitWhilePaused();
  };
  auto fail = [&](MemberEnd end, const io::Status& why) {
    out.CutBack(start);
    std::string reason = why.code() == io::StatusCode::kTruncated ? kReasonChanged : kReasonUnreadable;
    return MemberResult{end, end == MemberEnd::Skipped ? reason : std::string()};
  };
  auto endFor = [&](const io::Status& st) {
    if (st.code() == io::StatusCode::kStopped) return MemberEnd::Stopped;
    if (st.code() == io::StatusCode::kWriteFailed || !out.Error().empty()) return MemberEnd::WriteFailed;
    return MemberEnd::Skipped;
  };

  uint64_t packed = size;
  uint16_t crc = 0;
  if (method != '0') {
    io::RangeSource range(in, 0, size);
    Crc16Source source(range);
    codecs::CLzhEncoder encoder(method);
    io::Status st = encoder.Encode(source, size, out, size - 1, progress);
    if (!st.ok()) return fail(endFor(st), st);
    if (encoder.Unpackable()) {
      // No smaller packed: the member goes in stored after all.
      counting = false;
      if (!out.CutBack(start)) return {MemberEnd::WriteFailed};
      method = '0';
      if (!out.Write(LzhLevelZeroHeader(method, 0, uint32_t(size), when, name, 0).data(), 24 + name.size() + 1))
        return {MemberEnd::WriteFailed};
    } else {
      packed = encoder.Packed();
      crc = source.Crc();
    }
  }
  if (method == '0') {
    io::RangeSource range(in, 0, size);
    uint32_t check = 0;
    io::Status st = codecs::CopyStored(range, size, out, progress, codecs::CheckKind::kCrc16, check);
    if (!st.ok()) return fail(endFor(st), st);
    crc = uint16_t(check);
  }
  if (out.Position() - dataStart != packed) return fail(MemberEnd::WriteFailed, io::WriteFailed());
  if (in.Grew()) return fail(MemberEnd::Skipped, io::Truncated());
  if (!out.WriteAt(start, LzhLevelZeroHeader(method, uint32_t(packed), uint32_t(size), when, name, crc)))
    return {MemberEnd::WriteFailed};
  return {MemberEnd::Written};
}

// Where new members go in an existing archive: behind the data of its last member (an end
// mark or other trailing bytes are dropped). Unsupported when it is no LZH archive; damaged when
// a member's data runs past the end of the file, as new members would land inside it.
io::Status MembersEnd(const std::string& path, uint64_t* end) {
  io::InputFile in;
  if (!in.Open(path)) return io::Unsupported(kUnsupportedFormatText);
  formats::CLzhArchive archive;
  if (!archive.Open(in, {}).ok()) return io::Unsupported(kUnsupportedFormatText);
  *end = 0;
  for (size_t i = 0; i < archive.Members().size(); ++i) {
    const formats::LzhHeader& h = archive.Header(i);
    *end = std::max(*end, h.dataPos + h.dataSize);
  }
  if (*end > in.Size()) return io::Damaged(kUnreadableArchiveText);
  return io::Ok();
}

}  // namespace

std::string LzhLevelZeroHeader(char method, uint32_t packed, uint32_t size, uint32_t dosDateTime,
                               const std::string& name, uint16_t crc) {
  const size_t n = name.size() + 1;
  std::string h(24 + n, '\0');
  auto* p = reinterpret_cast<uint8_t*>(h.data());
  p[0] = uint8_t(n + 22);
  std::memcpy(p + 2, "-lh", 3);
  p[5] = uint8_t(method);
  p[6] = '-';
  io::PutLe32(p + 7, packed);
  io::PutLe32(p + 11, size);
  io::PutLe16(p + 15, uint16_t(dosDateTime));
  io::PutLe16(p + 17, uint16_t(dosDateTime >> 16));
  p[19] = 0x20;
  p[20] = 0;
  p[21] = uint8_t(n);
  std::memcpy(p + 22, name.data(), name.size());
  io::PutLe16(p + 22 + n, crc);
  uint8_t sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum = uint8_t(sum + p[i]);
  p[1] = sum;
  return h;
}

namespace {

class LzhWriter : public formats::ArchiveWriter {
 public:
  io::Status Begin(const formats::WriterTarget& target, const formats::WriterHooks& hooks) override {
    Abandon();
    hooks_ = hooks;
    store_ = target.level == formats::Level::None;
    uint64_t end = 0;
    if (target.add) {
      io::Status found = MembersEnd(target.path, &end);
      if (!found.ok()) return found;
    }
    if (!file_.Open(target.path)) return io::WriteFailed(file_.Error());
    out_ = std::make_unique<ArchiveFile>(file_.Fd(), 0);
    if (!target.add) return io::Ok();
    // The old members are copied into the new file; the old one stays whole until the rename.
    struct stat old;
    if (::stat(target.path.c_str(), &old) == 0) file_.SetMode(int(old.st_mode & 07777));
    if (hooks_.countArchive) hooks_.countArchive(end);
    io::InputFile in;
    if (!in.Open(target.path)) return io::Unsupported(kUnsupportedFormatText);
    io::RangeSource source(in, 0, end);
    io::Status copied = io::Copy(source, *out_, hooks_.archiveProgress);
    if (copied.code() == io::StatusCode::kStopped) return copied;
    if (!out_->Error().empty()) return WriteFailure();
    if (!copied.ok()) return io::Damaged(kUnreadableArchiveText);
    return io::Ok();
  }

  io::Status Add(const formats::WriterSource& f) override {
    failed_.reset();
    // A folder is a -lhd- header of its own, its name ending in the separator, as lha writes it.
    std::string stored = f.folder ? f.storedName + "/" : f.storedName;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    // A name the code page cannot hold is refused, never stored with stand-ins.
    const int codePage = cp::AnsiCodePage();
    std::string name = cp::FromUtf8(stored, codePage);
    if (cp::ToUtf8(name, codePage) != stored) return io::Unsupported(kReasonName);
    if (name.size() > kMaxNameBytes) return io::Unsupported(kReasonNameTooLong);
    if (f.folder) {
      const std::string header = LzhLevelZeroHeader('d', 0, 0, DosDateTimeFor(f.mtime), name, 0);
      return out_->Write(header.data(), header.size()) ? io::Ok() : WriteFailure();
    }
    if (hooks_.beginSource && !hooks_.beginSource(f.index)) return io::Stopped();
    MemberResult r = WriteMember(f, hooks_, name, store_, *out_);
    switch (r.end) {
      case MemberEnd::Written: return io::Ok();
      case MemberEnd::Stopped: return io::Stopped();
      case MemberEnd::WriteFailed: return WriteFailure();
      case MemberEnd::Skipped:
        if (r.why == kReasonTooLarge) return io::Unsupported(r.why);
        failed_ = f.index;
        return io::Damaged(r.why);
    }
    return io::Ok();
  }

  // A member that failed was cut back off; the next one goes where it began.
  bool DropsFailedSource() const override { return true; }

  io::Status Finish() override {
    failed_.reset();
    if (!out_->Flush() || !file_.Commit()) return WriteFailure();
    out_.reset();
    return io::Ok();
  }

  void Abandon() override {
    out_.reset();
    file_.Abandon();
  }

 private:
  io::Status WriteFailure() const {
    if (out_ && out_->LastErrno() == ENOSPC) return io::WriteFailed(std::strerror(ENOSPC));
    return io::WriteFailed(out_ && !out_->Error().empty() ? out_->Error() : file_.Error());
  }

  formats::WriterHooks hooks_;
  fs::SafeOutputFile file_;
  std::unique_ptr<ArchiveFile> out_;
  bool store_ = false;  // no compression chosen: every member -lh0-
};

}  // namespace

std::unique_ptr<formats::ArchiveWriter> MakeLzhWriter() { return std::make_unique<LzhWriter>(); }

}  // namespace kestrel::create
