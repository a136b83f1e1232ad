#include "extract/cab_extract_dialog.h"

#include "formats/cab_reader.h"

CCabExtractDialog::CCabExtractDialog(IExtractHost* host) : CExtractProgressDialog(host) {}

CCabExtractDialog::~CCabExtractDialog() {
  RequestStop();
  JoinWorker();
}

void CCabExtractDialog::ExtractOneCabinet() { ExtractWithReader(*kestrel::formats::MakeCabReader()); }

void CCabExtractDialog::ExtractThreadProc() {
  if (!m_bSilent && Host()) Host()->ShowDialog();
  for (size_t i = 0; i < m_arrArchiveNames.size(); ++i) {
    // A pause between cabinets holds the run.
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
