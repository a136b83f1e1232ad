#include "extract/cab_extract_dialog.h"

#include <fcntl.h>
#include <strings.h>

#include <chrono>

#include "common/date_text.h"
#include "common/wintime.h"
#include "extract/driver_messages.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "readers/fdi_lister.h"

using namespace kestrel;

CCabExtractDialog::CCabExtractDialog(IExtractHost* host) : m_pHost(host) {
  m_freeSpaceProbe = [](const std::string& folder) { return fs::FreeSpace(folder); };
}

CCabExtractDialog::~CCabExtractDialog() {
  // The worker may be inside the library: it ends first, then the library is released.
  RequestStop();
  JoinWorker();
  DestroyFDIContext();
}

void CCabExtractDialog::StartWorker() {
  m_bRunning = 1;
  m_bPaused = 0;
  m_bWorkerActive = true;
  m_worker = std::thread([this] { CabExtractThreadProc(); });
}

void CCabExtractDialog::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

void CCabExtractDialog::RunToEnd() {
  m_bRunning = 1;
  m_bPaused = 0;
  m_bWorkerActive = true;
  CabExtractThreadProc();
}

void CCabExtractDialog::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_bRunning = 0;
  }
  m_waitCv.notify_all();
}

void CCabExtractDialog::OnPauseResume() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_bPaused = m_bPaused ? 0 : 1;
  }
  m_waitCv.notify_all();
}

bool CCabExtractDialog::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  while (m_bPaused && m_bRunning) m_waitCv.wait_for(lock, std::chrono::seconds(1));
  return m_bRunning != 0;
}

bool CCabExtractDialog::OnOK() {
  if (m_bWorkerActive) return false;
  m_bClosed = true;
  return true;
}

bool CCabExtractDialog::OnCancel() { return OnOK(); }

void CCabExtractDialog::TickClock() {
  if (!m_bRunning || m_bPaused || m_bPrompting) return;
  m_clock.Tick(uint64_t(m_nCabFilesDone.load()), uint64_t(m_nCabFilesTotal.load()));
}

int CCabExtractDialog::Message(const std::string& text, const std::string& caption, unsigned flags) {
  if (m_pHost) return m_pHost->ShowMessage(text, caption, flags);
  return ShowMessage(text, caption, flags);
}

std::string CCabExtractDialog::StripLeadingBackslashes(std::string name) {
  size_t n = 0;
  while (n < name.size() && name[n] == '\\') ++n;
  return name.substr(n);
}

void CCabExtractDialog::CabExtractThreadProc() {
  for (size_t i = size_t(m_nCabinetIndex.load()); i < m_arrArchiveNames.size(); ++i) {
    m_nCabinetIndex = int(i);
    if (!m_bRunning || !WaitWhilePaused()) break;
    m_strArchiveName = m_arrArchiveNames[i];
    m_strArchivePath = i < m_arrArchivePaths.size() ? m_arrArchivePaths[i] : m_strArchiveName;
    m_strTargetFolder = i < m_arrTargetFolders.size() ? m_arrTargetFolders[i] : std::string();
    ExtractOneCabinet();
    DestroyFDIContext();
  }
  m_bRunning = 0;
  m_bDone = 1;
  if (m_pHost) {
    if (!m_bPaused && m_bOpenFolder && !m_strTargetFolder.empty()) m_pHost->OpenFolder(m_strTargetFolder);
    m_pHost->RunEnded();
  }
  m_bWorkerActive = false;
}

void CCabExtractDialog::ExtractOneCabinet() {
  m_bDone = 0;
  m_nFileCounter = 0;
  if (!CreateFDIContext()) {
    m_bFailed = true;  // no library: the cabinet is passed over
    m_bDone = 1;
    return;
  }
  fdi::FDICABINETINFO info;
  if (IsCabinet(m_strArchivePath, &info)) {
    m_nCabFilesTotal = m_nFileCount.load();
    if (m_pHost) m_pHost->SetProgress(0);
    // Room for what will be written, not for the compressed cabinet.
    std::optional<uint64_t> free = m_freeSpaceProbe ? m_freeSpaceProbe(m_strTargetFolder) : std::nullopt;
    if (free && *free < info.cbFilesTotal) {
      Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
      m_bFailed = true;
      m_bDone = 1;
      return;
    }
  }
  if (!CopyCabinetFiles(m_strArchivePath, m_strTargetFolder, 0)) {
    m_bFailed = true;
    int code = m_nCopyError ? m_nCopyError : m_erf.erfOper;
    if (code == fdi::FDIERROR_TARGET_FILE)
      Message(kWriteFailedText, kErrorCaption, MB_ICONERROR);
    else
      Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  }
  m_outputs.clear();  // a file the copy did not finish is never left behind
  if (!m_bPaused && m_pHost) m_pHost->SetProgress(100);
  m_clock.Reset();
  m_nCabFilesDone = 0;
  m_nCabFilesTotal = 0;
  m_bDone = 1;
  m_arrSelectedNames.clear();
}

std::optional<std::string> CCabExtractDialog::DecideOverwrite(const CabCopyFileInfo& info) {
  int counter = ++m_nFileCounter;
  m_nCabFilesDone = counter;
  if (m_pHost && m_nFileCount > 0) m_pHost->SetProgress(std::min(100, counter * 100 / m_nFileCount));

  std::string name = info.storedName;
  for (char& c : name)
    if (c == '/') c = '\\';
  name = StripLeadingBackslashes(name);
  if (m_bSelectedOnly) {
    bool selected = false;
    for (std::string sel : m_arrSelectedNames) {
      for (char& c : sel)
        if (c == '/') c = '\\';
      if (StripLeadingBackslashes(sel) == name) selected = true;
    }
    if (!selected) return std::nullopt;
  }
  // Tested before anything is created: names that leave the target are refused.
  std::optional<std::string> target = fs::EntryTargetPath(m_strTargetFolder, info.storedName);
  if (!target) {
    m_bFailed = true;
    if (m_pHost) m_pHost->ReportSkipped(info.storedName, "unsafe name");
    return std::nullopt;
  }
  m_strStatus = fs::FileName(*target);
  if (m_pHost) m_pHost->SetStatus(m_strStatus);
  if (!m_bRunning || !WaitWhilePaused()) return std::nullopt;

  if (fs::Exists(*target) && !m_bOverwriteAll) {
    OverwriteQuestion q;
    q.targetPath = *target;
    q.entrySize = uint64_t(info.size);
    q.dateText = FormatDateText(wintime::DosDateTimeToSystemTime(info.date, info.time), HourZero::AsZero);
    q.applyToAllIn = m_bOverwriteAll;
    m_bPrompting = 1;
    OverwriteAnswer a = m_pHost ? m_pHost->AskOverwrite(q) : OverwriteAnswer{};
    m_bPrompting = 0;
    if (a.cancelled || !m_bRunning) {
      RequestStop();
      return std::nullopt;
    }
    if (a.applyToAll) m_bOverwriteAll = true;
    if (!a.overwrite) return std::nullopt;
  }
  if (!fs::CreateFolders(fs::ParentFolder(*target))) {
    m_bFailed = true;
    if (m_pHost) m_pHost->ReportSkipped(info.storedName, "cannot create folder");
    return std::nullopt;
  }
  return target;
}

bool CCabExtractDialog::CreateFDIContext() {
  m_nCopyError = 0;
  if (mh_FDIContext) return false;
  if (!m_pLibrary) m_pLibrary = fdi::LoadCabinetLibrary();
  if (!m_pLibrary) {
    m_erf.fError = true;
    m_erf.erfOper = kErrCabinetLibraryMissing;
    return false;
  }
  fdi::FdiCallbacks cb = TrackedCallbacks(m_tracker);
  fdi::FdiCallbacks base = cb;
  // Outputs are safe output files: written beside the target, renamed when complete.
  cb.write = [this, base](intptr_t hf, const void* data, int64_t size) -> int64_t {
    auto it = m_outputs.find(hf);
    if (it == m_outputs.end()) return base.write(hf, data, size);
    return it->second->Write(data, size_t(size)) ? size : -1;
  };
  mh_FDIContext = m_pLibrary->Create(std::move(cb), 1, &m_erf);
  return mh_FDIContext != nullptr;
}

bool CCabExtractDialog::DestroyFDIContext() {
  if (!mh_FDIContext) return true;
  if (!m_pLibrary->Destroy(mh_FDIContext)) return false;
  mh_FDIContext = nullptr;
  return true;
}

bool CCabExtractDialog::IsCabinet(const std::string& path, fdi::FDICABINETINFO* info) {
  m_nCopyError = 0;
  if (!mh_FDIContext) return false;
  m_tracker.Clear();
  m_tracker.SetTrackedPath(path);
  fdi::FdiCallbacks cb = TrackedCallbacks(m_tracker);
  intptr_t fd = cb.open(path, O_RDONLY, 0);
  if (fd == -1) return false;
  fdi::FDICABINETINFO own;
  if (!info) info = &own;
  bool ok = m_pLibrary->IsCabinet(mh_FDIContext, fd, info);
  if (ok) m_nFileCount = info->cFiles;
  cb.close(fd);
  return ok;
}

intptr_t CCabExtractDialog::Notify(fdi::FDINOTIFICATIONTYPE type, fdi::FDINOTIFICATION& n) {
  switch (type) {
    case fdi::fdintCOPY_FILE: {
      CabCopyFileInfo info;
      info.storedName = (n.attribs & 0x80) ? n.psz1 : cp::LegacyToUtf8(n.psz1, cp::AnsiCodePage());
      info.size = n.cb;
      info.date = n.date;
      info.time = n.time;
      info.attribs = n.attribs;
      std::optional<std::string> target = DecideOverwrite(info);
      if (!target) return 0;
      auto out = std::make_unique<fs::SafeOutputFile>();
      if (fs::IsFolder(*target) || !out->Open(*target)) {
        m_nCopyError = fdi::FDIERROR_TARGET_FILE;
        return -1;
      }
      intptr_t fd = out->Fd();
      m_outputs[fd] = std::move(out);
      return fd;
    }
    case fdi::fdintCLOSE_FILE_INFO: {
      auto it = m_outputs.find(n.hf);
      if (it == m_outputs.end()) return 0;
      std::unique_ptr<fs::SafeOutputFile> out = std::move(it->second);
      m_outputs.erase(it);
      out->SetModTimeOnCommit(wintime::LocalSystemTimeToUnix(wintime::DosDateTimeToSystemTime(n.date, n.time)));
      if (!out->Commit()) {
        m_nCopyError = fdi::FDIERROR_TARGET_FILE;
        return 0;
      }
      // Of the attributes only read-only means something here.
      if (n.attribs & 0x01) fs::SetReadOnly(out->FinalPath(), true);
      m_strLastTarget = out->FinalPath();
      ++m_nFilesWritten;
      return 1;
    }
    case fdi::fdintNEXT_CABINET:
      if (n.fdie != 0) {
        m_nCopyError = n.fdie;
        return -1;
      }
      m_strNextCabinet = n.psz1;
      return 0;
    default:
      return 0;
  }
}

bool CCabExtractDialog::CopyCabinetFiles(const std::string& cabinetPath, const std::string& destFolder, int userValue) {
  m_nCopyError = 0;
  if (!mh_FDIContext || cabinetPath.empty() || !m_bRunning || !WaitWhilePaused()) return false;
  m_tracker.Clear();
  m_tracker.SetTrackedPath(cabinetPath);
  m_strDestFolder = destFolder;
  size_t slash = cabinetPath.find_last_of('/');
  std::string name = slash == std::string::npos ? cabinetPath : cabinetPath.substr(slash + 1);
  std::string folder = slash == std::string::npos ? std::string() : cabinetPath.substr(0, slash + 1);
  m_strNextCabinet = name;
  auto notify = [this](fdi::FDINOTIFICATIONTYPE t, fdi::FDINOTIFICATION& n) { return Notify(t, n); };
  for (int guard = 0; guard < 65536; ++guard) {
    if (!m_pLibrary->Copy(mh_FDIContext, name, folder, 0, notify, nullptr, this)) return false;
    if (strcasecmp(m_strNextCabinet.c_str(), name.c_str()) == 0) return true;
    name = m_strNextCabinet;
  }
  return false;
}

int CCabExtractDialog::GetErrorText(const char** text, int* type) {
  if (m_nCopyError) m_erf.erfOper = m_nCopyError;
  int code = m_erf.erfOper;
  if (text) *text = FdiErrorText(code);
  if (!m_erf.fError) return 0;
  if (type) *type = m_erf.erfType;
  return code;
}
