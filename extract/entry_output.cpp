// The steps around the member run: names, selection, the written path, the policy, the counters.
#include <algorithm>

#include "common/date_text.h"
#include "extract/extract_dialog.h"
#include "formats/format_table.h"

using namespace kestrel;

std::string CExtractProgressDialog::NormalizeEntryName(const std::string& name, fs::NameSeparators separators) {
  // In POSIX formats '\\' is a character of the name: "a\\b" and "a/b" stay two names.
  if (separators == fs::NameSeparators::SlashOnly) return name.substr(std::min(name.find_first_not_of('/'), name.size()));
  std::string out = name;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out.substr(std::min(out.find_first_not_of('\\'), out.size()));
}

std::string CExtractProgressDialog::FormatEntryDateText(int64_t unixTime) {
  return FormatDateText(wintime::UnixToLocalSystemTime(unixTime), HourZero::AsZero);
}

namespace {

// Selections name the members of tar-family and cpio archives exactly: '\\' is a character there.
// Disc images go on taking '\\'-joined selections (only Rock Ridge names can hold a '\\').
fs::NameSeparators SelectionSeparators(int type) {
  if (formats::IsImageType(type)) return fs::NameSeparators::SlashAndBackslash;
  return NameSeparatorsOf(type);
}

}  // namespace

bool CExtractProgressDialog::IsSelected(const std::string& normalizedName) const {
  const fs::NameSeparators separators = SelectionSeparators(m_nArchiveType);
  for (const auto& sel : m_arrSelectedNames)
    if (NormalizeEntryName(sel, separators) == normalizedName) return true;
  return false;
}

void CExtractProgressDialog::BeginDriver() {
  // A stop pressed earlier stays in force; only a fresh run sets the flag.
  m_bDriverDone = 0;
  if (m_bSilent) m_bOverwriteAll = true;
  m_strLastTargetPath.clear();
  SetFramePolicy();
  m_frame.Begin(m_strTargetFolder);
}

void CExtractProgressDialog::SetFramePolicy() {
  output::MemberRunPolicy& policy = m_frame.policy;
  policy.askOverwrite = !m_bOverwriteAll;
  policy.wanted = nullptr;
  if (m_bSelectedOnly)
    policy.wanted = [this](const std::string& name) {
      return IsSelected(NormalizeEntryName(name, SelectionSeparators(m_nArchiveType)));
    };
  // '\\' parts folders only where the format says so.
  policy.targetPath = [separators = NameSeparatorsOf(m_nArchiveType), drives = DriveNamesOf(m_nArchiveType)](
                          const std::string& folder, std::string_view name) {
    return fs::EntryTargetPath(folder, name, separators, drives);
  };
  policy.dateText = &FormatEntryDateText;
  policy.makeFifo = &output::MakeFifo;
  policy.texts = output::BrowserRunTexts();
  m_frame.freeSpace = m_freeSpaceProbe;
}

void CExtractProgressDialog::SetTotalBytes(uint64_t total) {
  m_nDoneBytes = 0;
  m_nTotalBytes = total;
  m_nPercent = 0;
  if (m_pHost) m_pHost->SetProgress(0);
}

void CExtractProgressDialog::AddProgress(int64_t bytes) {
  const int percent = kestrel::ProgressMeter::Add(m_nDoneBytes, m_nTotalBytes, m_nPercent, uint64_t(bytes));
  if (percent >= 0 && m_pHost) m_pHost->SetProgress(percent);
}

void CExtractProgressDialog::MarkEntryFailed(const std::string& entryName, const std::string& reason) {
  ++m_nEntriesFailed;
  if (m_pHost) m_pHost->ReportSkipped(entryName, reason);
}

void CExtractProgressDialog::RunHost::SetStatus(const std::string& fileName) {
  if (dlg_.m_pHost) dlg_.m_pHost->SetStatus(fileName);
}

OverwriteAnswer CExtractProgressDialog::RunHost::AskOverwrite(const OverwriteQuestion& question) {
  return dlg_.m_pHost ? dlg_.m_pHost->AskOverwrite(question) : OverwriteAnswer{};
}

void CExtractProgressDialog::EndDriver() {
  m_frame.FinishFolders();  // a driver of its own that made folders through PrepareEntry
  m_bDriverDone = 1;
  if (!m_bPaused && m_pHost) m_pHost->SetProgress(100);
  m_clock.Reset();
  m_nTotalBytes = 0;
  m_nDoneBytes = 0;
  m_nPercent = 0;
  if (!m_bSelectionForEveryArchive) m_arrSelectedNames.clear();
}
