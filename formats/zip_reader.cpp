#include "formats/zip_reader.h"

#include "platform/zip_kit.h"

namespace kestrel::formats {
namespace {

class ZipReader final : public ArchiveReader {
 public:
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override {
    members_.clear();
    try {
      zip_.SetPassword({});
      zip_.Open(input, options.codePage);
      zip_.SetProgress(options.progress);
      uint64_t count = zip_.GetCount();
      members_.reserve(size_t(count));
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
      }
      zip_.SetProgress({});
    } catch (const CZipException& e) {
      members_.clear();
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
      switch (e.m_iCause) {
        case CZipException::aborted: return io::Stopped();
        case CZipException::badPassword: return io::WrongPassword(e.what());
        case CZipException::notSupported: return io::Unsupported(e.what());
        // Past the one-byte check a wrong password shows up as a CRC failure.
        case CZipException::badCrc:
          return members_[index].encrypted ? io::WrongPassword(e.what()) : io::Damaged(e.what());
        default: return io::Damaged(e.what());
      }
    }
  }

 private:
  CZipArchive zip_;
  std::vector<Member> members_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeZipReader() { return std::make_unique<ZipReader>(); }

}  // namespace kestrel::formats
