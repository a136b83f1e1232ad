// The shell verbs (modes 2 to 9) and the compression run they share with the new-archive and
// add commands.
#include <QCoreApplication>
#include <unistd.h>

#include <cstdio>

#include "browser/compress_options_dialog.h"
#include "browser/extract_options_dialog.h"
#include "browser/main_frame.h"
#include "common/strings.h"
#include "create/archive_names.h"
#include "create/compress_dialog.h"
#include "create/source_paths.h"
#include "create/write_workers.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "widgets/compress_progress_window.h"

using namespace kestrel;

namespace {

constexpr const char* kJobFileFailedText = "kest7z 작업 파일을 쓸 수 없어 7z 압축을 시작하지 못했습니다.";

}  // namespace

// The mode is passed on because the runs differ inside. Each mode from 2 to 9 ends in
// m_endProcess(0); another mode does nothing and does not call it.
void CMainFrame::RunShellAction() {
  switch (m_nShellMode) {
    case 2:
    case 3:
      RunShellExtract(m_nShellMode);
      break;
    case 4:
      RunShellSend();
      break;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      RunShellCompress(m_nShellMode);
      break;
    default:
      break;
  }
}

// All archives share one target: the parent of the first path that exists and is not a folder. If
// no path qualifies, the target stays empty.
void CMainFrame::RunShellExtract(int mode) {
  CExtractOptionsDialog dlg(this);
  std::string target;
  for (const std::string& p : m_arrCommandFiles)
    if (fs::Exists(p) && !fs::IsFolder(p)) {
      target = fs::ParentFolder(p);
      break;
    }
  // names, paths and targets are parallel lists: the same index means the same archive in each, so
  // they grow together. Missing paths and folders are listed too.
  for (const std::string& p : m_arrCommandFiles) {
    dlg.m_request.names.push_back(BaseName(p));
    dlg.m_request.paths.push_back(p);
    dlg.m_request.targets.push_back(target);
  }
  dlg.m_request.selectedOnly = false;
  dlg.m_request.mainWindowMode = false;
  dlg.m_nShowMode = mode;
  // Each archive's run decides its own code page; nothing of an earlier open carries over.
  dlg.m_nCodePage = cp::AnsiCodePage();
  dlg.DoModal();
  m_endProcess(0);
}

void CMainFrame::RunShellSend() { m_endProcess(0); }

// Modes 6, 7 and 9 build a zip without asking, with its path derived from the first source; 5 and
// 8 go through the options dialog. The writer facts of the type then choose the route: image,
// handover to kest7z or the ordinary run. Each way out calls m_endProcess(0), also after a cancel.
void CMainFrame::RunShellCompress(int mode) {
  m_arrSourceFiles.clear();
  if (m_arrCommandFiles.empty()) {
    m_endProcess(0);
    return;
  }
  CompressJob job;
  bool deleteSources = false;
  // This refers into m_arrCommandFiles, so that list must not change while the method runs.
  const std::string& first = m_arrCommandFiles.front();
  if (mode == 6 || mode == 7 || mode == 9) {
    job.archivePath = mode == 9 ? create::SendAllZipPath(first) : create::DirectZipPath(first);
    job.baseFolder = fs::ParentFolder(first);
    job.type = kTypeZip;
    job.keepFolders = true;
  } else if (!RunCompressOptions(&job, &deleteSources)) {
    m_endProcess(0);
    return;
  }

  // The writer gets the sources in reverse command-line order; an image takes them in order,
  // at its root.
  std::vector<std::string> reversed(m_arrCommandFiles.rbegin(), m_arrCommandFiles.rend());
  const create::WriterFacts* facts = create::WriterFactsFor(job.type);
  if (facts && facts->image) {
    job.sources = m_arrCommandFiles;
    job.baseFolder = fs::ParentFolder(first);
    RunCompression(job);
  } else if (facts && facts->viaKest7z) {
    // The handover's result is not needed: a failed job file has already been reported, and
    // deleteSources is false on this route.
    m_arrSourceFiles = create::CollectSourceFiles(reversed);
    HandCompressionTo7z(handoff::CompressJobKind::ShellCompress, job.password, job.archivePath, job.baseFolder,
                        m_arrSourceFiles);
  } else {
    job.sources = reversed;
    CompressOutcome outcome = RunCompression(job);
    // The run's own list of deletable paths is used, not job.sources. Direct zip modes keep their
    // sources, since only the dialog can set deleteSources.
    if (deleteSources) DeleteSourceItems(outcome.deletable);
  }
  m_arrSourceFiles.clear();
  m_endProcess(0);
}

// Returns false with the job untouched when the user cancels or the type text is not recognised;
// the caller then ends without compressing.
bool CMainFrame::RunCompressOptions(CompressJob* job, bool* deleteSources) {
  // The main window stays hidden: the dialog stands on its own.
  CCompressOptionsDialog dlg(nullptr);
  std::string proposal = create::ProposedArchivePath(m_arrCommandFiles);
  dlg.m_strArchivePath = proposal;
  // Without a proposal the first path's parent is used, so the command list must not be empty
  // here.
  dlg.m_strFolder = fs::ParentFolder(proposal.empty() ? m_arrCommandFiles.front() : proposal);
  dlg.DoModal();
  if (dlg.m_bCancelled) return false;
  m_nNewArchiveType = create::ArchiveTypeFromText(dlg.m_strArchiveType);
  if (m_nNewArchiveType == 0) {
    ShowMessage("Please enter right archive file name", "error", MB_ICONEXCLAMATION);
    return false;
  }
  // The name is fitted to the type first, because the job takes its archive path from this field.
  dlg.m_strArchivePath = create::NameForType(dlg.m_strArchivePath, m_nNewArchiveType);
  job->type = m_nNewArchiveType;
  job->newArchive = true;
  job->archivePath = dlg.m_strArchivePath;
  job->baseFolder = dlg.m_strFolder;
  job->keepFolders = dlg.m_bIncludeSubfolders != 0;
  job->password = dlg.m_strPassword;
  job->level = create::LevelFromText(dlg.m_strLevel);
  // A 7z job and an image never delete their sources.
  const create::WriterFacts* facts = create::WriterFactsFor(m_nNewArchiveType);
  *deleteSources = dlg.m_bDeleteSources && facts && !facts->viaKest7z && !facts->image;
  return true;
}

// Settings go into the window's engine before DoModal, and results are read from it afterwards.
// The engine belongs to win, so the outcome takes what the caller needs before win is destroyed.
// The archive path comes back from the engine, not from the job.
CMainFrame::CompressOutcome CMainFrame::RunCompression(const CompressJob& job) {
  CCompressProgressWindow win(job.mainWindowMode ? this : nullptr);
  if (job.mainWindowMode) CCompressProgressWindow::SetMainWindow(this);
  CCompressProgressDialog& e = win.Engine();
  e.m_nArchiveType = job.type;
  e.m_bNewArchive = job.newArchive;
  e.m_bMainWindowMode = job.mainWindowMode;
  e.m_strArchivePath = job.archivePath;
  e.m_strBaseFolder = job.baseFolder;
  // An image puts the chosen items at its root with everything below them.
  const create::WriterFacts* facts = create::WriterFactsFor(job.type);
  e.m_nPathMode = job.keepFolders || (facts && facts->image) ? create::kFullPaths : create::kBareNames;
  e.m_strPassword = job.password;
  e.m_level = job.level;
  e.m_arrSources = job.sources;
  win.DoModal();
  CompressOutcome outcome;
  outcome.cancelled = e.m_bCancelled != 0;
  outcome.done = e.Result() == WriteResult::Done;
  outcome.archivePath = e.m_strArchivePath;
  outcome.deletable = e.SourcesSafeToDelete();
  return outcome;
}

// Returns true only when the job file was written and m_startKest7z reported success. A declined
// question, a failed write or an unset start function gives false. The file is written before the
// start so that it is there for kest7z.
bool CMainFrame::HandCompressionTo7z(handoff::CompressJobKind kind, const std::string& password,
                                     const std::string& archivePath, const std::string& baseFolder,
                                     const std::vector<std::string>& files) {
  // kest7z adds what it is handed: an open add beside encrypted members is asked here, as the
  // compression run asks it for the other types, and a no starts nothing.
  if (kind == handoff::CompressJobKind::AddFiles && password.empty() &&
      !create::PlainAddAccepted(archivePath, [](const std::string& text, const std::string& caption, unsigned flags) {
        return ShowMessage(text, caption, flags);
      }))
    return false;
  if (!handoff::WriteCompressJob(kind, password, archivePath, baseFolder, files)) {
    ShowMessage(kJobFileFailedText, kErrorCaption, MB_ICONHAND);
    return false;
  }
  return m_startKest7z ? m_startKest7z() : false;
}

// unlink removes files and links but not folders, so a folder in the list stays. A path that
// cannot be removed is passed over silently.
void CMainFrame::DeleteSourceItems(const std::vector<std::string>& deletable) {
  for (const std::string& path : deletable) ::unlink(path.c_str());
}
