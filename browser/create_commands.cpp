// The new-archive and add commands, and the options step of the shell compress verbs.
#include <unistd.h>

#include "browser/compress_options_dialog.h"
#include "browser/kestrel_doc.h"
#include "browser/main_frame.h"
#include "browser/new_archive_dialog.h"
#include "create/archive_names.h"
#include "create/write_workers.h"
#include "formats/format_table.h"
#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

// A main-window run of the new-archive or add command, as its dialog answered.
template <class Dialog>
CMainFrame::CompressJob MainWindowJob(const Dialog& dlg, int type, bool newArchive, const std::string& archive,
                                      const std::string& password, const std::vector<std::string>& sources) {
  // Password and sources come as arguments, not from the dialog, because the add command may blank
  // the one and reverses the other.
  CMainFrame::CompressJob job;
  job.type = type;
  job.newArchive = newArchive;
  job.mainWindowMode = true;
  job.archivePath = archive;
  job.baseFolder = dlg.m_strFolder;
  job.keepFolders = dlg.m_bIncludeSubfolders != 0;
  job.password = password;
  job.level = create::LevelFromText(dlg.m_strLevel);
  job.sources = sources;
  return job;
}

}  // namespace

// m_arrSourceFiles holds the collected list only for the length of the hand-over and is cleared
// whether or not that succeeds. The job is watched only after a successful hand-over.
void CMainFrame::CompressThroughKest7z(handoff::CompressJobKind kind, const std::string& password,
                                       const std::string& archivePath, const std::string& baseFolder,
                                       const std::vector<std::string>& chosen) {
  m_arrSourceFiles = create::CollectSourceFiles(chosen);
  if (HandCompressionTo7z(kind, password, archivePath, baseFolder, m_arrSourceFiles))
    WatchKest7zJob({archivePath, kind == handoff::CompressJobKind::NewArchive});
  m_arrSourceFiles.clear();
}

void CMainFrame::OnNewArchive() {
  m_arrSourceFiles.clear();
  LeaveListing();
  CCustomFileDialog dlg(this);
  dlg.m_strPassword.clear();
  if (!m_strSourceFolder.empty()) dlg.SetInitialFolder(m_strSourceFolder);
  dlg.DoModal();
  if (dlg.m_bCancelled) return;
  if (dlg.m_strArchivePath.empty()) {
    ShowMessage("압축파일 이름을 지정하여 주시기 바랍니다.", kErrorCaption, MB_ICONEXCLAMATION);
    return;
  }
  // The type must be known before the path: NameForType below needs it, and 0 means the text gave
  // no usable type.
  m_nNewArchiveType = create::ArchiveTypeFromText(dlg.m_strArchiveType);
  if (m_nNewArchiveType == 0) {
    ShowMessage("압축파일 이름을 정확히 입력하여 주시기 바랍니다.", kErrorCaption, MB_ICONEXCLAMATION);
    return;
  }
  std::string path = create::NameForType(dlg.m_strArchivePath, m_nNewArchiveType);
  const create::WriterFacts* facts = create::WriterFactsFor(m_nNewArchiveType);

  // This route ends at the hand-over: the archive is neither opened nor are sources deleted here.
  // The watcher gets the path and whether the archive is new.
  if (facts && facts->viaKest7z) {
    CompressThroughKest7z(handoff::CompressJobKind::NewArchive, dlg.m_strPassword, path, dlg.m_strFolder,
                          dlg.m_listSelected);
    return;
  }

  // The run walks the chosen folders itself and names whatever it leaves out; an image of
  // nothing is not started.
  const bool image = facts && facts->image;
  if (image && dlg.m_listSelected.empty()) return;
  CompressOutcome outcome =
      RunCompression(MainWindowJob(dlg, m_nNewArchiveType, true, path, dlg.m_strPassword, dlg.m_listSelected));
  // The run's own outcome path is tested, not the path passed in. A run can end without a cancel
  // and still leave no file, and then there is nothing to open and no source may go.
  if (outcome.cancelled || !fs::Exists(outcome.archivePath)) return;
  OpenArchiveFile(outcome.archivePath);
  // Only the items the run reports as deletable are removed, not the whole selection, and only
  // once the archive was found on disk. Sources of an image stay even when the box is checked.
  if (dlg.m_bDeleteSources && !image) DeleteSourceItems(outcome.deletable);
}

void CMainFrame::OnAddFiles() {
  if (!m_bArchiveOpen || !m_bArchiveEditable || !m_pDoc) return;
  WaitForListing();
  // Path and type are copied after the listing has ended and before the dialog runs, so the later
  // steps do not read them from the document again.
  std::string archive = m_pDoc->m_strArchivePath;
  int type = m_pDoc->m_nArchiveType;
  if (archive.empty()) return;
  m_arrSourceFiles.clear();
  CAddFile dlg(this);
  dlg.m_nOpenArchiveType = type;
  if (!m_strSourceFolder.empty()) dlg.SetInitialFolder(m_strSourceFolder);
  dlg.DoModal();
  if (dlg.m_bCancelled) return;
  // Added from the bottom of the list to its top.
  std::vector<std::string> reversed(dlg.m_listSelected.rbegin(), dlg.m_listSelected.rend());
  const create::WriterFacts* facts = create::WriterFactsFor(type);
  // A password is dropped for a type that takes none or has no writer facts, so neither route
  // below receives it.
  std::string password = facts && facts->takesPassword ? dlg.m_strPassword : std::string();
  if (facts && facts->viaKest7z) {
    CompressThroughKest7z(handoff::CompressJobKind::AddFiles, password, archive, dlg.m_strFolder, reversed);
    return;
  }
  RunCompression(MainWindowJob(dlg, type, false, archive, password, reversed));
  // Whatever the run did, the window shows the archive as it is now.
  OpenArchiveFile(archive);
}
