// ALZ extraction: the reader decodes, the engine's frame decides paths, prompts and output.
#include "common/wintime.h"
#include "extract/driver_messages.h"
#include "extract/extract_dialog.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "formats/alz_reader.h"

using namespace kestrel;

namespace {

// The prompt names a file; a folder record ("d\\") names its folder.
std::string LastComponent(std::string name) {
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  size_t sep = name.find_last_of("\\/");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

// A selected name keeps its leading '\' here, so "\a.txt" does not pick the member "a.txt".
bool AlzSelected(const std::string& normalizedName, const std::vector<std::string>& selected) {
  for (std::string sel : selected) {
    for (char& c : sel)
      if (c == '/') c = '\\';
    if (sel == normalizedName) return true;
  }
  return false;
}

const char* FailureText(int error) {
  switch (error) {
    case CAlzReader::kErrNoPassword:
    case CAlzReader::kErrBadPassword: return kWrongPasswordText;
    case CAlzReader::kOk:
    case CAlzReader::kErrCreateOutput:
    case CAlzReader::kErrWriteOutput: return kWriteFailedText;
    default: return kDamagedArchiveText;
  }
}

}  // namespace

int CExtractProgressDialog::ExtractAlz() {
  BeginDriver();
  CAlzReader reader;
  if (!reader.Open(m_strArchivePath)) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    EndDriver();
    return 0;
  }
  const std::vector<AlzFileHeader>& records = reader.GetEntries();
  uint64_t total = 0;
  for (const auto& h : records) total += uint64_t(h.nUnpackedSize);
  SetTotalBytes(total);
  if (records.empty() || !CheckFreeSpace()) {
    EndDriver();
    return records.empty() ? 1 : 0;
  }

  const int codePage = cp::AnsiCodePage();
  const AlzFileHeader* firstEncrypted = nullptr;
  for (const auto& h : records)
    if (h.IsEncrypted() && !h.IsFolder()) {
      firstEncrypted = &h;
      break;
    }
  bool passwordGiven = false;
  int result = 1;
  for (const auto& h : records) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    std::string name = cp::LegacyToUtf8(h.szName, codePage);
    // Encryption belongs to the archive: asked at the first record, selected or not, and
    // checked at once so that a wrong password writes nothing.
    if (reader.IsEncrypted() && !passwordGiven) {
      passwordGiven = true;
      reader.SetPassword(cp::FromUtf8(GetArchivePassword(LastComponent(name)), codePage));
      if (firstEncrypted && !reader.CheckPassword(*firstEncrypted)) {
        MarkArchiveFailed();
        Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
        result = 0;
        break;
      }
    }
    ExtractEntry entry;
    entry.name = name;
    entry.size = uint64_t(h.nUnpackedSize);
    entry.mtime = wintime::LocalSystemTimeToUnix(wintime::DosDateTimeToSystemTime(h.nDosDateTime));
    entry.isFolder = h.IsFolder();
    if (m_bSelectedOnly && !AlzSelected(NormalizeEntryName(name), m_arrSelectedNames)) {
      AddProgress(int64_t(entry.size));
      continue;
    }
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    reader.SetCurrentEntry(&h);
    bool written = WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
      return reader.DecodeCurrent([&](const uint8_t* data, size_t size) {
        if (!sink(data, size)) return false;
        AddProgress(int64_t(size));
        return true;
      }) != 0;
    });
    if (!written) {
      if (!m_bRunning) break;  // stopped: no message
      MarkArchiveFailed();
      Message(FailureText(reader.GetLastError()), kErrorCaption, MB_ICONWARNING);
      result = 0;
      break;
    }
  }
  EndDriver();
  return result;
}
