#include "formats/rar_reader.h"

#include <cstring>

#include "formats/backends/result_status.h"
#include "formats/backends/unrar.h"

namespace kestrel::formats {
namespace {

using unrar::StatusOf;

class RarReader : public ArchiveReader {
 public:
  ~RarReader() override { CloseWalk(); }

  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override {
    lib_ = unrar::LoadUnrarLibrary();
    if (!lib_) return io::Unsupported("the RAR library is missing");
    input_ = &input;
    archivePath_ = options.archivePath;
    members_.clear();
    copyOf_.clear();
    sure_ = false;
    CloseWalk();
    unrar::RarHandle list = OpenHandle(unrar::kRarOmList);
    if (!list) return HasRarSignature(input) ? io::Damaged("damaged RAR header") : io::Unsupported("not a RAR archive");
    int r;
    for (;;) {
      unrar::RARHeaderDataEx h;
      r = lib_->ReadHeaderEx(list, &h);
      if (r != unrar::kRarOk) break;
      members_.push_back(MemberOf(h));
      copyOf_.push_back(CopyTarget(h));
      r = lib_->ProcessFile(list, unrar::kRarSkip, nullptr, options.progress);
      if (r != unrar::kRarOk) break;
    }
    lib_->CloseArchive(list);
    // An archive read to its end is one, also with no members (a comment alone, say).
    sure_ = r == unrar::kRarEndArchive;
    if (sure_) return io::Ok();
    // Encrypted names without the right password; a header that fails part-way keeps what was
    // read before it.
    if (r == unrar::kRarAborted || r == unrar::kRarMissingPassword || r == unrar::kRarBadPassword) return StatusOf(r);
    return io::Damaged("damaged header");
  }

  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  bool NamesTakePassword() const override { return true; }
  bool SureOfItsType() const override { return sure_; }
  // A new password starts the walk again: the layer takes it before the first header.
  void SetPassword(const std::string& password) override {
    if (password == password_) return;
    password_ = password;
    CloseWalk();
  }

  io::Status CheckPassword() override {
    if (!lib_ || !StartWalk()) return io::Ok();
    return StatusOf(lib_->CheckPassword(walk_));
  }

  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override {
    if (index >= members_.size() || !lib_) return io::Damaged("no such member");
    // A file copy has no data of its own: it is the data of the member it copies.
    if (copyOf_[index] != kNotACopy) {
      if (copyOf_[index] == kCopyOfNothing) return io::Unsupported(members_[index].unsupported);
      return Extract(copyOf_[index], sink, progress);
    }
    // The walk goes forward only: an earlier member, or one after a failure, starts it again.
    if (walk_ && next_ > index) CloseWalk();
    if (!StartWalk()) return io::Damaged("not a RAR archive");
    int r = unrar::kRarOk;
    for (; r == unrar::kRarOk && next_ <= index; ++next_) {
      unrar::RARHeaderDataEx h;
      r = lib_->ReadHeaderEx(walk_, &h);
      if (r != unrar::kRarOk) break;
      bool wanted = next_ == index;
      r = lib_->ProcessFile(walk_, wanted ? unrar::kRarTest : unrar::kRarSkip, wanted ? &sink : nullptr, progress);
    }
    if (r != unrar::kRarOk) CloseWalk();
    return StatusOf(r);
  }

 private:
  // RAR 1.5 to 4 and RAR 5 begin with "Rar!" 1A 07.
  static bool HasRarSignature(const io::RandomAccessInput& input) {
    char sig[6];
    return input.ReadExactAt(0, sig, sizeof sig) && std::memcmp(sig, "Rar!\x1A\x07", 6) == 0;
  }

  unrar::RarHandle OpenHandle(unsigned mode) {
    unrar::RAROpenArchiveDataEx open;
    open.ArcName = archivePath_;
    open.Input = input_;
    open.OpenMode = mode;
    unrar::RarHandle h = lib_->OpenArchiveEx(&open);
    if (h && !password_.empty()) lib_->SetPassword(h, password_);
    return h && open.OpenResult == unrar::kRarOk ? h : nullptr;
  }

  bool StartWalk() {
    if (walk_) return true;
    walk_ = OpenHandle(unrar::kRarOmExtract);
    next_ = 0;
    return walk_ != nullptr;
  }

  void CloseWalk() {
    if (walk_) lib_->CloseArchive(walk_);
    walk_ = nullptr;
  }

  static constexpr size_t kNotACopy = size_t(-1), kCopyOfNothing = size_t(-2);

  // The member a file copy takes its data from: the last one before it of the name it gives, a
  // file of its size (itself resolved when a copy). Refused by name when there is none.
  size_t CopyTarget(const unrar::RARHeaderDataEx& h) {
    if (h.CopyOf.empty()) return kNotACopy;
    Member& copy = members_.back();
    const size_t self = members_.size() - 1;
    for (size_t i = self; i-- > 0;) {
      const Member& m = members_[i];
      if (m.name != h.CopyOf) continue;
      if (m.isFolder || m.isLink || !m.unsupported.empty() || m.size != copy.size) break;
      return copyOf_[i] != kNotACopy ? copyOf_[i] : i;
    }
    copy.unsupported = "a copy of a file not in the archive: " + h.CopyOf;
    return kCopyOfNothing;
  }

  static Member MemberOf(const unrar::RARHeaderDataEx& h) {
    Member m;
    m.name = h.FileName;
    m.packedSize = uint64_t(h.PackSizeHigh) << 32 | h.PackSize;
    m.size = uint64_t(h.UnpSizeHigh) << 32 | h.UnpSize;
    m.isFolder = h.IsDirectory;
    m.encrypted = (h.Flags & unrar::kRarFlagEncrypted) != 0;
    m.undecryptable = h.CannotDecrypt;
    m.isLink = h.IsLink;  // written as a file holding its target, never created as a link
    m.mode = h.Mode;
    m.mtime = h.ModTime;
    // Shown as the DOS fields read: local time, no time-zone change.
    m.listTime = wintime::DosDateTimeToSystemTime(h.FileTime);
    return m;
  }

  const unrar::UnrarLibrary* lib_ = nullptr;
  const io::RandomAccessInput* input_ = nullptr;
  std::string archivePath_;
  std::vector<Member> members_;
  std::vector<size_t> copyOf_;  // per member: the member a file copy takes its data from
  bool sure_ = false;
  std::string password_;
  unrar::RarHandle walk_ = nullptr;  // the extraction walk, before header `next_`
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeRarReader() { return std::make_unique<RarReader>(); }

}  // namespace kestrel::formats
