#include "formats/zip_reader.h"

#include <optional>

#include "codecs/zlib_source.h"
#include "io/crc32.h"
#include "platform/zip_kit.h"

namespace kestrel::formats {
namespace {

// What a kit failure means for the member being read.
io::Status StatusOf(const CZipException& e, bool encrypted) {
  switch (e.m_iCause) {
    case CZipException::aborted: return io::Stopped();
    case CZipException::badPassword: return io::WrongPassword(e.what());
    case CZipException::notSupported: return io::Unsupported(e.what());
    // Past the one-byte check a wrong password shows up as a CRC failure.
    case CZipException::badCrc: return encrypted ? io::WrongPassword(e.what()) : io::Damaged(e.what());
    default: return io::Damaged(e.what());
  }
}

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
struct PlainEntry {
  bool plain = false;
  bool deflated = false;
  uint32_t crc = 0;
};

class ZipReader final : public ArchiveReader {
 public:
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override {
    members_.clear();
    plain_.clear();
    try {
      zip_.SetPassword({});
      zip_.Open(input, options.codePage);
      zip_.SetProgress(options.progress);
      uint64_t count = zip_.GetCount();
      members_.reserve(size_t(count));
      plain_.reserve(size_t(count));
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
        m.mtime = h.m_tModTime;
        // DOS times are local times: shown as stored.
        m.listTime = wintime::UnixToLocalSystemTime(h.m_tModTime);
        members_.push_back(std::move(m));
        plain_.push_back({!h.m_bEncrypted && (h.m_uMethod == 0 || h.m_uMethod == 8), h.m_uMethod == 8, h.m_uCrc32});
      }
      zip_.SetProgress({});
    } catch (const CZipException& e) {
      members_.clear();
      plain_.clear();
      return e.m_iCause == CZipException::aborted ? io::Stopped() : io::Unsupported(e.what());
    }
    return io::Ok();
  }

  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  void SetPassword(const std::string& password) override { zip_.SetPassword(password); }

  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override {
    if (index >= members_.size()) return io::Damaged("no such member");
    if (members_[index].isFolder) return io::Ok();
    zip_.SetProgress(progress);
    try {
      if (plain_[index].plain) return ExtractPlain(index, sink);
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
    const uint64_t size = members_[index].size;
    zip_.OpenFile(index, true);
    StoredBytes stored(zip_);
    std::optional<codecs::InflateSource> inflated;
    io::ByteSource& data = plain_[index].deflated
                               ? static_cast<io::ByteSource&>(inflated.emplace(stored, codecs::InflateSource::Framing::kRaw))
                               : stored;
    io::Status status = [&] {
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
      if (crc.Value() != plain_[index].crc) return io::Damaged("CRC error");
      return io::Ok();
    }();
    zip_.CloseFile();
    return status;
  }

  CZipArchive zip_;
  std::vector<Member> members_;
  std::vector<PlainEntry> plain_;
  std::vector<char> buffer_ = std::vector<char>(kPiece);
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeZipReader() { return std::make_unique<ZipReader>(); }

}  // namespace kestrel::formats
