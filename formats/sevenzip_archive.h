// 7z archives through the reader contract: the engine's database, and its extractor, which keeps
// a solid folder's decoder open from one member to the next when they are asked in order.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "formats/archive_reader.h"
#include "formats/sevenzip/sevenzip_db.h"
#include "formats/sevenzip/sevenzip_extract.h"

namespace kestrel::formats {

class SevenZipArchive : public ArchiveReader {
 public:
  // A header that needs a password fails with "encrypted" until SetPassword is given.
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  // Before Open, also the password of an encrypted header.
  void SetPassword(const std::string& password) override;
  bool NamesTakePassword() const override { return true; }
  bool SureOfItsType() const override { return sure_; }
  // A member of a 7zAES folder whose data does not decode gives "wrong password".
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;

  // The member's folder broke earlier: extracting it would fail at once, as this says.
  io::Status KnownFailure(size_t index) const override;
  // Folder decodes started so far (a solid folder read in member order counts once).
  uint64_t FolderDecodes() const { return extractor_ ? extractor_->FolderDecodeCount() : 0; }

 private:
  std::string password_;
  bool havePassword_ = false;
  bool sure_ = false;  // the last Open read the whole database
  sevenzip::SevenZipDatabase db_;
  std::vector<Member> members_;
  std::unique_ptr<sevenzip::CSevenZipExtractor> extractor_;
};

std::unique_ptr<ArchiveReader> MakeSevenZipReader();

}  // namespace kestrel::formats
