#include "extract/extract_dialog.h"

#include "common/strings.h"
#include "formats/format_table.h"
#include "platform/message.h"

CExtractProgressDialog::CExtractProgressDialog(IExtractHost* host) : m_pHost(host) {
  m_freeSpaceProbe = [](const std::string& folder) { return kestrel::fs::FreeSpace(folder); };
}

CExtractProgressDialog::~CExtractProgressDialog() {
  RequestStop();
  JoinWorker();
}

void CExtractProgressDialog::StartWorker() {
  m_run.Start();
  m_bWorkerDone = false;
  m_worker = std::thread([this] { ExtractThreadProc(); });
}

void CExtractProgressDialog::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

void CExtractProgressDialog::RequestStop() { m_run.RequestStop(); }

void CExtractProgressDialog::SetPaused(bool paused) { m_run.SetPaused(paused); }

void CExtractProgressDialog::TickClock() { m_run.Tick(m_nDoneBytes, m_nTotalBytes); }

void CExtractProgressDialog::RunToEnd() {
  m_run.Start();
  m_bWorkerDone = false;
  ExtractThreadProc();
}

bool CExtractProgressDialog::WaitWhilePaused() { return m_run.WaitWhilePaused(); }

int CExtractProgressDialog::Message(const std::string& text, const std::string& caption, unsigned flags) {
  if (m_pHost) return m_pHost->ShowMessage(text, caption, flags);
  return kestrel::ShowMessage(text, caption, flags);
}

void CExtractProgressDialog::ExtractThreadProc() {
  if (!m_bSilent && m_pHost) m_pHost->ShowDialog();
  for (size_t i = 0; i < m_arrArchiveNames.size(); ++i) {
    // A pause between archives holds the run; only a stop ends it.
    if (!WaitWhilePaused()) break;
    const std::string& name = m_arrArchiveNames[i];
    std::string path = i < m_arrArchivePaths.size() ? m_arrArchivePaths[i] : name;
    // Typed once, by the caller when it decided the route; else here: a name without a known
    // extension is settled by content.
    m_nArchiveType = i < m_arrArchiveTypes.size() ? m_arrArchiveTypes[i]
                                                  : kestrel::DecideArchiveType(name, path, kestrel::TypeRules::Extraction);
    m_strArchiveName = name;
    m_strArchivePath = path;
    m_strTargetFolder = i < m_arrTargetFolders.size() ? m_arrTargetFolders[i] : std::string();
    BeginArchive();
    if (m_nArchiveType == kTypeNone) {
      RefuseArchive();
      continue;  // the run goes on with the next archive
    }
    bool ran = false;
    for (auto& [type, testDriver] : m_testDrivers)
      if (type == m_nArchiveType) {
        testDriver(*this);
        ran = true;
        break;
      }
    const kestrel::formats::FormatRow* row = kestrel::formats::FormatFor(m_nArchiveType);
    if (!ran && !row) {
      // A type this run cannot extract is a failure the user hears about, never a silent skip.
      RefuseArchive();
      continue;
    }
    if (!ran) RunDriver();
    if (!m_bRunning) break;
  }
  EndOfRun();
}

void CExtractProgressDialog::RefuseArchive() {
  m_bArchiveFailed = true;
  Message(kestrel::kUnsupportedFormatText, kestrel::kErrorCaption, kestrel::MB_ICONERROR);
  // The clock ran while the message was open: it must not run on into the next archive.
  EndDriver();
}

void CExtractProgressDialog::SetDriverForTest(int type, std::function<int(CExtractProgressDialog&)> driver) {
  m_testDrivers.emplace_back(type, std::move(driver));
}

void CExtractProgressDialog::EndOfRun() {
  bool stopped = !m_bRunning;
  m_bRunning = 0;
  m_bDriverDone = 1;
  if (m_pHost) {
    if (m_bSilent) {
      if (!m_strLastTargetPath.empty() && !stopped) m_pHost->OpenFile(m_strLastTargetPath);
    } else if (m_bOpenFolder && !stopped && !m_strTargetFolder.empty()) {
      m_pHost->OpenFolder(m_strTargetFolder);
    }
  }
  m_bWorkerDone = true;
  if (m_pHost) m_pHost->RunEnded();
}
