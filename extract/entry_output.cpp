// The frame every extraction driver follows: names, selection, the written path, the
// overwrite question, safe output and file times.
#include <cstring>

#include "common/date_text.h"
#include "extract/driver_messages.h"
#include "extract/extract_dialog.h"
#include "formats/format_table.h"
#include "platform/message.h"

using namespace kestrel;

std::string CExtractProgressDialog::StripLeadingBackslashes(std::string name) {
  size_t n = 0;
  while (n < name.size() && name[n] == '\\') ++n;
  return name.substr(n);
}

std::string CExtractProgressDialog::NormalizeEntryName(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '/') c = '\\';
  return StripLeadingBackslashes(out);
}

std::string CExtractProgressDialog::CleanTargetPath(const std::string& path) {
  return fs::CleanNameCharacters(path);
}

std::string CExtractProgressDialog::FormatEntryDateText(int64_t unixTime) {
  return FormatDateText(wintime::UnixToLocalSystemTime(unixTime), HourZero::AsZero);
}

bool CExtractProgressDialog::SetEntryFileTime(const std::string& path, int64_t unixTime) {
  return fs::SetModTime(path, unixTime);
}

bool CExtractProgressDialog::IsSelected(const std::string& normalizedName) const {
  for (const auto& sel : m_arrSelectedNames)
    if (NormalizeEntryName(sel) == normalizedName) return true;
  return false;
}

void CExtractProgressDialog::BeginDriver() {
  // A stop pressed earlier stays in force; only a fresh run sets the flag.
  m_bDriverDone = 0;
  if (m_bSilent) m_bOverwriteAll = true;
  m_strLastTargetPath.clear();
  m_notLinked.clear();
  m_bDiskFull = false;
  Target();
}

output::TargetFolder& CExtractProgressDialog::Target() {
  std::string root = m_strTargetFolder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (m_target.Root() != root) m_target.Reset(root);
  return m_target;
}

void CExtractProgressDialog::ReportLinksWritten() {
  if (m_notLinked.empty()) return;
  constexpr size_t kNamesShown = 20;
  std::string text = kLinksAsFilesText;
  text += "\n" + m_strArchiveName;
  for (size_t i = 0; i < m_notLinked.size() && i < kNamesShown; ++i) text += "\n  " + m_notLinked[i];
  if (m_notLinked.size() > kNamesShown) text += "\n  ...";
  m_notLinked.clear();
  Message(text, "풀기", MB_ICONINFORMATION);
}

void CExtractProgressDialog::SetTotalBytes(uint64_t total) {
  m_nDoneBytes = 0;
  m_nTotalBytes = total;
  m_nPercent = 0;
  if (m_pHost) m_pHost->SetProgress(0);
}

bool CExtractProgressDialog::CheckFreeSpace() {
  std::optional<uint64_t> free = m_freeSpaceProbe ? m_freeSpaceProbe(m_strTargetFolder) : std::nullopt;
  // An unknown figure does not block the run: writing reports its own failures.
  if (!free || *free >= m_nTotalBytes) return true;
  Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
  m_bArchiveFailed = true;
  return false;
}

void CExtractProgressDialog::AddProgress(int64_t bytes) {
  if (m_nTotalBytes == 0) return;
  m_nDoneBytes += uint64_t(bytes);
  uint64_t percent = m_nDoneBytes * 100 / m_nTotalBytes;
  if (percent < 100 && int(percent) != m_nPercent) {
    m_nPercent = int(percent);
    if (m_pHost) m_pHost->SetProgress(int(percent));
  }
}

void CExtractProgressDialog::MarkEntryFailed(const std::string& entryName, const std::string& reason) {
  ++m_nEntriesFailed;
  if (m_pHost) m_pHost->ReportSkipped(entryName, reason);
}

std::optional<std::string> CExtractProgressDialog::PrepareEntry(const ExtractEntry& entry, bool* stop) {
  *stop = false;
  m_madeFolders.clear();
  m_strAbsentTarget.clear();
  if (!m_bRunning || !WaitWhilePaused()) {
    *stop = true;
    return std::nullopt;
  }
  std::string name = NormalizeEntryName(entry.name);
  if (m_bSelectedOnly && !IsSelected(name)) {
    PassOver(entry.size);
    return std::nullopt;
  }
  // The one place that turns an entry name into a path: refuses "..", drops drive prefixes and
  // NULs; '\\' parts folders only where the format says so.
  std::optional<std::string> target =
      fs::EntryTargetPath(m_strTargetFolder, entry.name, NameSeparatorsOf(m_nArchiveType));
  if (!target && entry.isFolder && name.find("..") == std::string::npos) return std::nullopt;  // "." is the target itself
  if (!target) {
    MarkEntryFailed(entry.name, "unsafe name");
    PassOver(entry.size);
    return std::nullopt;
  }
  m_strStatus = fs::FileName(*target);
  if (m_pHost) m_pHost->SetStatus(m_strStatus);
  if (entry.isFolder) {
    if (!output::MakeFolder(Target(), *target)) MarkEntryFailed(entry.name, Target().Error());
    return std::nullopt;
  }
  // Ask about the path that will really be written, whatever the entry's size.
  bool exists = fs::Exists(*target);
  if (!exists) m_strAbsentTarget = *target;
  if (exists && !m_bOverwriteAll) {
    OverwriteQuestion q;
    q.targetPath = *target;
    q.entrySize = entry.size;
    q.dateText = FormatEntryDateText(entry.mtime);
    q.applyToAllIn = m_bOverwriteAll;
    m_bPrompting = 1;
    OverwriteAnswer a = m_pHost ? m_pHost->AskOverwrite(q) : OverwriteAnswer{};
    m_bPrompting = 0;
    if (a.cancelled || !m_bRunning) {
      RequestStop();
      *stop = true;
      return std::nullopt;
    }
    if (a.applyToAll) m_bOverwriteAll = true;
    if (!a.overwrite) {
      PassOver(entry.size);
      return std::nullopt;
    }
  }
  // Made now, so that an entry whose folder cannot be made fails before its data is read; a link
  // below the target on the way refuses the entry.
  if (Target().Open(fs::ParentFolder(*target), &m_madeFolders) < 0) {
    RemoveMadeFolders();
    MarkEntryFailed(entry.name, Target().Error());
    PassOver(entry.size);
    return std::nullopt;
  }
  return target;
}

void CExtractProgressDialog::RemoveMadeFolders() {
  Target().RemoveMade(m_madeFolders);
  m_madeFolders.clear();
}

bool CExtractProgressDialog::WriteEntry(const std::string& targetPath, const ExtractEntry& entry,
                                        const std::function<bool(io::ByteSink&)>& produce) {
  output::EntryFile out;
  // An existing folder of that name cannot be replaced by a file.
  bool ok = (targetPath == m_strAbsentTarget || !fs::IsFolder(targetPath)) && out.Open(Target(), targetPath, &m_madeFolders);
  if (!ok) {
    MarkEntryFailed(entry.name, out.Error().empty() ? "cannot create file" : out.Error());
  } else if (!produce(out) || !m_bRunning) {
    out.Abandon();
    if (m_bRunning) MarkEntryFailed(entry.name, out.Error().empty() ? "damaged data" : out.Error());
    ok = false;
  } else {
    out.SetModTime(entry.mtime);
    // A read-only entry keeps no write bits, whatever else it records.
    int mode = entry.mode;
    if (entry.readOnly) mode = (mode >= 0 ? mode : 0666) & ~0222;
    out.SetMode(mode);
    ok = out.Commit();
    if (!ok) MarkEntryFailed(entry.name, out.Error());
  }
  if (out.DiskFull()) m_bDiskFull = true;
  // Folders made only for this entry do not outlive its failure.
  if (!ok) RemoveMadeFolders();
  m_madeFolders.clear();
  if (!ok) return false;
  m_strLastTargetPath = targetPath;
  ++m_nEntriesWritten;
  return true;
}

void CExtractProgressDialog::EndDriver() {
  m_bDriverDone = 1;
  if (!m_bPaused && m_pHost) m_pHost->SetProgress(100);
  m_clock.Reset();
  m_nTotalBytes = 0;
  m_nDoneBytes = 0;
  m_nPercent = 0;
  m_arrSelectedNames.clear();
}

std::string CExtractProgressDialog::GetArchivePassword(const std::string& entryName) {
  if (!m_bPasswordAsked) {
    m_bPasswordAsked = true;
    m_bPrompting = 1;
    m_strPassword = m_pHost ? m_pHost->AskPassword(entryName) : std::string();
    m_bPrompting = 0;
  }
  return m_strPassword;
}
