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
      : job_(job), state_(state), host_(host), staging_(job.mode == ImageExtractMode::Staging) {}

  ImageExtractResult Go() {
    state_.done = 0;
    state_.totalBytes = 0;
    state_.doneBytes = 0;
    state_.percent = 0;
    SetPercent(0);
    io::InputFile input;
    formats::OpenOptions options;
    options.archivePath = job_.imagePath;
    options.codePage = CodePageForArchive(job_.imagePath, cp::AnsiCodePage());
    if (!input.Open(job_.imagePath)) {
      result_.openStatus = io::Damaged("cannot open the image");
    } else {
      result_.openStatus = reader_.Open(input, options);
    }
    if (result_.openStatus.ok()) {
      result_.opened = true;
      result_.volumeLabel = reader_.VolumeLabel();
      Collect();
      WriteAll();
    }
    End();
    return result_;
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

  // Between files: Pause and Cancel of the dialog, the caller's cancel and running flags.
  bool StopBetweenFiles() {
    if (state_.cancelled) {
      result_.stopped = true;
    } else if (state_.paused) {
      result_.paused = true;
    } else if (!state_.running) {
      result_.stopped = true;
    } else {
      return false;
    }
    return true;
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
    ++result_.failed;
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
        state_.prompting = 1;
        OverwriteAnswer a = host_ ? host_->AskOverwrite(q) : OverwriteAnswer{};
        state_.prompting = 0;
        if (a.cancelled || state_.cancelled) {
          result_.stopped = true;
          return;
        }
        if (a.applyToAll) overwriteAll = true;
        if (!a.overwrite) {
          AddDone(m.size);
          continue;
        }
      }
      WriteOne(i, m, *target);
      if (result_.stopped) return;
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
      result_.writeFailed = true;
      Fail(m.name, out.Error().empty() ? "cannot create file" : out.Error());
    } else {
      status = reader_.Extract(i, out, [&](uint64_t bytes) {
        counted += bytes;
        AddDone(bytes);
        // Cancel ends a large file early; Pause waits for the file to be complete.
        return !state_.cancelled && (state_.running || state_.paused);
      });
      if (status.ok()) {
        out.SetModTime(m.mtime);
        out.SetMode(m.mode);
        ok = out.Commit();
        if (!ok) {
          result_.writeFailed = true;
          Fail(m.name, out.Error());
        }
      } else {
        ok = false;
        out.Abandon();
        if (status.code() == io::StatusCode::kStopped) {
          result_.stopped = true;
        } else if (status.code() == io::StatusCode::kWriteFailed) {
          result_.writeFailed = true;
          Fail(m.name, out.Error().empty() ? "write failed" : out.Error());
        } else {
          result_.damaged = true;
          Fail(m.name, "damaged data");
        }
      }
    }
    if (counted < m.size) AddDone(m.size - counted);
    if (out.DiskFull()) result_.diskFull = true;
    if (!ok) {
      target_.RemoveMade(made);
      return;
    }
    ++result_.written;
    result_.lastWritten = target;
  }

  void End() {
    bool paused = result_.paused;
    if (!paused && !staging_) SetPercent(100);
    state_.totalBytes = 0;
    state_.doneBytes = 0;
    state_.itemCount = 0;
    if (!paused) state_.resumeIndex = 0;
    state_.running = 0;
    state_.done = 1;
  }

  const ImageExtractJob& job_;
  ImageExtractState& state_;
  IExtractHost* host_;
  const bool staging_;
  CIsoReader reader_;
  output::TargetFolder target_{job_.targetFolder};
  ImageExtractResult result_;
};

}  // namespace

ImageExtractResult ExtractImage(const ImageExtractJob& job, ImageExtractState& state, IExtractHost* host) {
  return Run(job, state, host).Go();
}

std::string ImageExtractFailureText(const ImageExtractResult& result) {
  if (!result.opened) return kUnsupportedFormatText;
  if (result.damaged) return kDamagedArchiveText;
  if (result.diskFull) return kDiskFullText;
  if (result.writeFailed) return kWriteFailedText;
  return {};
}

void ReportImageExtractResult(const ImageExtractResult& result, IExtractHost* host) {
  std::string text = ImageExtractFailureText(result);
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
