#include "isotool/core/image_extract.h"

#include <cstdio>
#include <unordered_set>

#include "common/kana.h"
#include "common/wintime.h"
#include "extract/output/member_run.h"
#include "formats/iso_reader.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::platter {

namespace {

// Whether item i lies below folder item f (the reader keeps the parent of every item).
bool IsBelow(const CIsoReader& reader, size_t i, size_t f) {
  uint32_t p = reader.Item(i).parent;
  for (int depth = 0; p != IsoDirItem::kInRoot && depth <= CIsoReader::kMaxDepth; ++depth) {
    if (p == f) return true;
    p = reader.Item(p).parent;
  }
  return false;
}

// Between the shared run and the caller's host: the bar (half of it for a staging caller, whose
// second phase fills the rest), the names when they are shown, and the run's messages kept for
// the caller, since none of Platter's routines shows a box of its own.
class PlatterHost : public IExtractHost {
 public:
  PlatterHost(ImageExtractState& state, IExtractHost* host, bool staging, bool showNames)
      : state_(state), host_(host), staging_(staging), showNames_(showNames) {}

  std::string said;  // the first message of the run

  void SetStatus(const std::string& name) override {
    if (showNames_ && host_) host_->SetStatus(name);
  }
  void SetTotalBytes(uint64_t total) override {
    state_.meter.Reset(staging_ ? total * 2 : total);
    SetPercent(0);
  }
  void AddDoneBytes(uint64_t bytes) override {
    int percent = state_.meter.Add(bytes);
    if (percent >= 0) SetPercent(percent);
  }
  void SetPercent(int percent) {
    if (host_) host_->SetProgress(percent);
  }
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& q) override {
    return host_ ? host_->AskOverwrite(q) : OverwriteAnswer{};
  }
  std::string AskPassword(const std::string&) override { return {}; }
  int ShowMessage(const std::string& text, const std::string&, unsigned) override {
    if (said.empty()) said = text;
    return IDOK;
  }
  void ReportSkipped(const std::string& name, const std::string& reason) override {
    if (host_) host_->ReportSkipped(name, reason);
  }

 private:
  ImageExtractState& state_;
  IExtractHost* host_;
  const bool staging_, showNames_;
};

}  // namespace

ImageExtractOutcome ExtractImage(const ImageExtractJob& job, ImageExtractState& state, IExtractHost* host) {
  const bool staging = job.mode == ImageExtractMode::Staging;
  state.done = 0;
  PlatterHost platterHost(state, host, staging, job.showNames);
  platterHost.SetTotalBytes(0);

  CIsoReader reader;
  // Only files are written (a folder only as the parent of one): in single-item mode the chosen
  // file, or the files below the chosen folder.
  std::optional<std::unordered_set<std::string>> wanted;
  auto wantedNames = [&]() -> const std::unordered_set<std::string>& {
    if (wanted) return *wanted;
    wanted.emplace();
    const auto& members = reader.Members();
    state.itemCount = int(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      const formats::Member& m = members[i];
      if (m.isFolder || !m.extracted) continue;
      if (job.singleItem) {
        size_t chosen = *job.singleItem;
        bool folder = chosen < reader.Items().size() && reader.Item(chosen).IsFolder();
        if (i != chosen && !(folder && IsBelow(reader, i, chosen))) continue;
      }
      wanted->insert(m.name);
    }
    return *wanted;
  };

  output::MemberRun run(platterHost, state.run);
  output::MemberRunPolicy& policy = run.policy;
  policy.askOverwrite = !(job.overwriteAll || staging);
  policy.openFailureRefuses = true;
  policy.wanted = [&](const std::string& name) { return wantedNames().count(name) > 0; };
  policy.dateText = OverwriteDateText;
  // The image reader parts folders with '/' only; a backslash left in a Rock Ridge name is a character.
  policy.targetPath = [](const std::string& folder, std::string_view name) {
    return fs::EntryTargetPath(folder, name, fs::NameSeparators::SlashOnly);
  };
  policy.texts = output::BrowserRunTexts();
  policy.texts.linksWritten.text.clear();
  // The dialog's Pause ends the run between files; Continue starts the next one where it ended.
  const bool resumes = !staging && !job.singleItem;
  policy.pauseEndsRun = !staging;
  if (resumes) policy.firstMember = size_t(state.resumeIndex.load());

  io::InputFile input;
  formats::OpenOptions options;
  options.archivePath = job.imagePath;
  options.codePage = CodePageForArchive(job.imagePath, cp::AnsiCodePage());
  bool opened = input.Open(job.imagePath);
  output::MemberRunResult result = run.Run(reader, opened ? &input : nullptr, options, job.targetFolder);

  ImageExtractOutcome outcome;
  outcome.paused = result.paused;
  outcome.failed = result.failed;
  outcome.lastWritten = run.LastPath();
  if (result.started) outcome.volumeLabel = reader.VolumeLabel();
  io::StatusCode code = result.status.code();
  // An image refused before its files were reached is one this routine does not read.
  if (!result.started && code != io::StatusCode::kStopped && code != io::StatusCode::kWriteFailed)
    code = io::StatusCode::kUnsupported;
  outcome.status = result.status.ok() || code == io::StatusCode::kStopped ? result.status
                                                                          : io::Status(code, platterHost.said);
  // End of the run.
  if (!outcome.paused && !staging) platterHost.SetPercent(100);
  state.meter.Reset(0);
  state.itemCount = 0;
  state.resumeIndex = outcome.paused && resumes ? result.nextMember : 0;
  // The dialog's clock stands still until Continue; a staging caller's run goes on.
  if (!staging) state.run.running = 0;
  state.done = 1;
  return outcome;
}

std::string ImageExtractFailureText(const ImageExtractOutcome& outcome) {
  if (outcome.status.ok() || outcome.status.code() == io::StatusCode::kStopped) return {};
  return outcome.status.detail();
}

void ReportImageExtractFailure(const ImageExtractOutcome& outcome, IExtractHost* host) {
  std::string text = ImageExtractFailureText(outcome);
  if (text.empty()) return;
  if (host)
    host->ShowMessage(text, kErrorCaption, MB_ICONERROR);
  else
    ShowMessage(text, kErrorCaption, MB_ICONERROR);
}

std::string OverwriteDateText(int64_t unixTime) {
  SYSTEMTIME st = wintime::UnixToLocalSystemTime(unixTime);
  int hour = st.wHour;
  const char* half = "AM";
  if (hour > 12) {
    hour -= 12;
    half = "PM";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %s %d:%d:%d", st.wMonth, st.wDay, st.wYear, half, hour, st.wMinute,
                st.wSecond);
  return text;
}

}  // namespace kestrel::platter
