// Disc image extraction (iso, nrg and lcd) through the ISO 9660 reader.
#include <ctime>

#include "extract/extract_dialog.h"
#include "platform/message.h"
#include "formats/iso_reader.h"

using namespace kestrel;

namespace {

// The part after the last separator: a record whose name has none there is passed over.
bool HasFileNamePart(const std::string& name) {
  size_t sep = name.rfind(CIsoReader::kSeparator);
  return sep == std::string::npos ? !name.empty() : sep + 1 < name.size();
}

}  // namespace

int CExtractProgressDialog::ExtractIsoImage() {
  BeginDriver();
  IsoFileSource source;
  CIsoReader reader;
  if (!source.Open(m_strArchivePath) || reader.Open(source) != 0 || reader.Items().empty()) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    return 0;
  }
  const size_t count = reader.Items().size();
  std::vector<ExtractEntry> entries(count);
  uint64_t total = 0;
  const int64_t now = int64_t(std::time(nullptr));
  for (size_t i = 0; i < count; ++i) {
    const IsoDirItem& item = reader.Item(i);
    ExtractEntry& e = entries[i];
    e.name = reader.EntryName(i);
    e.isFolder = item.IsFolder();
    e.size = e.isFolder ? 0 : item.TotalSize();
    // Recording times are local times; a record without a valid date keeps the time of writing.
    auto st = reader.ItemTime(i);
    e.mtime = st ? wintime::LocalSystemTimeToUnix(*st) : now;
    if (!e.isFolder && HasFileNamePart(e.name)) total += e.size;
  }
  SetTotalBytes(total);
  if (!CheckFreeSpace()) return 0;

  for (size_t i = 0; i < count; ++i) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const ExtractEntry& entry = entries[i];
    if (!entry.isFolder && !HasFileNamePart(entry.name)) continue;
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
      auto result = reader.ReadFileData(i, [&](const char* data, size_t size) {
        if (!m_bRunning || !WaitWhilePaused() || !sink(data, size)) return false;
        AddProgress(int64_t(size));
        return true;
      });
      return result == CIsoReader::DataResult::Done;
    });
  }
  EndDriver();
  return 1;
}
