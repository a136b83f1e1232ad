#include "sfx/sfx_worker.h"

#include <algorithm>
#include <vector>

#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::sfx {

namespace {
constexpr size_t kSummaryLines = 10;
}  // namespace

CSfxExtractor::CSfxExtractor(ISfxHost& host, SfxWorkerState& state) : m_host(host), m_state(state) {
  m_freeSpaceProbe = [](const std::string& folder) { return fs::FreeSpace(folder); };
}

int64_t PayloadInput::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (offset >= Size()) return 0;
  size = size_t(std::min<uint64_t>(size, Size() - offset));
  return file_.ReadAt(offset_ + offset, buffer, size);
}

bool CSfxExtractor::Run() {
  m_state.done = 0;
  m_nWritten = m_nSkipped = 0;
  m_bStopped = m_bTold = m_bDiskFull = false;
  m_skipped.clear();
  m_target.Reset(m_strTargetFolder);
  m_nFolderDecodes = 0;
  bool ok = false;
  m_nPayloadKind = DetectPayloadKind(m_strOwnPath, m_nPayloadOffset);
  if (m_strTargetFolder.empty() || m_strTargetFolder[0] != '/') {
    Tell("Choose the folder to extract into.", kExtractErrorCaption);
  } else if (m_nPayloadKind == kPayloadZip) {
    ok = ExtractZipPayload();
  } else if (m_nPayloadKind == kPayloadLzh) {
    ok = ExtractLzhPayload();
  } else if (m_nPayloadKind == kPayload7z) {
    ok = ExtractSevenZipPayload();
  } else {
    Tell(kCorruptText, kOpenErrorCaption);
  }
  // No room on the disk is said as such, not as a damaged archive.
  if (m_bDiskFull && !m_bStopped) Tell(kDiskFullText, kExtractErrorCaption);
  // Entries left out are said once at the end, unless the run already said why it ended.
  if (!m_skipped.empty() && !m_bTold && !m_bStopped) {
    std::string text = "Some files could not be extracted:";
    for (size_t i = 0; i < m_skipped.size() && i < kSummaryLines; ++i) text += "\n" + m_skipped[i];
    if (m_skipped.size() > kSummaryLines) text += "\n... " + std::to_string(m_skipped.size() - kSummaryLines) + " more";
    Tell(text, kExtractErrorCaption);
  }
  m_state.running = 0;
  m_state.done = 1;
  return ok && !m_bStopped && m_nSkipped == 0;
}

void CSfxExtractor::Tell(const std::string& text, const std::string& caption) {
  m_bTold = true;
  m_host.ShowMessage(text, caption);
}

void CSfxExtractor::Skip(const std::string& entryName, const std::string& reason) {
  ++m_nSkipped;
  m_skipped.push_back(entryName + " (" + reason + ")");
  m_host.ReportSkipped(entryName, reason);
}

void CSfxExtractor::MakeFolderEntry(const std::string& entryName, int64_t mtime) {
  std::optional<std::string> target = SfxTargetPath(m_strTargetFolder, entryName, m_strOwnPath);
  if (!target) {
    // "." names the target itself; anything else refused is reported.
    if (fs::SanitizeEntryName(entryName).has_value() || entryName.find("..") != std::string::npos)
      Skip(entryName, "unsafe name");
    return;
  }
  if (!output::MakeFolder(m_target, *target)) return Skip(entryName, m_target.Error());
  if (mtime) fs::SetModTime(*target, mtime);
}

CSfxExtractor::Outcome CSfxExtractor::WriteEntry(const std::string& entryName, uint64_t size, int64_t mtime,
                                                 int mode, const std::function<bool(io::ByteSink&)>& produce) {
  std::optional<std::string> target = SfxTargetPath(m_strTargetFolder, entryName, m_strOwnPath);
  if (!target) {
    Skip(entryName, "unsafe name");
    return Outcome::Skipped;
  }
  if (fs::Exists(*target) && !m_bOverwriteAll) {
    SfxOverwriteAnswer a = m_host.AskOverwrite(*target, size, PromptTimeText(mtime), m_bOverwriteAll);
    if (a.cancelled || Stopped()) {
      m_bStopped = true;
      return Outcome::Stop;
    }
    if (a.applyToAll && a.overwrite) m_bOverwriteAll = true;
    if (!a.overwrite) return Outcome::Skipped;
  }
  if (fs::IsFolder(*target)) {
    Skip(entryName, "a folder has the name");
    return Outcome::Skipped;
  }
  std::vector<std::string> made;
  output::EntryFile out;
  if (!out.Open(m_target, *target, &made)) {
    m_target.RemoveMade(made);
    m_bDiskFull |= out.DiskFull();
    Skip(entryName, out.Error());
    return Outcome::Skipped;
  }
  if (!produce(out)) {
    out.Abandon();
    m_target.RemoveMade(made);
    if (Stopped()) {
      m_bStopped = true;
      return Outcome::Stop;
    }
    // A write failure is said here; the producer says why its data failed.
    if (!out.Error().empty()) {
      m_bDiskFull |= out.DiskFull();
      Skip(entryName, out.Error());
    }
    return Outcome::Skipped;
  }
  if (mtime) out.SetModTime(mtime);
  out.SetMode(mode);
  if (!out.Commit()) {
    m_target.RemoveMade(made);
    m_bDiskFull |= out.DiskFull();
    Skip(entryName, out.Error());
    return Outcome::Skipped;
  }
  ++m_nWritten;
  return Outcome::Written;
}

}  // namespace kestrel::sfx
