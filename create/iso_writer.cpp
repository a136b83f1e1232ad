// The iso writer: the sources the run hands over become the image builder's entry list, and the
// builder writes the image in one pass when the run finishes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "create/create_messages.h"
#include "create/iso_builder.h"
#include "create/write_workers.h"
#include "platform/message.h"

namespace kestrel::create {
namespace {

// Add only records; the image is made in Finish. entries_, times_ and sourceOfEntry_ grow
// together, so one index serves all three and turns the builder's entry numbers back into the
// run's source indices. The class is also the builder's observer, passing file starts and progress
// on to the hooks kept by Begin.
class IsoWriter : public formats::ArchiveWriter, private IIsoBuildObserver {
 public:
  io::Status Begin(const formats::WriterTarget& target, const formats::WriterHooks& hooks) override {
    Abandon();
    // An image is always built new.
    if (target.add) return io::Unsupported(kCannotAddText);
    hooks_ = hooks;
    path_ = target.path;
    return io::Ok();
  }

  // Every source at its stored place: folders come before what they hold.
  io::Status Add(const formats::WriterSource& f) override {
    failed_.reset();
    const std::string& stored = f.storedName;
    IsoSourceEntry e;
    e.folder = f.folder;
    e.path = f.folder ? stored : f.path;
    e.depth = int(std::count(stored.begin(), stored.end(), '/'));
    // For "a/b/c.txt" the depth is 2 and the parent is looked up as "a/b". A folder not added yet
    // is not found, and the entry keeps the default parent -1.
    if (size_t slash = stored.rfind('/'); slash != std::string::npos) {
      auto it = folders_.find(stored.substr(0, slash));
      if (it != folders_.end()) e.parent = int(it->second);
    }
    // Taken before the push below, the size is the index this folder's entry will have.
    if (f.folder) folders_[stored] = entries_.size();
    sourceOfEntry_.push_back(f.index);
    entries_.push_back(e);
    times_.push_back(std::time_t(f.mtime));
    if (!f.folder) sourceOfPath_.emplace(f.path, f.index);
    return io::Ok();
  }

  io::Status Finish() override {
    failed_.reset();
    refused_.clear();
    CIsoImageBuilder builder;
    builder.SetObserver(this);
    builder.KeepEmptyFolders(true);
    builder.AllocEntries(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      // The cast assigns only the base part, so the builder's own flags keep their initial values.
      static_cast<IsoSourceEntry&>(builder.Entries()[i]) = entries_[i];
      builder.Entries()[i].mtime = times_[i];
    }
    io::Status s = builder.Build(path_);
    size_t files = 0;
    for (const IsoSourceEntry& e : entries_) files += e.folder ? 0 : 1;
    for (const IsoLeftOut& l : builder.LeftOut()) refused_.emplace_back(sourceOfEntry_.at(l.entry), l.reason);
    if (s.ok()) {
      // With 3 files and 1 left out the image stands; with all 3 left out it is removed. A list
      // with no files at all is accepted, so folders alone can make an image.
      if (refused_.size() < files || files == 0) return io::Ok();
      // Nothing could go in: an image of empty folders is no result.
      std::remove(path_.c_str());
      return io::Unsupported();
    }
    if (s.code() == io::StatusCode::kStopped) return s;
    if (std::optional<size_t> entry = builder.FailedEntry()) {
      failed_ = sourceOfEntry_.at(*entry);
      struct stat st;
      // ENOENT means the source is gone by now; any other outcome is judged by the builder's
      // status, where a truncated read counts as a changed file.
      if (::stat(entries_.at(*entry).path.c_str(), &st) != 0 && errno == ENOENT) return io::Damaged(kReasonVanished);
      return io::Damaged(s.code() == io::StatusCode::kTruncated ? kReasonChanged : kReasonUnreadable);
    }
    return s.code() == io::StatusCode::kWriteFailed ? s : io::WriteFailed(s.detail());
  }

  // Begin runs this first, so a reused writer starts without the last run's sources. There is no
  // image to delete here, as one is written only inside Build.
  void Abandon() override {
    entries_.clear();
    times_.clear();
    sourceOfEntry_.clear();
    sourceOfPath_.clear();
    folders_.clear();
  }

 private:
  bool BeginFile(const std::string& path) override {
    auto it = sourceOfPath_.find(path);
    if (it != sourceOfPath_.end()) return hooks_.beginSource(it->second);
    return !hooks_.waitWhilePaused || hooks_.waitWhilePaused();
  }
  bool Progress(uint64_t bytes) override { return !hooks_.progress || hooks_.progress(bytes); }

  formats::WriterHooks hooks_;
  std::string path_;
  std::vector<IsoSourceEntry> entries_;
  std::vector<std::time_t> times_;  // per entry: the time the run found
  std::vector<size_t> sourceOfEntry_;
  std::multimap<std::string, size_t> sourceOfPath_;
  std::map<std::string, size_t> folders_;
};

}  // namespace

std::unique_ptr<formats::ArchiveWriter> MakeIsoWriter() { return std::make_unique<IsoWriter>(); }

}  // namespace kestrel::create
