// The LZH writer: one level-0 header and the data of every source, stored (-lh0-) or packed with
// the LZH encoder (-lh5-, or -lh6- above 30,000,000 bytes). Each header is written twice: first
// as a placeholder, then with the sizes and CRC once the data is out. A new archive is written
// beside its name and renamed over it at the end; an add appends to the archive in place and
// cuts a member that did not end complete back off.
#include <fcntl.h>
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

WriteResult ReportWriteFailure(CCompressProgressDialog& dlg, const ArchiveFile& file) {
  if (file.LastErrno() == ENOSPC)
    dlg.Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
  else
    dlg.Message(std::string(kWriteFailedText) + (file.Error().empty() ? "" : "\n(" + file.Error() + ")"),
                kErrorCaption, MB_ICONERROR);
  return WriteResult::Failed;
}

enum class MemberEnd { Written, Skipped, Stopped, WriteFailed };

// One source: placeholder header, data (packed, or stored when packing does not make it
// smaller), final header. Anything but a written member is cut back off the archive.
MemberEnd WriteMember(CCompressProgressDialog& dlg, size_t index, const std::string& name, ArchiveFile& out) {
  const CCompressProgressDialog::SourceFile& f = dlg.Files()[index];
  const uint64_t start = out.Position();
  io::InputFile in;
  if (!in.Open(f.path)) {
    dlg.SkipFile(index, std::strerror(errno));
    return MemberEnd::Skipped;
  }
  const uint64_t size = in.Size();
  if (size > UINT32_MAX) {
    dlg.SkipFile(index, "larger than an LZH header can hold");
    return MemberEnd::Skipped;
  }
  const uint32_t when = wintime::SystemTimeToDosDateTime(wintime::UnixToLocalSystemTime(fs::ModTime(f.path).value_or(0)));
  char method = ChooseMethod(in);
  if (!out.Write(LzhLevelZeroHeader(method, 0, uint32_t(size), when, name, 0).data(), 24 + name.size() + 1))
    return MemberEnd::WriteFailed;
  const uint64_t dataStart = out.Position();

  // Bytes of this member counted on the bar, taken back when the member is read again.
  uint64_t counted = 0;
  io::ProgressFn run = dlg.Progress();
  io::ProgressFn progress = [&](uint64_t n) {
    counted += n;
    return run(n);
  };
  auto fail = [&](MemberEnd end, const io::Status& why) {
    out.CutBack(start);
    if (end == MemberEnd::Skipped) dlg.SkipFile(index, why.detail().empty() ? io::CodeName(why.code()) : why.detail());
    return end;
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
      dlg.m_nDoneBytes -= std::min<uint64_t>(dlg.m_nDoneBytes, counted);
      if (!out.CutBack(start)) return MemberEnd::WriteFailed;
      method = '0';
      if (!out.Write(LzhLevelZeroHeader(method, 0, uint32_t(size), when, name, 0).data(), 24 + name.size() + 1))
        return MemberEnd::WriteFailed;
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
  if (!out.WriteAt(start, LzhLevelZeroHeader(method, uint32_t(packed), uint32_t(size), when, name, crc)))
    return MemberEnd::WriteFailed;
  return MemberEnd::Written;
}

// Where new members go in an existing archive: behind the data of its last member (an end
// mark or other trailing bytes are dropped). Nothing when it is no LZH archive.
std::optional<uint64_t> MembersEnd(const std::string& path) {
  io::InputFile in;
  if (!in.Open(path)) return std::nullopt;
  formats::CLzhArchive archive;
  if (!archive.Open(in, {}).ok()) return std::nullopt;
  uint64_t end = 0;
  for (size_t i = 0; i < archive.Members().size(); ++i) {
    const formats::LzhHeader& h = archive.Header(i);
    end = std::max(end, h.dataPos + h.dataSize);
  }
  return std::min(end, in.Size());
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

WriteResult WriteLzhThread(CCompressProgressDialog& dlg) {
  // Names first: one that does not fit a level-0 header is refused before anything is written.
  const auto& files = dlg.Files();
  std::vector<std::string> names(files.size());
  std::string tooLong;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string stored = files[i].storedName;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    names[i] = cp::FromUtf8(stored, cp::AnsiCodePage());
    if (names[i].size() > kMaxNameBytes) {
      tooLong += "\n" + files[i].path;
      dlg.m_nTotalBytes -= std::min<uint64_t>(dlg.m_nTotalBytes, files[i].size);
      names[i].clear();
    }
  }
  if (!tooLong.empty()) dlg.Message(std::string(kLzhNameTooLongText) + "\n" + tooLong, kErrorCaption, MB_ICONWARNING);

  fs::SafeOutputFile fresh;
  int fd = -1;
  uint64_t end = 0;
  struct Closer {
    int fd = -1;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } existing;
  if (dlg.m_bNewArchive) {
    if (!fresh.Open(dlg.m_strArchivePath)) {
      dlg.Message(std::string(kWriteFailedText) + "\n(" + fresh.Error() + ")", kErrorCaption, MB_ICONERROR);
      return WriteResult::Failed;
    }
    fd = fresh.Fd();
  } else {
    std::optional<uint64_t> membersEnd = MembersEnd(dlg.m_strArchivePath);
    if (!membersEnd) {
      dlg.Message(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
      return WriteResult::Failed;
    }
    existing.fd = fd = ::open(dlg.m_strArchivePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      dlg.Message(std::string(kWriteFailedText) + "\n(" + std::strerror(errno) + ")", kErrorCaption, MB_ICONERROR);
      return WriteResult::Failed;
    }
    end = *membersEnd;
  }
  ArchiveFile out(fd, end);
  if (!dlg.m_bNewArchive && !out.CutBack(end)) return ReportWriteFailure(dlg, out);

  size_t written = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (names[i].empty()) continue;
    if (!dlg.BeginSource(i)) return WriteResult::Stopped;
    const uint64_t start = out.Position();
    MemberEnd result = WriteMember(dlg, i, names[i], out);
    if (result == MemberEnd::Written) {
      ++written;
      continue;
    }
    // An added archive keeps only whole members.
    out.CutBack(start);
    if (result == MemberEnd::Stopped) return WriteResult::Stopped;
    if (result == MemberEnd::WriteFailed) return ReportWriteFailure(dlg, out);
  }
  if (!out.Flush()) return ReportWriteFailure(dlg, out);
  if (written == 0) return WriteResult::Failed;  // nothing stored: a new archive is not made
  if (dlg.m_bNewArchive && !fresh.Commit()) {
    dlg.Message(std::string(kWriteFailedText) + "\n(" + fresh.Error() + ")", kErrorCaption, MB_ICONERROR);
    return WriteResult::Failed;
  }
  return WriteResult::Done;
}

}  // namespace kestrel::create
