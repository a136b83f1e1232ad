/*
 * Fills the browser's run messages, each with its text, caption and icon flag: errors for damage,
 * unsupported formats and failed writes, warnings for passwords and disk space; `skippedList`
 * stays empty and `withDetail` false.
 */
#include "extract/output/driver_messages.h"
#include "extract/output/member_run.h"
#include "platform/message.h"

namespace kestrel::output {

RunTexts BrowserRunTexts() {
  RunTexts texts;
  texts.damaged = {kDamagedArchiveText, kErrorCaption, MB_ICONERROR};
  texts.unsupported = {kUnsupportedFormatText, kErrorCaption, MB_ICONERROR};
  texts.wrongPassword = {kWrongPasswordText, kErrorCaption, MB_ICONWARNING};
  texts.diskFull = {kDiskFullText, kErrorCaption, MB_ICONWARNING};
  texts.writeFailed = {kWriteFailedText, kErrorCaption, MB_ICONERROR};
  texts.undecryptable = {kEncryptedRarText, kErrorCaption, MB_ICONWARNING};
  texts.linksWritten = {kLinksAsFilesText, "풀기", MB_ICONINFORMATION};
  return texts;
}

}  // namespace kestrel::output
