// Zip, LZH and 7z payloads, read through the same readers the main program lists and extracts
// with and written by the same member run: headers checked against the payload, CRCs checked,
// WinZip AES members decrypted, a 7z folder decoded once for all its items and decrypted in memory.
#include <memory>

#include "extract/output/member_run.h"
#include "formats/archive_reader.h"
#include "formats/lzh_archive.h"
#include "formats/sevenzip_archive.h"
#include "formats/zip_reader.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "sfx/sfx_worker.h"

namespace kestrel::sfx {

namespace {

// The stub's own words; what was left out is named in one list at the end.
output::RunTexts StubTexts() {
  output::RunTexts texts;
  texts.damaged = texts.unsupported = texts.undecryptable = {kCorruptText, kOpenErrorCaption, MB_ICONWARNING};
  texts.wrongPassword = {kInvalidPasswordText, kPasswordErrorCaption, MB_ICONWARNING};
  texts.diskFull = {kDiskFullText, kExtractErrorCaption, MB_ICONWARNING};
  texts.writeFailed = {kCorruptText, kExtractErrorCaption, MB_ICONWARNING};
  texts.skippedList = {"Some files could not be extracted:", kExtractErrorCaption, MB_ICONWARNING};
  texts.withDetail = true;
  return texts;
}

}  // namespace

bool CSfxExtractor::ExtractWithReader(int payloadKind) {
  const bool zip = payloadKind == kPayloadZip, sevenZip = payloadKind == kPayload7z;
  io::InputFile file(m_strOwnPath);
  if (!file.IsOpen()) {
    Tell(kCorruptText, kOpenErrorCaption);
    return false;
  }
  PayloadInput payload(file, m_nPayloadOffset);
  std::unique_ptr<formats::ArchiveReader> reader = zip        ? formats::MakeZipReader()
                                                   : sevenZip ? formats::MakeSevenZipReader()
                                                              : formats::MakeLzhReader();
  formats::OpenOptions options;
  options.archivePath = m_strOwnPath;
  options.archiveName = fs::FileName(m_strOwnPath);
  options.codePage = 949;  // zip names not flagged UTF-8 are Korean
  // 7z payloads replace existing files without asking (each still whole or not at all).
  if (sevenZip) m_bOverwriteAll = true;
  output::MemberRun run(m_host, m_state.run);
  run.freeSpace = m_freeSpaceProbe;
  output::MemberRunPolicy& policy = run.policy;
  policy.askOverwrite = !m_bOverwriteAll;
  policy.wrongPasswordEnds = true;  // the other members need the same password
  policy.makeEveryFolder = !sevenZip;  // an LZH folder header is no file, but its folder is made
  policy.openFailureRefuses = zip;
  policy.listSkipped = true;
  policy.targetPath = [own = m_strOwnPath](const std::string& folder, std::string_view name) {
    return SfxTargetPath(folder, name, own);
  };
  policy.dateText = &PromptTimeText;
  policy.texts = StubTexts();
  output::MemberRunResult result = run.Run(*reader, &payload, options, m_strTargetFolder);
  m_nWritten = result.written;
  m_nSkipped = result.failed;
  m_state.count = int64_t(result.members);
  m_state.position = int64_t(result.members);
  if (sevenZip) m_nFolderDecodes = static_cast<formats::SevenZipArchive*>(reader.get())->FolderDecodes();
  return result.status.ok();
}

}  // namespace kestrel::sfx
