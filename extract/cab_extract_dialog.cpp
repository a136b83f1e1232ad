#include "extract/cab_extract_dialog.h"

#include <strings.h>

#include "common/wintime.h"
#include "platform/message.h"
#include "formats/cab_reader.h"

using namespace kestrel;

namespace {

intptr_t ExtractNotify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
  auto* dlg = static_cast<CCabExtractDialog*>(n->pv);
  switch (type) {
    case fdintCOPY_FILE: {
      std::optional<std::string> target = dlg->DecideOverwrite(n->psz1 ? n->psz1 : "", uint64_t(n->cb), n->date, n->time);
      if (!target) return 0;
      auto out = std::make_unique<fs::SafeOutputFile>();
      // Written beside the target and renamed when whole: a failed file never replaces an existing one.
      if (fs::IsFolder(*target) || !out->Open(*target)) {
        dlg->m_nCopyError = FDIERROR_TARGET_FILE;
        return -1;
      }
      intptr_t fd = out->Fd();
      dlg->m_pending[fd] = {std::move(out), *target};
      return fd;
    }
    case fdintCLOSE_FILE_INFO: {
      auto it = dlg->m_pending.find(n->hf);
      if (it == dlg->m_pending.end()) return 0;
      auto& pending = it->second;
      int64_t mtime = wintime::LocalSystemTimeToUnix(wintime::DosDateTimeToSystemTime(n->date, n->time));
      pending.out->SetModTimeOnCommit(mtime);
      bool ok = pending.out->Commit();
      if (ok && (n->attribs & 0x01)) fs::SetReadOnly(pending.name, true);
      if (ok) dlg->NoteEntryWritten(pending.name);
      dlg->m_pending.erase(it);
      if (!ok) {
        dlg->m_nCopyError = FDIERROR_TARGET_FILE;
        return -1;
      }
      return 1;
    }
    case fdintNEXT_CABINET:
      if (n->fdie != 0) {
        dlg->m_nCopyError = n->fdie;
        return -1;
      }
      dlg->m_szNextCabinet = n->psz1 ? n->psz1 : "";
      return 0;
    default:
      return 0;
  }
}

}  // namespace

CCabExtractDialog::CCabExtractDialog(IExtractHost* host) : CExtractProgressDialog(host) {}

CCabExtractDialog::~CCabExtractDialog() {
  RequestStop();
  JoinWorker();
  DestroyFDIContext();
}

bool CCabExtractDialog::CreateFDIContext() {
  m_nCopyError = 0;
  if (mh_FDIContext) return false;
  m_erf = ERF();
  mh_FDIContext = cab::CreateContext<GetCabReadTracker>(&m_erf);
  return mh_FDIContext != nullptr;
}

bool CCabExtractDialog::DestroyFDIContext() {
  if (!mh_FDIContext) return true;
  if (!FDIDestroy(mh_FDIContext)) return false;
  mh_FDIContext = nullptr;
  return true;
}

bool CCabExtractDialog::IsCabinet(const std::string& path) {
  m_nCopyError = 0;
  if (!mh_FDIContext) return false;
  GetCabReadTracker().Clear();
  GetCabReadTracker().SetTrackedPath(path);
  intptr_t hf = cab::FdiOpenCallback<GetCabReadTracker>(path.c_str(), 0, 0);
  if (hf < 0) return false;
  FDICABINETINFO info;
  bool ok = FDIIsCabinet(mh_FDIContext, hf, &info);
  if (ok) m_nFileCount = info.cFiles;
  cab::FdiCloseCallback<GetCabReadTracker>(hf);
  return ok;
}

bool CCabExtractDialog::CopyCabinetFiles(const std::string& path, const std::string& targetFolder, int) {
  m_nCopyError = 0;
  if (!mh_FDIContext || path.empty() || !m_bRunning || !WaitWhilePaused()) return false;
  GetCabReadTracker().Clear();
  GetCabReadTracker().SetTrackedPath(path);
  (void)targetFolder;
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  m_szNextCabinet = name;
  for (int guard = 0; guard < 1000; ++guard) {
    bool ok = FDICopy(mh_FDIContext, name.c_str(), folder.c_str(), 0, ExtractNotify, nullptr, this);
    m_pending.clear();  // anything still open was not completed: its temporary file goes
    if (!ok) return false;
    if (strcasecmp(m_szNextCabinet.c_str(), name.c_str()) == 0) return true;
    name = m_szNextCabinet;
  }
  return false;
}

int CCabExtractDialog::GetErrorText(const char** text, int* type) const {
  int code = m_nCopyError ? m_nCopyError : m_erf.erfOper;
  if (text) *text = cab::ErrorText(code);
  if (!m_erf.fError && !m_nCopyError) return 0;
  if (type) *type = m_erf.erfType;
  return code;
}

std::optional<std::string> CCabExtractDialog::DecideOverwrite(const std::string& storedName, uint64_t size,
                                                              uint16_t date, uint16_t time) {
  ++m_nFileCounter;
  AddProgress(1);
  ExtractEntry entry;
  entry.name = cab::EntryName(storedName.c_str(), 0);
  entry.size = size;
  entry.mtime = wintime::LocalSystemTimeToUnix(wintime::DosDateTimeToSystemTime(date, time));
  bool stop = false;
  // Selection, the ".." refusal, pause and stop, the question for an existing file, and the
  // folders: all decided before anything is created.
  std::optional<std::string> target = PrepareEntry(entry, &stop);
  if (stop) RequestStop();
  return target;
}

void CCabExtractDialog::ExtractOneCabinet() {
  BeginDriver();
  // Free space against what the files need, counted from the cabinet's (or set's) own listing.
  CFdiLister lister;
  uint64_t needed = 0;
  if (lister.CreateFDIContext() && lister.ListFiles(m_strArchivePath, "", 0))
    for (const auto& e : lister.Entries()) needed += e.size;
  uint64_t bytesTotal = needed;
  SetTotalBytes(bytesTotal);
  if (!CheckFreeSpace()) return;
  if (!CreateFDIContext()) {
    MarkArchiveFailed();
    return;
  }
  m_nFileCounter = 0;
  m_nFileCount = 0;
  IsCabinet(m_strArchivePath);
  // Progress counts files.
  SetTotalBytes(uint64_t(lister.Entries().size()));
  if (!CopyCabinetFiles(m_strArchivePath, m_strTargetFolder, 0) && m_bRunning) {
    MarkArchiveFailed();
    if (m_nCopyError == FDIERROR_TARGET_FILE)
      Message("파일을 쓸 수 없습니다.", kErrorCaption, MB_ICONERROR);
    else
      Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  }
  DestroyFDIContext();
  EndDriver();
}

void CCabExtractDialog::ExtractThreadProc() {
  if (!m_bSilent && Host()) Host()->ShowDialog();
  for (size_t i = 0; i < m_arrArchiveNames.size(); ++i) {
    if (!WaitWhilePaused()) break;
    m_strArchiveName = m_arrArchiveNames[i];
    m_strArchivePath = i < m_arrArchivePaths.size() ? m_arrArchivePaths[i] : m_strArchiveName;
    m_strTargetFolder = i < m_arrTargetFolders.size() ? m_arrTargetFolders[i] : std::string();
    m_nArchiveType = kTypeCab;
    BeginArchive();
    ExtractOneCabinet();
    if (!m_bRunning) break;
  }
  EndOfRun();
}
