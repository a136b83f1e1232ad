/*
 * Walks the request's archive list and extracts one archive at a time, on a worker thread or on
 * the caller's. For each archive, Run fills the request's current-archive fields, gets a type and
 * a reader from the source, and hands both to the member run in frame_. That run calls back
 * through RunHost, which updates the job's counters and passes questions on to the host. The
 * request is shared state: its fields steer the policy and the run writes answers back into them.
 * Start or RunToEnd must arm the control before Run.
 */
#include "extract/extract_job.h"

#include <algorithm>

#include "common/kana.h"
#include "common/strings.h"
#include "extract/output/entry_names.h"
#include "formats/format_table.h"
#include "platform/codepage.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

// Cuts after the last separator of either kind, so "a/b\\c.zip" gives "c.zip"; a path without one
// comes back whole.
std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Selections name the members of tar-family and cpio archives exactly: '\\' is a character there.
// Disc images go on taking '\\'-joined selections (only Rock Ridge names can hold a '\\').
fs::NameSeparators SelectionSeparators(int type) {
  if (formats::IsImageType(type)) return fs::NameSeparators::SlashAndBackslash;
  return NameSeparatorsOf(type);
}

}  // namespace

ExtractReaderSource ExtractReaderSource::FormatTable() {
  ExtractReaderSource source;
  source.typeOf = [](const std::string& name, const std::string& path) {
    return DecideArchiveType(name, path, TypeRules::Extraction);
  };
  source.make = [](int type) -> std::unique_ptr<formats::ArchiveReader> {
    const formats::FormatRow* row = formats::FormatFor(type);
    return row ? row->makeReader() : nullptr;
  };
  return source;
}

// The name, path and type passed in later are ignored: each archive gets the given type and a
// fresh reader from `make`.
ExtractReaderSource ExtractReaderSource::Fixed(int type, std::function<std::unique_ptr<formats::ArchiveReader>()> make) {
  ExtractReaderSource source;
  source.typeOf = [type](const std::string&, const std::string&) { return type; };
  source.make = [make = std::move(make)](int) { return make(); };
  return source;
}

ExtractJob::ExtractJob(ExtractJobRequest& request, IExtractHost* host) : req_(request), host_(host) {
  freeSpaceProbe = [](const std::string& folder) { return fs::FreeSpace(folder); };
}

// The stop comes first, or the join would wait for the rest of the list. The join is needed
// because destroying a joinable std::thread terminates the program.
ExtractJob::~ExtractJob() {
  RequestStop();
  Join();
}

// The flags are set before the thread exists, so neither the worker nor IsDone sees those of an
// earlier run. A finished worker must be joined before another Start: assigning over a joinable
// std::thread terminates.
void ExtractJob::Start() {
  control.Start();
  done_ = false;
  worker_ = std::thread([this] { Run(); });
}

void ExtractJob::Join() {
  if (worker_.joinable()) worker_.join();
}

void ExtractJob::RequestStop() { control.RequestStop(); }

void ExtractJob::SetPaused(bool paused) { control.SetPaused(paused); }

void ExtractJob::Tick() { control.Tick(doneBytes, totalBytes); }

// EndOfRun leaves `running` at 0, so the control is armed anew here; otherwise Run would break out
// of its loop early.
void ExtractJob::RunToEnd() {
  control.Start();
  done_ = false;
  Run();
}

void ExtractJob::Run() {
  if (!req_.m_bSilent && host_) host_->ShowDialog();
  // The longer list decides: with three names and two paths the count is 3, and the third name
  // also serves as its path.
  const size_t count = std::max(req_.m_arrArchiveNames.size(), req_.m_arrArchivePaths.size());
  for (size_t i = 0; i < count; ++i) {
    // A pause between archives holds the run; only a stop ends it.
    if (!control.WaitWhilePaused()) break;
    req_.m_strArchivePath = i < req_.m_arrArchivePaths.size() ? req_.m_arrArchivePaths[i] : req_.m_arrArchiveNames[i];
    req_.m_strArchiveName = i < req_.m_arrArchiveNames.size() ? req_.m_arrArchiveNames[i] : FileNameOf(req_.m_strArchivePath);
    req_.m_strTargetFolder = i < req_.m_arrTargetFolders.size() ? req_.m_arrTargetFolders[i] : std::string();
    // Typed once: by the caller when it decided the route, else here, anew for every archive and
    // never by the one before.
    req_.m_nArchiveType = i < req_.m_arrArchiveTypes.size() ? req_.m_arrArchiveTypes[i]
                                                            : source_.typeOf(req_.m_strArchiveName, req_.m_strArchivePath);
    // Counted before a reader is sought, so refused archives are included, while those a stop cuts
    // off are not.
    ++archivesAttempted_;
    std::unique_ptr<formats::ArchiveReader> reader;
    if (req_.m_nArchiveType != kTypeNone && !(targetRequired && req_.m_strTargetFolder.empty()))
      reader = source_.make(req_.m_nArchiveType);
    if (reader)
      ExtractWithReader(*reader);
    else
      RefuseArchive();  // a failure the user hears about, never a silent skip; the run goes on
    if (!control.running) break;
  }
  EndOfRun();
}

// Works on the request's current fields as they stand and decides no type. Without a reader it
// returns 0 with no message and no failure mark, unlike Run.
int ExtractJob::ExtractCurrent() {
  std::unique_ptr<formats::ArchiveReader> reader = source_.make(req_.m_nArchiveType);
  return reader ? ExtractWithReader(*reader) : 0;
}

int ExtractJob::ExtractWithReader(formats::ArchiveReader& reader) {
  BeginArchive();
  // Chosen per archive: a kana in this archive's path means code page 932 for this archive only.
  req_.m_nCodePage = CodePageForArchive(req_.m_strArchivePath, cp::AnsiCodePage());
  formats::OpenOptions options;
  options.archivePath = req_.m_strArchivePath;
  options.archiveName = req_.m_strArchiveName;
  options.codePage = req_.m_nCodePage;
  io::InputFile input;
  // A file that does not open is no early return: the member run gets a null input and its status
  // is judged below, so BeginArchive still meets its EndArchive.
  const bool readable = input.Open(req_.m_strArchivePath);
  // Everything from a sequential reader: one pass, members written as the decoder reaches them.
  output::MemberRunResult result = readable && !req_.m_bSelectedOnly && reader.Streams(options)
                                       ? frame_.Stream(reader, input, options, req_.m_strTargetFolder)
                                       : frame_.Run(reader, readable ? &input : nullptr, options, req_.m_strTargetFolder);
  // Kept in the request so that SetPolicy turns the overwrite question off for the archives that
  // follow.
  if (frame_.OverwritesAll()) req_.m_bOverwriteAll = true;
  // A stop by the user ends the archive early but does not count as a failure in RunFailed.
  if (!result.status.ok() && result.status.code() != io::StatusCode::kStopped) archiveFailed_ = true;
  entriesWritten_ += result.written;
  if (!frame_.LastPath().empty()) lastTargetPath_ = frame_.LastPath();
  EndArchive();
  return result.started ? 1 : 0;
}

bool ExtractJob::IsSelected(const std::string& name) const {
  return output::IsSelectedName(req_.m_arrSelectedNames, name, SelectionSeparators(req_.m_nArchiveType));
}

void ExtractJob::BeginArchive() {
  // Must precede SetPolicy, which derives askOverwrite from this flag.
  if (req_.m_bSilent) req_.m_bOverwriteAll = true;
  lastTargetPath_.clear();
  SetPolicy();
  frame_.Begin(req_.m_strTargetFolder);
}

void ExtractJob::SetPolicy() {
  output::MemberRunPolicy& policy = frame_.policy;
  policy.askOverwrite = !req_.m_bOverwriteAll;
  // The policy object outlives the archive, so an earlier filter is dropped first. The new one
  // reads the request's selection at each call, so that list must stay intact until the member run
  // is over.
  policy.wanted = nullptr;
  if (req_.m_bSelectedOnly) policy.wanted = [this](const std::string& name) { return IsSelected(name); };
  // '\\' parts folders only where the format says so.
  policy.targetPath = [separators = NameSeparatorsOf(req_.m_nArchiveType), drives = DriveNamesOf(req_.m_nArchiveType)](
                          const std::string& folder, std::string_view name) {
    return fs::EntryTargetPath(folder, name, separators, drives);
  };
  policy.dateText = &output::FormatEntryDateText;
  policy.makeFifo = &output::MakeFifo;
  policy.texts = output::BrowserRunTexts();
  // Comes after the defaults so that the job's own settings win over them.
  if (adjustPolicy) adjustPolicy(policy, req_);
  frame_.freeSpace = freeSpaceProbe;
}

void ExtractJob::EndArchive() {
  frame_.FinishFolders();
  if (!control.paused && host_) host_->SetProgress(100);
  control.clock.Reset();
  totalBytes = 0;
  doneBytes = 0;
  percent = 0;
  // Cleared only after the member run, whose filter reads it. Later archives then find the list
  // empty, though m_bSelectedOnly stays as it was.
  if (!selectionForEveryArchive) req_.m_arrSelectedNames.clear();
}

void ExtractJob::RefuseArchive() {
  archiveFailed_ = true;
  Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  // The clock ran while the message was open: it must not run on into the next archive.
  EndArchive();
}

void ExtractJob::EndOfRun() {
  // Read before the flag is cleared on the next line; afterwards a stopped run and a completed one
  // would look alike, and a stopped one must open nothing.
  bool stopped = !control.running;
  control.running = 0;
  if (host_) {
    if (req_.m_bSilent) {
      if (!lastTargetPath_.empty() && !stopped) host_->OpenFile(lastTargetPath_);
    } else if (req_.m_bOpenFolder && !stopped && !req_.m_strTargetFolder.empty()) {
      // The request still holds the last archive's fields, so with several targets only the last
      // folder is opened.
      host_->OpenFolder(req_.m_strTargetFolder);
    }
  }
  // Set before the host is told, so a host that checks IsDone inside RunEnded gets true. The
  // worker still uses the host after this, so IsDone alone does not replace Join.
  done_ = true;
  if (host_) host_->RunEnded();
}

void ExtractJob::SetTotalBytes(uint64_t total) {
  // Zeroed before the new total is stored: going from 900 of 1000 to a total of 100, a window
  // thread reading in between sees 0 of 1000, not 900 of 100.
  doneBytes = 0;
  totalBytes = total;
  percent = 0;
  if (host_) host_->SetProgress(0);
}

void ExtractJob::AddProgress(uint64_t bytes) {
  const int now = ProgressMeter::Add(doneBytes, totalBytes, percent, bytes);
  // A negative result from the meter sends nothing to the host.
  if (now >= 0 && host_) host_->SetProgress(now);
}

void ExtractJob::MarkEntryFailed(const std::string& entryName, const std::string& reason) {
  // Counted with or without a host, so RunFailed also holds for a headless run. The counter is a
  // plain int: read it from another thread only after Join.
  ++entriesFailed_;
  if (host_) host_->ReportSkipped(entryName, reason);
}

// Without a host the text goes to the platform's message function instead of being dropped.
int ExtractJob::Message(const std::string& text, const std::string& caption, unsigned flags) {
  if (host_) return host_->ShowMessage(text, caption, flags);
  return ShowMessage(text, caption, flags);
}

void ExtractJob::RunHost::SetStatus(const std::string& fileName) {
  if (job_.host_) job_.host_->SetStatus(fileName);
}

OverwriteAnswer ExtractJob::RunHost::AskOverwrite(const OverwriteQuestion& question) {
  // With no host the question is answered at once by a default-constructed answer, so the run does
  // not wait for anyone.
  return job_.host_ ? job_.host_->AskOverwrite(question) : OverwriteAnswer{};
}

std::string ExtractJob::RunHost::AskPassword(const std::string& entryName) {
  return job_.host_ ? job_.host_->AskPassword(entryName) : std::string();
}
