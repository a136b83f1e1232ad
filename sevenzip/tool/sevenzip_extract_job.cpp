#include "sevenzip/tool/sevenzip_extract_job.h"

#include "extract/output/driver_messages.h"
#include "formats/sevenzip_archive.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

constexpr const char* kSomeFilesFailedText = "다음 파일은 압축을 풀지 못했습니다.";

std::string DisplayName(const std::string& stored) {
  size_t cut = stored.find_last_of("/\\");
  return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

}  // namespace

CSevenZipExtractJob::CSevenZipExtractJob(IExtractHost* host) : CExtractProgressDialog(host) {
  m_bOpenFolder = false;
}

CSevenZipExtractJob::~CSevenZipExtractJob() {
  // The worker uses this object's members: it ends before they go.
  RequestStop();
  JoinWorker();
}

void CSevenZipExtractJob::ExtractThreadProc() {
  if (!m_bSilent && Host()) Host()->ShowDialog();
  for (size_t i = 0; i < m_arrArchivePaths.size(); ++i) {
    // A pause between two archives holds the job; only a stop ends it.
    if (!WaitWhilePaused()) break;
    m_strArchivePath = m_arrArchivePaths[i];
    m_strArchiveName = i < m_arrArchiveNames.size() ? m_arrArchiveNames[i] : DisplayName(m_strArchivePath);
    m_strTargetFolder = i < m_arrTargetFolders.size() ? m_arrTargetFolders[i] : std::string();
    m_nArchiveType = kType7z;
    BeginArchive();
    // A job names a folder for every archive: one without is refused, never put in the working folder.
    if (m_strTargetFolder.empty())
      RefuseArchive();
    else
      Extract7z();
    if (!m_bRunning) break;
  }
  EndOfRun();
}

void CSevenZipExtractJob::SetFramePolicy() {
  CExtractProgressDialog::SetFramePolicy();
  output::MemberRunPolicy& policy = FramePolicy();
  // The archive ends with the list of what was not written, not a message per kind of failure.
  policy.listSkipped = true;
  policy.texts.skippedList = {std::string(kSomeFilesFailedText) + "\n" + m_strArchiveName, kErrorCaption,
                              MB_ICONWARNING};
  // A 7z member has no packed size of its own: its progress counts the bytes it writes.
  policy.progressIsOutput = true;
  policy.removeFoldersWhenNothingWritten = true;
}

int CSevenZipExtractJob::Extract7z() {
  // The selection holds for every archive of the job, not only the first.
  const std::vector<std::string> selection = m_arrSelectedNames;
  std::unique_ptr<formats::ArchiveReader> reader = formats::MakeSevenZipReader();
  int result = ExtractWithReader(*reader);
  m_arrSelectedNames = selection;
  return result;
}
