#include "extract/output/member_run.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::output {

namespace {

constexpr size_t kLinksNamed = 20;
constexpr size_t kSkippedNamed = 10;

// The password question names a file; a folder member ("d\") names its folder.
std::string PromptName(std::string name) {
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return name.substr(name.find_last_of("/\\") + 1);
}

}  // namespace

void MemberRun::Failures::Note(const io::Status& status, bool running) {
  switch (status.code()) {
    case io::StatusCode::kDamaged:
    case io::StatusCode::kTruncated: damaged = true; break;
    case io::StatusCode::kUnsupported: unsupported = true; break;
    case io::StatusCode::kEncrypted:
    case io::StatusCode::kWrongPassword: wrongPassword = true; break;
    case io::StatusCode::kOk:
    case io::StatusCode::kWriteFailed: writeFailed = writeFailed || running; break;
    case io::StatusCode::kStopped: break;
  }
}

// Progress of one member while it is decoded: input bytes consumed are scaled to its output
// size, so the bar moves by output bytes as the totals count them; the rest is added at the end.
class MemberProgress {
 public:
  MemberProgress(MemberRun& run, uint64_t packedSize, uint64_t size)
      : run_(run), packed_(packedSize), size_(size) {}
  bool operator()(uint64_t consumed) {
    input_ += consumed;
    uint64_t target = packed_ ? (input_ >= packed_ ? size_ : size_ / packed_ * input_ + size_ % packed_ * input_ / packed_) : 0;
    if (target > reported_) {
      run_.PassOver(target - reported_);
      reported_ = target;
    }
    return run_.GoOnInside();
  }
  void Finish() {
    if (size_ > reported_) run_.PassOver(size_ - reported_);
    reported_ = size_;
  }

 private:
  MemberRun& run_;
  uint64_t packed_, size_, input_ = 0, reported_ = 0;
};

MemberRun::MemberRun(IExtractHost& host, RunControl& run) : host_(host), run_(run) {
  freeSpace = [](const std::string& folder) { return fs::FreeSpace(folder); };
}

TargetFolder& MemberRun::Target() {
  std::string root = targetFolder_;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (target_.Root() != root) target_.Reset(root);
  return target_;
}

void MemberRun::Begin(const std::string& targetFolder) {
  targetFolder_ = targetFolder;
  Target();
  overwriteAll_ = !policy.askOverwrite;
  diskFull_ = byInput_ = told_ = passwordAsked_ = paused_ = false;
  password_.clear();
  madeFolders_.clear();
  links_.clear();
  skipped_.clear();
  lastPath_.clear();
  written_ = failed_ = 0;
  archiveMade_.clear();
  folderStamps_.clear();
  // The target and the folders above it that are not there yet: the run makes them.
  if (policy.removeFoldersWhenNothingWritten)
    for (std::string f = Target().Root(); f.size() > 1 && !fs::Exists(f); f = fs::ParentFolder(f))
      archiveMade_.insert(archiveMade_.begin(), f);
}

void MemberRun::RemoveFoldersIfNothingWritten(const io::Status& status) {
  if (!policy.removeFoldersWhenNothingWritten || written_ || status.ok() || status.code() == io::StatusCode::kStopped)
    return;
  // Innermost first, each only while empty: what the user had there stays. The folders gone
  // take no modes or times.
  folderStamps_.clear();
  Target().RemoveMade(archiveMade_);
  archiveMade_.clear();
  // The target may be gone: the next archive opens it anew.
  target_.Reset(targetFolder_);
}

void MemberRun::FinishFolders() {
  // Deepest first: a folder made read-only or private closes nothing still to be done below it.
  // Within a depth in the archive's order, so a folder named twice ends with its last record.
  auto depth = [](const std::string& path) {
    size_t n = 0;
    for (char c : path) n += c == '/';
    return n;
  };
  size_t deepest = 0;
  for (const FolderStamp& f : folderStamps_) deepest = std::max(deepest, depth(f.path));
  for (size_t d = deepest + 1; d-- > 0 && !folderStamps_.empty();)
    for (const FolderStamp& f : folderStamps_)
      if (depth(f.path) == d) Target().Stamp(f.path, f.mode, f.mtime);
  folderStamps_.clear();
}

void MemberRun::AddDone(uint64_t bytes) { host_.AddDoneBytes(bytes); }

// Where a pause ends the run, the member being written (or the archive being opened) is
// completed first.
bool MemberRun::GoOnInside() { return policy.pauseEndsRun ? run_.running != 0 : run_.GoOn(); }

bool MemberRun::GoOn() {
  if (!policy.pauseEndsRun) return run_.GoOn();
  if (run_.running && run_.paused) paused_ = true;
  return run_.running && !paused_;
}

void MemberRun::PassOver(uint64_t size) {
  if (!byInput_ && size) AddDone(size);
}

void MemberRun::Fail(const std::string& entryName, const std::string& reason) {
  ++failed_;
  skipped_.push_back(entryName + " (" + reason + ")");
  host_.ReportSkipped(entryName, reason);
}

int MemberRun::Say(const RunText& text, const std::string& detail) {
  told_ = true;
  std::string said = text.text;
  if (policy.texts.withDetail && !detail.empty()) said += " (" + detail + ")";
  return host_.ShowMessage(said, text.caption, text.flags);
}

std::string MemberRun::AskPassword(const std::string& name) {
  if (!passwordAsked_) {
    passwordAsked_ = true;
    run_.prompting = 1;
    password_ = host_.AskPassword(name);
    run_.prompting = 0;
  }
  return password_;
}

std::string MemberRun::DataFailureReason(const io::Status& status) const {
  if (!policy.texts.withDetail) return "damaged data";
  std::string reason = policy.texts.damaged.text;
  if (!status.detail().empty()) reason += " (" + status.detail() + ")";
  return reason;
}

void MemberRun::ReportLinks(const std::string& archiveName) {
  if (links_.empty() || policy.texts.linksWritten.text.empty()) return;
  RunText text = policy.texts.linksWritten;
  text.text += "\n" + archiveName;
  for (size_t i = 0; i < links_.size() && i < kLinksNamed; ++i) text.text += "\n  " + links_[i];
  if (links_.size() > kLinksNamed) text.text += "\n  ...";
  links_.clear();
  host_.ShowMessage(text.text, text.caption, text.flags);
}

std::optional<std::string> MemberRun::Prepare(const ExtractEntry& entry, bool* stop) {
  *stop = false;
  madeFolders_.clear();
  if (!GoOn()) {
    *stop = true;
    return std::nullopt;
  }
  if (!Wanted(entry.name)) {
    PassOver(entry.size);
    return std::nullopt;
  }
  // The one place that turns an entry name into a path: refuses "..", drops drive prefixes and NULs.
  std::optional<std::string> target = policy.targetPath ? policy.targetPath(targetFolder_, entry.name)
                                                        : fs::EntryTargetPath(targetFolder_, entry.name);
  if (!target && entry.isFolder && entry.name.find("..") == std::string::npos) return std::nullopt;  // "." is the target itself
  if (!target) {
    Fail(entry.name, "unsafe name");
    PassOver(entry.size);
    return std::nullopt;
  }
  host_.SetStatus(fs::FileName(*target));
  // A run that a pause ends looks once more once the name is shown, before anything is written.
  if (policy.pauseEndsRun && !GoOn()) {
    *stop = true;
    return std::nullopt;
  }
  if (entry.isFolder) {
    if (!MakeFolder(Target(), *target, &archiveMade_))
      Fail(entry.name, Target().Error());
    else  // a read-only mark is a file's: folders take their Unix bits only
      folderStamps_.push_back({*target, entry.mode, entry.mtime});
    return std::nullopt;
  }
  // Ask about the path that will really be written, whatever the entry's size.
  if (!overwriteAll_ && fs::Exists(*target)) {
    OverwriteQuestion q;
    q.targetPath = *target;
    q.entrySize = entry.size;
    if (policy.dateText) q.dateText = policy.dateText(entry.mtime);
    q.applyToAllIn = overwriteAll_;
    run_.prompting = 1;
    OverwriteAnswer a = host_.AskOverwrite(q);
    run_.prompting = 0;
    if (a.cancelled || !run_.running) {
      run_.RequestStop();
      *stop = true;
      return std::nullopt;
    }
    if (a.applyToAll && a.overwrite) overwriteAll_ = true;
    if (!a.overwrite) {
      PassOver(entry.size);
      return std::nullopt;
    }
  }
  // Made now, so that an entry whose folder cannot be made fails before its data is read; a link
  // below the target on the way refuses the entry.
  if (Target().Open(fs::ParentFolder(*target), &madeFolders_) < 0) {
    Target().RemoveMade(madeFolders_);
    madeFolders_.clear();
    Fail(entry.name, Target().Error());
    PassOver(entry.size);
    return std::nullopt;
  }
  return target;
}

bool MemberRun::Write(const std::string& targetPath, const ExtractEntry& entry,
                      const std::function<bool(io::ByteSink&)>& produce) {
  EntryFile out;
  // Known before the file is made, so that a new file is made with them.
  out.SetModTime(entry.mtime);
  // A read-only entry keeps no write bits, whatever else it records.
  int mode = entry.mode;
  if (entry.readOnly) mode = (mode >= 0 ? mode : 0666) & ~0222;
  out.SetMode(mode);
  // An existing folder of that name is not replaced by a file (the entry file refuses it).
  bool ok = out.Open(Target(), targetPath, &madeFolders_);
  if (!ok) {
    Fail(entry.name, out.Error().empty() ? "cannot create file" : out.Error());
  } else if (!produce(out) || !run_.running) {
    out.Abandon();
    if (run_.running) Fail(entry.name, out.Error().empty() ? DataFailureReason(produced_) : out.Error());
    ok = false;
  } else {
    ok = out.Commit();
    if (!ok) Fail(entry.name, out.Error());
  }
  if (out.DiskFull()) diskFull_ = true;
  // Folders made only for this entry do not outlive its failure.
  if (!ok) Target().RemoveMade(madeFolders_);
  madeFolders_.clear();
  if (!ok) return false;
  lastPath_ = targetPath;
  ++written_;
  return true;
}

MemberRun::MemberEnd MemberRun::ExtractMember(const formats::Member& m, Failures& failures,
                                              const std::function<io::Status(io::ByteSink&)>& produce,
                                              MemberProgress* progress) {
  if (!m.unsupported.empty()) {
    // Refused without a question or a folder: nothing of it will be written.
    if (Wanted(m.name)) {
      // In one list of names the reason reads as the format refusal says it, unless the texts
      // carry the reader's detail (the stub's word a refusal as damage): then as the reader says it.
      Fail(m.name, policy.listSkipped && !policy.texts.withDetail ? policy.texts.unsupported.text : m.unsupported);
      failures.unsupported = true;
    }
    PassOver(m.size);
    return MemberEnd::kDone;
  }
  ExtractEntry entry;
  entry.name = m.name;
  entry.size = m.size;
  entry.mtime = m.mtime;
  entry.isFolder = m.isFolder;
  entry.mode = m.mode;
  entry.readOnly = m.readOnly;
  bool stop = false;
  std::optional<std::string> target = Prepare(entry, &stop);
  if (stop) return MemberEnd::kStopRun;
  if (!target) return MemberEnd::kDone;
  if (m.isFifo) {
    // A named pipe has no data: made in place of a file, by the callers that make them.
    std::string error = "not made";
    if (!policy.makeFifo || !policy.makeFifo(Target(), *target, m.mode, m.mtime, &error)) {
      Fail(m.name, error);
      failures.writeFailed = true;
      return MemberEnd::kFailed;
    }
    ++written_;
    return MemberEnd::kDone;
  }
  produced_ = io::Ok();
  bool written = Write(*target, entry, [&](io::ByteSink& sink) {
    produced_ = produce(sink);
    return produced_.ok();
  });
  if (progress) progress->Finish();
  if (written) {
    if (m.isLink) NoteLink(m.name);
    return MemberEnd::kDone;
  }
  failures.Note(produced_, run_.running);
  return MemberEnd::kFailed;
}

MemberRunResult MemberRun::Refuse(const io::Status& status, const RunText& text, const std::string& detail) {
  MemberRunResult result;
  result.status = status.ok() ? io::Unsupported() : status;
  if (status.code() != io::StatusCode::kStopped) Say(text, detail);
  return result;
}

// The members left out, "name (why)" a line, at most kSkippedNamed of them.
std::string MemberRun::SkippedNames() const {
  std::string names;
  for (size_t i = 0; i < skipped_.size() && i < kSkippedNamed; ++i) names += "\n  " + skipped_[i];
  if (skipped_.size() > kSkippedNamed) names += "\n  ... " + std::to_string(skipped_.size() - kSkippedNamed) + " more";
  return names;
}

void MemberRun::ReportFailures(const Failures& failures) {
  const RunTexts& texts = policy.texts;
  if (policy.listSkipped) {
    // One message: why the archive ended, or else the members left out.
    if (!run_.running) return;
    if (failures.wrongPassword) {
      Say(texts.wrongPassword);
    } else if (diskFull_) {
      Say(texts.diskFull);
    } else if (!failures.opened.ok()) {
      Say(failures.opened.IsDataFault() ? texts.damaged : texts.unsupported, failures.opened.detail());
    } else if (!skipped_.empty()) {
      Say({texts.skippedList.text + SkippedNames(), texts.skippedList.caption, texts.skippedList.flags});
    }
    return;
  }
  // Said with what is wrong with the archive (where the texts carry no detail of their own), and
  // the members left out named once, after the last of the two.
  const io::Status& opened = failures.opened;
  auto said = [&](RunText text, bool fault, bool names) {
    if (!texts.withDetail && !opened.detail().empty() && opened.IsDataFault() == fault)
      text.text.append("\n").append(opened.detail());
    if (names) text.text.append(SkippedNames());
    return text;
  };
  if (failures.unsupported) Say(said(texts.unsupported, false, !failures.damaged));
  if (failures.wrongPassword) Say(texts.wrongPassword);
  if (failures.damaged) Say(said(texts.damaged, true, true), opened.detail());
  // No room on the disk is said as the free-space check says it, once.
  if (diskFull_)
    Say(texts.diskFull);
  else if (failures.writeFailed)
    Say(texts.writeFailed);
}

// The status of a run that reached its members: the first kind of failure, Ok when none.
io::Status MemberRun::EndStatus(bool running, bool wrongPassword, bool damaged, bool unsupported, bool writeFailed, int failed,
                     const io::Status& opened) {
  if (!opened.ok()) return opened;
  if (!running) return io::Stopped();
  if (wrongPassword) return io::WrongPassword();
  if (damaged) return io::Damaged();
  if (unsupported) return io::Unsupported();
  if (writeFailed) return io::WriteFailed();
  if (failed) return io::Damaged("entries left out");
  return io::Ok();
}

void MemberRun::Start(formats::OpenOptions& options, const io::RandomAccessInput* input,
                      const std::string& targetFolder) {
  Begin(targetFolder);
  // A reader that decodes the whole archive while it opens moves the bar by the bytes it reads.
  options.progress = [this](uint64_t consumed) {
    AddDone(consumed);
    return GoOnInside();
  };
  host_.SetTotalBytes(input ? input->Size() : 0);
}

MemberRunResult MemberRun::Run(formats::ArchiveReader& reader, const io::RandomAccessInput* input,
                               formats::OpenOptions options, const std::string& targetFolder) {
  Start(options, input, targetFolder);
  io::Status opened = input ? reader.Open(*input, options) : io::Damaged("cannot open");
  bool passwordGiven = false;
  // Encrypted names: the password is asked before the member list, once.
  const bool namesTakePassword = reader.NamesTakePassword();
  if (input && namesTakePassword && opened.code() == io::StatusCode::kEncrypted) {
    passwordGiven = true;
    reader.SetPassword(AskPassword(PromptName(options.archiveName)));
    opened = reader.Open(*input, options);
  }
  const std::vector<formats::Member>& members = reader.Members();
  bool listed = false;
  for (const auto& m : members) listed = listed || m.listed;
  // What was read before a failure is still extracted (unless the caller refuses it); the failure
  // is said at the end. What the listing refuses (no members, or a failure before any listed one)
  // is refused here too; a reader sure of its type lists an empty archive as empty, and it
  // extracts as nothing.
  const bool refusedEmpty = members.empty() && !(reader.SureOfItsType() && opened.ok());
  if (refusedEmpty || (!opened.ok() && (!listed || opened.code() == io::StatusCode::kStopped ||
                                        policy.openFailureRefuses))) {
    MemberRunResult refused;
    if (namesTakePassword &&
        (opened.code() == io::StatusCode::kEncrypted || opened.code() == io::StatusCode::kWrongPassword))
      refused = Refuse(opened, policy.texts.wrongPassword);
    else if (opened.code() == io::StatusCode::kWriteFailed)  // staged in the scratch folder: the disk is full
      refused = Refuse(opened, policy.texts.diskFull);
    else
      refused = Refuse(opened, opened.IsDataFault() && reader.SureOfItsType() ? policy.texts.damaged : policy.texts.unsupported,
                       opened.detail());
    refused.members = members.size();
    return refused;
  }
  // A wanted member that cannot be decrypted refuses the archive before anything is written.
  for (const auto& m : members)
    if (m.undecryptable && m.extracted && !m.isFolder && Wanted(m.name))
      return Refuse(io::Unsupported("cannot decrypt"), policy.texts.undecryptable);
  // Nothing is written when the target cannot hold it all.
  uint64_t total = 0, need = 0;
  for (size_t k = 0; k < members.size(); ++k) {
    const formats::Member& m = members[k];
    if (!m.extracted || m.isFolder) continue;
    total += m.size;
    // Only what this run will write must fit: not the members left out or written before a pause.
    if (m.unsupported.empty() && k >= policy.firstMember && Wanted(m.name)) need += m.size;
  }
  host_.SetTotalBytes(total);
  std::optional<uint64_t> room = freeSpace ? freeSpace(targetFolder_) : std::nullopt;
  // An unknown figure does not block the run: writing reports its own failures.
  if (room && *room < need) return Refuse(io::WriteFailed("no room"), policy.texts.diskFull);

  MemberRunResult result;
  result.started = true;
  result.members = members.size();
  Failures failures;
  failures.opened = opened;
  failures.damaged = opened.IsDataFault();
  failures.unsupported = !opened.ok() && !failures.damaged;
  size_t i = 0;
  for (; i < members.size(); ++i) {
    const formats::Member& m = members[i];
    if (i < policy.firstMember) {
      if (m.extracted && !m.isFolder) PassOver(m.size);
      continue;
    }
    if (!GoOn()) break;
    const bool folderMade = m.isFolder && policy.makeEveryFolder;
    if (!m.extracted && !folderMade) continue;
    // The password belongs to the archive: asked at the first encrypted member reached, selected or not.
    if (m.encrypted && m.unsupported.empty() && !passwordGiven) {
      passwordGiven = true;
      reader.SetPassword(AskPassword(PromptName(m.name)));
      if (!reader.CheckPassword().ok()) {
        failures.wrongPassword = true;
        break;
      }
    }
    // Its solid block already broke: it cannot come out, so nothing is asked about its file.
    if (io::Status known = reader.KnownFailure(i); !known.ok() && !m.isFolder && m.unsupported.empty()) {
      if (Wanted(m.name)) {
        Fail(m.name, DataFailureReason(known));
        failures.Note(known, true);
      }
      PassOver(m.size);
      continue;
    }
    MemberProgress progress(*this, policy.progressIsOutput ? m.size : m.packedSize, m.size);
    MemberEnd end = ExtractMember(
        m, failures, [&](io::ByteSink& sink) { return reader.Extract(i, sink, std::ref(progress)); }, &progress);
    if (end == MemberEnd::kStopRun) break;
    if (end == MemberEnd::kFailed &&
        (reader.FailureEndsArchive() || (policy.wrongPasswordEnds && failures.wrongPassword)))
      break;
  }
  ReportFailures(failures);
  ReportLinks(options.archiveName);
  result.status = EndStatus(run_.running && !paused_, failures.wrongPassword, failures.damaged, failures.unsupported,
                            failures.writeFailed || diskFull_, failed_, opened);
  RemoveFoldersIfNothingWritten(result.status);
  FinishFolders();
  result.written = written_;
  result.failed = failed_;
  result.paused = paused_;
  result.nextMember = i;
  return result;
}

}  // namespace kestrel::output
