#include "sevenzip/tool/sevenzip_extract_job.h"

#include "extract/output/driver_messages.h"
#include "formats/sevenzip_archive.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

constexpr const char* kSomeFilesFailedText = "다음 파일은 압축을 풀지 못했습니다.";

}  // namespace

CSevenZipExtractJob::CSevenZipExtractJob(IExtractHost* host) : ExtractJob(*this, host) {
  m_bOpenFolder = false;
  targetRequired = true;
  selectionForEveryArchive = true;
  SetReaderSource(ExtractReaderSource::Fixed(kType7z, [] { return formats::MakeSevenZipReader(); }));
  adjustPolicy = [](output::MemberRunPolicy& policy, const ExtractJobRequest& request) {
    // The archive ends with the list of what was not written, not a message per kind of failure.
    policy.listSkipped = true;
    policy.texts.skippedList = {std::string(kSomeFilesFailedText) + "\n" + request.m_strArchiveName, kErrorCaption,
                                MB_ICONWARNING};
    // A 7z member has no packed size of its own: its progress counts the bytes it writes.
    policy.progressIsOutput = true;
    policy.removeFoldersWhenNothingWritten = true;
  };
}
