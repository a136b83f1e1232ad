/*
 * Extracts a list of archives, on a worker thread or on the caller's own. StartWorker and RunToEnd
 * both lead into ExtractThreadProc, which settles path, name, target folder and type for each
 * archive, gets a reader from m_source and hands it to ExtractWithReader or, lacking one, to
 * RefuseArchive. Pause and stop go through m_run, and EndOfRun closes the run and tells the host.
 */
#include "extract/extract_dialog.h"

#include <algorithm>

#include "common/strings.h"
#include "formats/format_table.h"
#include "platform/message.h"

CExtractProgressDialog::CExtractProgressDialog(IExtractHost* host) : m_pHost(host) {
  m_freeSpaceProbe = [](const std::string& folder) { return kestrel::fs::FreeSpace(folder); };
}

CExtractProgressDialog::~CExtractProgressDialog() {
  // The stop has to come before the join, which would otherwise wait for the rest of the list.
  RequestStop();
  JoinWorker();
}

void CExtractProgressDialog::StartWorker() {
  m_run.Start();
  // Cleared before the thread exists, so a very short run cannot have its finished mark
  // overwritten. An earlier worker must be joined first: assigning to a joinable std::thread
  // terminates the program.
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

int CExtractProgressDialog::Message(const std::string& text, const std::string& caption, unsigned flags) {
  if (m_pHost) return m_pHost->ShowMessage(text, caption, flags);
  return kestrel::ShowMessage(text, caption, flags);
}

namespace {

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

ExtractReaderSource ExtractReaderSource::FormatTable() {
  ExtractReaderSource source;
  source.typeOf = [](const std::string& name, const std::string& path) {
    return kestrel::DecideArchiveType(name, path, kestrel::TypeRules::Extraction);
  };
  source.make = [](int type) -> std::unique_ptr<kestrel::formats::ArchiveReader> {
    const kestrel::formats::FormatRow* row = kestrel::formats::FormatFor(type);
    return row ? row->makeReader() : nullptr;
  };
  return source;
}

// The reader ignores the type it is asked for, so even a type preset by the caller gets this one.
ExtractReaderSource ExtractReaderSource::Fixed(int type,
                                               std::function<std::unique_ptr<kestrel::formats::ArchiveReader>()> make) {
  ExtractReaderSource source;
  source.typeOf = [type](const std::string&, const std::string&) { return type; };
  source.make = [make = std::move(make)](int) { return make(); };
  return source;
}

void CExtractProgressDialog::ExtractThreadProc() {
  if (!m_bSilent && m_pHost) m_pHost->ShowDialog();
  // The longer list sets the count and the shorter is filled from it: with one name and three
  // paths, the second and third names are cut from their paths.
  const size_t count = std::max(m_arrArchiveNames.size(), m_arrArchivePaths.size());
  for (size_t i = 0; i < count; ++i) {
    // A pause between archives holds the run; only a stop ends it.
    if (!m_run.WaitWhilePaused()) break;
    m_strArchivePath = i < m_arrArchivePaths.size() ? m_arrArchivePaths[i] : m_arrArchiveNames[i];
    m_strArchiveName = i < m_arrArchiveNames.size() ? m_arrArchiveNames[i] : FileNameOf(m_strArchivePath);
    m_strTargetFolder = i < m_arrTargetFolders.size() ? m_arrTargetFolders[i] : std::string();
    // Typed once: by the caller when it decided the route, else here, anew for every archive and
    // never by the one before.
    m_nArchiveType = i < m_arrArchiveTypes.size() ? m_arrArchiveTypes[i] : m_source.typeOf(m_strArchiveName, m_strArchivePath);
    ++m_nArchivesAttempted;
    std::unique_ptr<kestrel::formats::ArchiveReader> reader;
    if (m_nArchiveType != kTypeNone && !(m_bTargetRequired && m_strTargetFolder.empty()))
      reader = m_source.make(m_nArchiveType);
    if (reader)
      ExtractWithReader(*reader);
    else
      RefuseArchive();  // a failure the user hears about, never a silent skip; the run goes on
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

void CExtractProgressDialog::EndOfRun() {
  // Read before the flag is cleared below, or every run would count as stopped.
  bool stopped = !m_bRunning;
  m_bRunning = 0;
  m_bDriverDone = 1;
  if (m_pHost) {
    if (m_bSilent) {
      if (!m_strLastTargetPath.empty() && !stopped) m_pHost->OpenFile(m_strLastTargetPath);
    } else if (m_bOpenFolder && !stopped && !m_strTargetFolder.empty()) {
      // The folder is the one of the last archive reached, so a run with several targets opens
      // just that one.
      m_pHost->OpenFolder(m_strTargetFolder);
    }
  }
  // Set before RunEnded, so a host that looks at it from that call finds the run finished.
  m_bWorkerDone = true;
  if (m_pHost) m_pHost->RunEnded();
}
