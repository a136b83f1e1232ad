/*
 * Carries out one burn or erase step on the calling thread and turns the disc layer's result into
 * text for the dialog. RunBurn reduces the three source kinds to one BurnSource; an image is first
 * unpacked into the staging folder and then recorded like a plain folder. Two small adapters feed
 * the progress of unpacking and of recording into the same IBurnHost. A stop is noticed through
 * the shared BurnState, which is checked around the unpacking and handed to Record as a callback.
 */
#include "isotool/core/burn_job.h"

#include <filesystem>

#include "common/folders.h"
#include "isotool/core/image_extract.h"

namespace kestrel::platter {
namespace {

// Fills in the first "%s" only; a "%s" inside the argument is not expanded again, and a format
// without one comes back unchanged.
std::string Replace(std::string format, const std::string& arg) {
  size_t at = format.find("%s");
  return at == std::string::npos ? format : format.replace(at, 2, arg);
}

// The extraction's questions never come up in a staging run; its bar and names go to the dialog.
class StagingHost : public IExtractHost {
 public:
  explicit StagingHost(IBurnHost& host) : host_(host) {}
  OverwriteAnswer AskOverwrite(const OverwriteQuestion&) override { return {true, true, false}; }
  std::string AskPassword(const std::string&) override { return {}; }
  int ShowMessage(const std::string& text, const std::string& caption, unsigned) override {
    host_.ShowMessage(text, caption);
    return 1;
  }
  // The host takes the total before the position, hence 100 first and the percentage second.
  void SetProgress(int percent) override { host_.ShowBurnProgress(kPreparingText, 100, percent); }

 private:
  IBurnHost& host_;
};

// Swaps the arguments on the way: the disc layer reports (completed, total), the host expects the
// total first.
class ProgressBridge : public disc::IBurnProgress {
 public:
  explicit ProgressBridge(IBurnHost& host) : host_(host) {}
  void NotifyAddProgress(int64_t completed, int64_t total) override { host_.ShowBurnProgress(kAddingText, total, completed); }
  void NotifyBlockProgress(int64_t completed, int64_t total) override {
    host_.ShowBurnProgress(kBurningText, total, completed);
  }
  // The expected seconds become the bar's total with position 0, so the bar starts empty for the
  // closing phase.
  void NotifyClosingDisc(int seconds) override { host_.ShowBurnProgress(kClosingText, seconds, 0); }
  void NotifyCopyProgress(uint64_t bytes) override { host_.ShowCopyProgress(bytes); }

 private:
  IBurnHost& host_;
};

}  // namespace

std::string StagingFolder() {
  std::string tmp = ProfileTempFolder();
  // An empty temp folder must stay empty: with "/Platter" appended it would name a folder at the
  // root, which RunBurn would then delete and fill.
  return tmp.empty() ? std::string() : tmp + "/Platter";
}

void DeleteFolderTree(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  // The error_code overload reports file system errors through ec instead of throwing; a folder
  // that does not exist is no error either.
  std::filesystem::remove_all(folder, ec);
}

// An empty text means there is nothing to tell the user; RunBurn tests for it before it shows a
// message.
DiscMessage MessageFor(const disc::DiscResult& r) {
  using disc::DiscError;
  switch (r.error) {
    case DiscError::kNone: return {};
    case DiscError::kNoDrive: return {Replace("%s 드라이브를 열 수 없습니다.", r.detail), "오류"};
    case DiscError::kNoBlankMedia: return {"공시디를 드라이브에 넣으시기 바랍니다.", "no CD"};
    case DiscError::kNotBlank: return {"먼저 시디를 지운후 다시 굽기를 하시기 바랍니다.", "오류"};
    case DiscError::kTooSmall:
      return {"남아 있는 시디 용량이 부족하니 시디를 지운후 다시 굽기를 하시기 바랍니다.", "용량 부족"};
    case DiscError::kSourceUnreadable: return {Replace("%s 파일을 읽을 수 없어 굽기를 멈춥니다.", r.detail), "오류"};
    case DiscError::kNameTooLong: return {Replace("%s 의 이름이 너무 길어 시디에 쓸 수 없습니다.", r.detail), "오류"};
    case DiscError::kNameCollision:
      return {Replace("%s 와(과) 같은 이름이 이미 있어 시디에 쓸 수 없습니다.", r.detail), "오류"};
    case DiscError::kWriteFailed: return {Replace("시디를 굽지 못했습니다. (%s)", r.detail), "오류"};
    case DiscError::kEraseFailed: return {Replace("시디를 지우지 못했습니다. (%s)", r.detail), "오류"};
    // The user asked for the stop, so it gets no text and RunBurn ends without a message.
    case DiscError::kCancelled: return {};
  }
  return {};
}

DiscMessage EraseMessageFor(const disc::DiscResult& r) {
  if (r.ok()) return {};
  // Only the missing drive shares its wording with burning; other failures get the erase text,
  // since MessageFor speaks of blank discs and burning.
  if (r.error == disc::DiscError::kNoDrive) return MessageFor(r);
  return {Replace("시디를 지우지 못했습니다. (%s)", r.detail), "오류"};
}

// False covers a stop as well as a failure, and a stop shows no message of its own here. Staged
// files are left in place on return; the next image run clears them before unpacking.
bool RunBurn(const BurnJob& job, BurnState& state, IBurnHost& host, disc::DiscMaster& master) {
  disc::BurnSource source;
  source.volumeId = job.volumeName;
  if (job.kind == SourceKind::kImage) {
    std::string staging = StagingFolder();
    if (staging.empty()) {
      host.ShowMessage("임시 폴더를 만들 수 없습니다.", "오류");
      return false;
    }
    DeleteFolderTree(staging);  // an earlier image's files must not come along
    // Set up before the cancel flag is looked at: a stop from then on reaches the unpacking.
    ImageExtractState& extractState = state.staging;
    extractState.run.Start();
    // Start has just armed the unpacking's own flag and may have wiped an earlier stop from it.
    // Stop() clears state.run first, so such a stop is still seen here.
    if (state.Stopped()) return false;
    StagingHost stagingHost(host);
    ImageExtractJob extract{job.imagePath, staging, ImageExtractMode::Staging, true, false, std::nullopt};
    ImageExtractOutcome result = ExtractImage(extract, extractState, &stagingHost);
    // Asked before Complete(), so that a stopped unpacking ends quietly and is not reported as a
    // broken image.
    if (state.Stopped()) return false;
    if (!result.Complete()) {
      std::string text = ImageExtractFailureText(result);
      host.ShowMessage(text.empty() ? "이미지를 풀 수 없습니다." : text, "오류");
      return false;
    }
    source.folder = staging;
    source.volumeId = result.volumeLabel;
  } else if (job.kind == SourceKind::kFolder) {
    source.folder = job.folderPath;
  } else {
    source.files = job.files;
  }
  ProgressBridge progress(host);
  // The layer asks between pieces whether the run was stopped.
  disc::DiscResult r =
      master.Record(job.driveAddress, source, job.ejectAfter, &progress, [&state] { return state.Stopped(); });
  // A staged file is named as the image holds it.
  if (job.kind == SourceKind::kImage && r.detail.rfind(source.folder + "/", 0) == 0)
    r.detail.erase(0, source.folder.size() + 1);
  if (!r.ok()) {
    DiscMessage m = MessageFor(r);
    if (!m.text.empty()) host.ShowMessage(m.text, m.caption);
    return false;
  }
  // Reached only after a successful recording, so a full bar is not shown for a failed one.
  host.ShowBurnProgress(kDoneText, 100, 100);
  return true;
}

bool RunErase(const std::string& driveAddress, IBurnHost& host, disc::DiscMaster& master) {
  disc::DiscResult r = master.Erase(driveAddress);
  if (!r.ok()) {
    // Every failed result yields a text here, so the empty check RunBurn needs is not repeated.
    DiscMessage m = EraseMessageFor(r);
    host.ShowMessage(m.text, m.caption);
    return false;
  }
  return true;
}

}  // namespace kestrel::platter
