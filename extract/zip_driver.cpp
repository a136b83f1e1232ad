// Zip and jar extraction through our ZIP kit.
#include "common/kana.h"
#include "extract/extract_dialog.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "platform/zip_kit.h"

using namespace kestrel;

namespace {
constexpr const char* kWrongPasswordText = "정확한 암호를 입력하여 주시기 바랍니다.";
}

int CExtractProgressDialog::ExtractZip() {
  BeginDriver();
  // Chosen per archive: a kana in this archive's path means code page 932 for this archive only.
  m_nCodePage = CodePageForArchive(m_strArchivePath, cp::AnsiCodePage());
  CZipArchive zip;
  uint64_t count = 0;
  std::vector<CZipFileHeader> headers;
  try {
    zip.Open(m_strArchivePath, m_nCodePage);
    count = zip.GetCount();
    headers.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) headers.push_back(zip.GetFileInfo(i));
  } catch (const CZipException&) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    return 0;
  }
  uint64_t total = 0;
  for (const auto& h : headers)
    if (!h.IsDirectory()) total += h.m_uUncomprSize;
  SetTotalBytes(total);
  if (!CheckFreeSpace()) return 0;

  bool passwordGiven = false;
  bool warned = false;
  std::vector<char> buffer(64 * 1024);
  for (uint64_t i = 0; i < count; ++i) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const CZipFileHeader& h = headers[i];
    // Folder entries create nothing themselves; their folders appear with the files inside.
    if (h.IsDirectory()) continue;
    if (h.m_bEncrypted && !passwordGiven) {
      std::string shown = h.m_name.substr(h.m_name.find_last_of("/\\") + 1);
      zip.SetPassword(GetArchivePassword(shown));
      passwordGiven = true;
    }
    ExtractEntry entry;
    entry.name = h.m_name;
    entry.size = h.m_uUncomprSize;
    entry.mtime = h.m_tModTime;
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    bool badPassword = false;
    WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
      try {
        zip.OpenFile(i);
        for (;;) {
          if (!m_bRunning || !WaitWhilePaused()) return false;
          size_t n = zip.ReadFile(buffer.data(), buffer.size());
          if (n == 0) break;
          if (!sink(buffer.data(), n)) return false;
          AddProgress(int64_t(n));
        }
        zip.CloseFile();
        return true;
      } catch (const CZipException& ex) {
        zip.CloseFile();
        // A wrong password shows up at the open or, past the one-byte check, as a CRC failure.
        badPassword = h.m_bEncrypted && (ex.m_iCause == CZipException::badPassword || ex.m_iCause == CZipException::badCrc);
        return false;
      }
    });
    if (badPassword && !warned) {
      warned = true;
      Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
    }
  }
  zip.Close();
  EndDriver();
  return 1;
}
