#include "sfx/sfx_worker.h"

#include <algorithm>
#include <vector>

#include "platform/fs.h"

namespace kestrel::sfx {

namespace {
constexpr size_t kSummaryLines = 10;
}  // namespace

int64_t PayloadInput::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (offset >= Size()) return 0;
  size = size_t(std::min<uint64_t>(size, Size() - offset));
  return file_.ReadAt(offset_ + offset, buffer, size);
}

bool CSfxExtractor::Run() {
  m_state.done = 0;
  m_nWritten = m_nSkipped = 0;
  m_bStopped = m_bTold = false;
  m_skipped.clear();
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
  if (!fs::CreateFolders(*target)) return Skip(entryName, "cannot create folder");
  if (mtime) fs::SetModTime(*target, mtime);
}

CSfxExtractor::Outcome CSfxExtractor::WriteEntry(const std::string& entryName, uint64_t size, int64_t mtime,
                                                 const std::function<bool(io::ByteSink&)>& produce) {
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
  if (!fs::CreateFolders(fs::ParentFolder(*target), &made)) {
    Skip(entryName, "cannot create folder");
    return Outcome::Skipped;
  }
  fs::SafeOutputFile out;
  if (!out.Open(*target)) {
    fs::RemoveMadeFolders(made);
    Skip(entryName, "cannot create file");
    return Outcome::Skipped;
  }
  if (!produce(out)) {
    out.Abandon();
    fs::RemoveMadeFolders(made);
    if (Stopped()) {
      m_bStopped = true;
      return Outcome::Stop;
    }
    return Outcome::Skipped;  // the producer said why
  }
  if (mtime) out.SetModTimeOnCommit(mtime);
  if (!out.Commit()) {
    fs::RemoveMadeFolders(made);
    Skip(entryName, "cannot write file");
    return Outcome::Skipped;
  }
  ++m_nWritten;
  return Outcome::Written;
}

}  // namespace kestrel::sfx
