/*
 * Converts in two passes over one shared ImageExtractState: ExtractImage unpacks the input into a
 * scratch folder, then the builder writes a new image from the files found there. Both passes move
 * the same meter and heed state.run.running, and BuildObserver carries those two into the build.
 * The build starts only after a complete extraction.
 */
#include "isotool/core/image_convert.h"

#include <algorithm>
#include <filesystem>

#include "common/folders.h"
#include "create/iso_builder.h"
#include "create/iso_source_list.h"
#include "platform/fs.h"

namespace kestrel::platter {
namespace {

// The build's half of the bar, and the cancel between and inside files.
class BuildObserver : public create::IIsoBuildObserver {
 public:
  BuildObserver(ImageExtractState& state, IExtractHost* host) : state_(state), host_(host) {}
  bool BeginFile(const std::string&) override { return !Stopped(); }
  bool Progress(uint64_t bytes) override {
    int percent = state_.meter.Add(bytes);
    if (percent >= 0 && host_) host_->SetProgress(percent);
    return !Stopped();
  }

 private:
  // A Staging extraction leaves running set when it ends, so a zero seen during the build is a
  // stop.
  bool Stopped() const { return !state_.run.running; }
  ImageExtractState& state_;
  IExtractHost* host_;
};

// The staged top level: files first, then folders, each group by name.
std::vector<std::string> TopLevel(const std::string& folder) {
  std::vector<std::string> files, folders;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string p = e.path().string();
    (e.is_directory(ec) && !e.is_symlink(ec) ? folders : files).push_back(p);
  }
  // Directory order is unspecified, so sorting makes the order of the entries repeatable.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  files.insert(files.end(), folders.begin(), folders.end());
  return files;
}

}  // namespace

// With input "/a/b.nrg", output "disc" becomes "/a/disc" and then "/a/disc.iso".
std::string ConvertOutputPath(const std::string& inputPath, const std::string& output) {
  std::string path = output;
  if (path.find('/') == std::string::npos) path = fs::ParentFolder(inputPath) + "/" + path;
  return path.find(".iso") == std::string::npos ? path + ".iso" : path;
}

ConvertResult ConvertImage(const std::string& inputPath, const std::string& outputPath, ImageExtractState& state,
                           IExtractHost* host) {
  ConvertResult result;
  ScratchFolder staging("platter-convert");
  if (!staging.ok()) {
    result.outcome = ConvertOutcome::BuildFailed;
    result.detail = "no staging folder";
    return result;
  }
  ImageExtractJob job;
  job.imagePath = inputPath;
  job.targetFolder = staging.path();
  job.mode = ImageExtractMode::Staging;
  job.showNames = false;
  ImageExtractOutcome extracted = ExtractImage(job, state, host);
  // Tested before Complete(), because a stopped run is incomplete too and would be reported as
  // Unreadable. The flag also catches a stop that came after the last file.
  if (extracted.status.code() == io::StatusCode::kStopped || !state.run.running) {
    result.outcome = ConvertOutcome::Cancelled;
    return result;
  }
  if (!extracted.Complete()) {
    result.outcome = ConvertOutcome::Unreadable;
    // Empty when the status is ok and only the failed count is above zero.
    result.detail = ImageExtractFailureText(extracted);
    return result;
  }
  std::vector<create::IsoSourceEntry> entries = create::BuildIsoSourceList(TopLevel(staging.path()), staging.path());
  if (entries.empty()) {
    result.outcome = ConvertOutcome::NothingStaged;
    return result;
  }
  uint64_t staged = 0;
  for (const auto& e : entries)
    if (!e.folder) staged += fs::FileSize(e.path).value_or(0);
  // ExtractImage left the meter reset to zero. With 300 staged bytes the total is 600 and 300
  // count as done, so the build starts at half.
  state.meter.Reset(staged * 2, staged);
  create::CIsoImageBuilder builder;
  BuildObserver observer(state, host);
  builder.SetObserver(&observer);
  builder.AllocEntries(entries.size());
  // Assigns only the IsoSourceEntry part of each builder entry, which AllocEntries has to create
  // first.
  for (size_t i = 0; i < entries.size(); ++i) static_cast<create::IsoSourceEntry&>(builder.Entries()[i]) = entries[i];
  io::Status built = builder.Build(outputPath);
  // Cuts the staging folder and its slash: with "/tmp/s", "/tmp/s/a/b.txt" becomes "a/b.txt". The
  // min keeps substr from throwing on a shorter path.
  for (const create::IsoLeftOut& l : builder.LeftOut())
    result.leftOut.push_back(l.path.substr(std::min(l.path.size(), staging.path().size() + 1)));
  if (built.code() == io::StatusCode::kStopped) {
    result.outcome = ConvertOutcome::Cancelled;
  } else if (!built.ok()) {
    result.outcome = ConvertOutcome::BuildFailed;
    result.detail = built.detail();
  } else if (host) {
    host->SetProgress(100);
  }
  state.meter.Reset(0);
  return result;
}

}  // namespace kestrel::platter
