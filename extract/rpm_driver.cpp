// RPM (and bare cpio) extraction: members are written as the payload streams past.
#include "extract/extract_dialog.h"
#include "platform/message.h"
#include "formats/cpio_reader.h"
#include "formats/rpm_reader.h"
#include "formats/rpm_walk.h"

using namespace kestrel;

namespace {

// Passes member data to the frame's output sink.
class FrameSink : public IByteSink {
 public:
  explicit FrameSink(const std::function<bool(const void*, size_t)>& sink) : sink_(sink) {}
  bool Write(const void* data, size_t size) override { return sink_(data, size); }

 private:
  const std::function<bool(const void*, size_t)>& sink_;
};

}  // namespace

int CExtractProgressDialog::ExtractRpm() {
  BeginDriver();
  CRpmPayload payload;
  if (!payload.Open(m_strArchivePath)) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    return 0;
  }
  // Sizes are known only as the stream passes, so progress follows the packed bytes read.
  SetTotalBytes(payload.PackedSize());
  CCpioReader cpio(payload);
  uint64_t reported = 0;
  bool broken = false;
  for (;;) {
    CpioEntry ce;
    CCpioReader::Result r = cpio.Next(ce);
    if (r == CCpioReader::kEnd) break;
    if (r == CCpioReader::kError) {
      broken = true;
      break;
    }
    ExtractEntry entry;
    entry.name = CpioDisplayName(ce);
    entry.size = ce.size;
    entry.mtime = ce.mtime;
    entry.isFolder = ce.IsFolder();
    // Devices, pipes and sockets are never created; symbolic links become files holding their target.
    bool writable = ce.IsFolder() || ce.IsRegular() || ce.IsSymlink();
    std::optional<std::string> target;
    bool stop = false;
    if (writable) target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (target) {
      bool dataOk = true;
      WriteEntry(*target, entry, [&](const std::function<bool(const void*, size_t)>& sink) {
        FrameSink out(sink);
        dataOk = cpio.ReadData(&out);
        return dataOk;
      });
      if (!dataOk && !cpio.Error().empty() && cpio.Error() != "output failed") broken = true;
    } else if (!cpio.ReadData(nullptr)) {
      broken = true;
    }
    uint64_t now = payload.PackedRead();
    AddProgress(int64_t(now - reported));
    reported = now;
    if (broken) break;
  }
  if (!broken && m_bRunning && !payload.Finish()) broken = true;
  if ((broken || payload.Failed()) && m_bRunning) {
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  }
  EndDriver();
  return broken ? 0 : 1;
}
