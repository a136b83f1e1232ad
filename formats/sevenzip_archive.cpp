#include "formats/sevenzip_archive.h"

#include <ctime>

#include "formats/sevenzip/sevenzip_reader.h"

namespace kestrel::formats {

io::Status SevenZipArchive::Open(const io::RandomAccessInput& input, const OpenOptions& options) {
  members_.clear();
  extractor_.reset();
  sure_ = false;
  sevenzip::CSevenZipReader reader(input);
  if (havePassword_) reader.SetPassword(password_);
  if (io::Status s = reader.ReadDatabase(db_, options.progress); !s.ok()) return s;
  // A file without a time is written with the time of extraction.
  const int64_t now = int64_t(std::time(nullptr));
  for (uint32_t i = 0; i < db_.Files.size(); ++i) {
    const sevenzip::SevenZipFileItem& item = db_.Files[i];
    const uint32_t folder = db_.FileIndexToFolderIndexMap[i];
    Member m;
    m.name = item.Name;
    m.size = item.Size;
    m.isFolder = item.IsDirectory;
    m.isLink = item.IsUnixSymlink();
    // A Unix mode rides in the attributes' high half, flagged by 0x8000.
    if (item.AttributesDefined && (item.Attributes & 0x8000) && (item.Attributes >> 16) != 0)
      m.mode = int((item.Attributes >> 16) & 07777);
    m.listed = !item.IsDirectory && !item.IsAnti;
    m.extracted = !item.IsAnti;
    m.mtime = item.MTimeDefined ? wintime::FileTimeToUnix(item.MTime) : now;
    m.listTime = wintime::FileTimeToLocalSystemTime(item.MTime);
    if (folder != sevenzip::SevenZipDatabase::kNoFolder && item.Size > 0) {
      const sevenzip::SevenZipFolder& f = db_.Folders[folder];
      for (const auto& c : f.Coders) m.encrypted |= c.MethodId == sevenzip::kMethodAes;
      // A method this build does not decode (LZMA2, Deflate...) is refused before any output.
      if (sevenzip::CFolderDecoder::CheckSupportedFolder(f).code() == io::StatusCode::kUnsupported)
        m.unsupported = "unsupported method";
    }
    members_.push_back(std::move(m));
  }
  extractor_ = std::make_unique<sevenzip::CSevenZipExtractor>(input, db_);
  if (havePassword_) extractor_->SetPassword(password_);
  // Its headers' checks passed: an archive with no files is an empty archive.
  sure_ = true;
  return io::Ok();
}

void SevenZipArchive::SetPassword(const std::string& password) {
  password_ = password;
  havePassword_ = true;
  if (extractor_) extractor_->SetPassword(password);
}

namespace {

// Garbage from a wrong key and damaged encrypted data look alike; the key is the likelier fault.
io::Status AsMemberStatus(const io::Status& s, const Member& m) {
  return s.IsDataFault() && m.encrypted ? io::WrongPassword(s.detail()) : s;
}

}  // namespace

io::Status SevenZipArchive::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (!extractor_ || index >= members_.size()) return io::Damaged("no such member");
  return AsMemberStatus(extractor_->ExtractItem(uint32_t(index), sink, progress), members_[index]);
}

io::Status SevenZipArchive::KnownFailure(size_t index) const {
  if (!extractor_ || index >= members_.size()) return io::Ok();
  return AsMemberStatus(extractor_->FolderStatus(uint32_t(index)), members_[index]);
}

std::unique_ptr<ArchiveReader> MakeSevenZipReader() { return std::make_unique<SevenZipArchive>(); }

}  // namespace kestrel::formats
