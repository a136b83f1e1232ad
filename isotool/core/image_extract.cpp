#include "isotool/core/image_extract.h"

#include <cstdio>
#include <vector>

#include "common/kana.h"
#include "common/wintime.h"
#include "extract/damaged_text.h"
#include "extract/driver_messages.h"
#include "extract/output/entry_file.h"
#include "formats/iso_reader.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::platter {

namespace {

std::string LastComponent(const std::string& name) {
  size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether item i lies below folder item f (the reader keeps the parent of every item).
bool IsBelow(const CIsoReader& reader, size_t i, size_t f) {
  uint32_t p = reader.Item(i).parent;
  for (int depth = 0; p != IsoDirItem::kInRoot && depth <= CIsoReader::kMaxDepth; ++depth) {
    if (p == f) return true;
    p = reader.Item(p).parent;
  }
  return false;
}

class Run {
 public:
  Run(const ImageExtractJob& job, ImageExtractState& state, IExtractHost* host)
      : job_(job), state_(state), run_(state.run), host_(host), staging_(job.mode == ImageExtractMode::Staging) {}

  ImageExtractOutcome Go() {
    state_.done = 0;
    state_.totalBytes = 0;
    state_.doneBytes = 0;
    state_.percent = 0;
    SetPercent(0);
    io::InputFile input;
    formats::OpenOptions options;
    options.archivePath = job_.imagePath;
    options.codePage = CodePageForArchive(job_.imagePath, cp::AnsiCodePage());
    if (input.Open(job_.imagePath) && reader_.Open(input, options).ok()) {
      outcome_.volumeLabel = reader_.VolumeLabel();
      Collect();
      WriteAll();
    } else {
      outcome_.status = io::Unsupported(kUnsupportedFormatText);
    }
    End();
    return outcome_;
  }

 private:
  bool Wanted(size_t i) const {
    const formats::Member& m = reader_.Members()[i];
    if (m.isFolder || !m.extracted) return false;
    if (!job_.singleItem) return true;
    size_t chosen = *job_.singleItem;
    return i == chosen || (chosen < reader_.Items().size() && reader_.Item(chosen).IsFolder() && IsBelow(reader_, i, chosen));
  }

  void Collect() {
    const auto& members = reader_.Members();
    uint64_t total = 0;
    for (size_t i = 0; i < members.size(); ++i)
      if (Wanted(i)) total += members[i].size;
    // The staging callers have a second phase that fills the other half of their bar.
    state_.totalBytes = staging_ ? total * 2 : total;
    state_.itemCount = int(members.size());
  }

  // Between files: a stop, or the dialog's Pause (the staging callers have none).
  bool StopBetweenFiles() {
    if (!run_.running) {
      Stopped();
    } else if (run_.paused && !staging_) {
      outcome_.paused = true;
      Stopped();
    } else {
      return false;
    }
    return true;
  }

  void Stopped() { outcome_.status = io::Stopped(); }
  bool IsStopped() const { return outcome_.status.code() == io::StatusCode::kStopped; }

  // The message the run ends with: damaged data before a full disk before other write failures.
  static int Rank(const io::Status& s) {
    if (s.ok()) return 0;
    if (s.IsDataFault()) return 3;
    return s.detail() == kDiskFullText ? 2 : 1;
  }
  void Note(const io::Status& failure) {
    if (!IsStopped() && Rank(failure) > Rank(outcome_.status)) outcome_.status = failure;
  }

  void SetPercent(int percent) {
    if (percent == state_.percent && percent != 0) return;
    state_.percent = percent;
    if (host_) host_->SetProgress(percent);
  }

  void AddDone(uint64_t bytes) {
    state_.doneBytes += bytes;
    uint64_t total = state_.totalBytes;
    if (total == 0) return;
    uint64_t percent = state_.doneBytes * 100 / total;
    if (percent < 100) SetPercent(int(percent));
  }

  void Fail(const std::string& name, const std::string& reason) {
    ++outcome_.failed;
    if (host_) host_->ReportSkipped(name, reason);
  }

  void WriteAll() {
    const auto& members = reader_.Members();
    bool overwriteAll = job_.overwriteAll || staging_;
    const uint64_t resumeAt = job_.singleItem ? 0 : state_.resumeIndex.load();
    for (size_t i = 0; i < members.size(); ++i) {
      if (!Wanted(i)) continue;
      const formats::Member& m = members[i];
      if (!staging_ && i < resumeAt) {
        // Written by the run before the pause.
        AddDone(m.size);
        continue;
      }
      if (!staging_ && !job_.singleItem) state_.resumeIndex = i;
      if (StopBetweenFiles()) return;
      // The one path rule of every extraction: nothing lands outside the target folder.
      std::optional<std::string> target = fs::EntryTargetPath(job_.targetFolder, m.name);
      if (!target) {
        Fail(m.name, "unsafe name");
        AddDone(m.size);
        continue;
      }
      if (job_.showNames && host_) host_->SetStatus(LastComponent(*target));
      if (StopBetweenFiles()) return;
      // Empty entries are asked about like any other: replacing a file with nothing loses it.
      if (!overwriteAll && fs::Exists(*target)) {
        OverwriteQuestion q;
        q.targetPath = *target;
        q.entrySize = m.size;
        q.dateText = OverwriteDateText(m.mtime);
        q.applyToAllIn = overwriteAll;
        run_.prompting = 1;
        OverwriteAnswer a = host_ ? host_->AskOverwrite(q) : OverwriteAnswer{};
        run_.prompting = 0;
        if (a.cancelled || !run_.running) {
          Stopped();
          return;
        }
        if (a.applyToAll) overwriteAll = true;
        if (!a.overwrite) {
          AddDone(m.size);
          continue;
        }
      }
      WriteOne(i, m, *target);
      if (IsStopped()) return;
    }
  }

  void WriteOne(size_t i, const formats::Member& m, const std::string& target) {
    std::vector<std::string> made;
    output::EntryFile out;
    io::Status status;
    uint64_t counted = 0;
    // A folder standing at the file's name is never replaced by the rename; no link below the
    // target is followed.
    bool ok = !fs::IsFolder(target) && out.Open(target_, target, &made);
    if (!ok) {
      Note(io::WriteFailed(kWriteFailedText));
      Fail(m.name, out.Error().empty() ? "cannot create file" : out.Error());
    } else {
      status = reader_.Extract(i, out, [&](uint64_t bytes) {
        counted += bytes;
        AddDone(bytes);
        // A stop ends a large file early; Pause waits for the file to be complete.
        return run_.running != 0;
      });
      if (status.ok()) {
        out.SetModTime(m.mtime);
        out.SetMode(m.mode);
        ok = out.Commit();
        if (!ok) {
          Note(io::WriteFailed(kWriteFailedText));
          Fail(m.name, out.Error());
        }
      } else {
        ok = false;
        out.Abandon();
        if (status.code() == io::StatusCode::kStopped) {
          Stopped();
        } else if (status.code() == io::StatusCode::kWriteFailed) {
          Note(io::WriteFailed(kWriteFailedText));
          Fail(m.name, out.Error().empty() ? "write failed" : out.Error());
        } else {
          Note(io::Damaged(kDamagedArchiveText));
          Fail(m.name, "damaged data");
        }
      }
    }
    if (counted < m.size) AddDone(m.size - counted);
    if (out.DiskFull()) Note(io::WriteFailed(kDiskFullText));
    if (!ok) {
      target_.RemoveMade(made);
      return;
    }
    outcome_.lastWritten = target;
  }

  void End() {
    bool paused = outcome_.paused;
    if (!paused && !staging_) SetPercent(100);
    state_.totalBytes = 0;
    state_.doneBytes = 0;
    state_.itemCount = 0;
    if (!paused) state_.resumeIndex = 0;
    // The dialog's clock stands still until Continue; a staging caller's run goes on.
    if (!staging_) run_.running = 0;
    state_.done = 1;
  }

  const ImageExtractJob& job_;
  ImageExtractState& state_;
  RunControl& run_;
  IExtractHost* host_;
  const bool staging_;
  CIsoReader reader_;
  output::TargetFolder target_{job_.targetFolder};
  ImageExtractOutcome outcome_;
};

}  // namespace

ImageExtractOutcome ExtractImage(const ImageExtractJob& job, ImageExtractState& state, IExtractHost* host) {
  return Run(job, state, host).Go();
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
