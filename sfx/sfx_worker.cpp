/*
 * Carries out the run on the caller's thread: it detects the payload, checks the target folder,
 * hands over to ExtractWithReader and publishes the end through the shared state.
 */
#include "sfx/sfx_worker.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/message.h"

namespace kestrel::sfx {

CSfxExtractor::CSfxExtractor(IExtractHost& host, SfxWorkerState& state) : m_host(host), m_state(state) {
  m_freeSpaceProbe = [](const std::string& folder) { return fs::FreeSpace(folder); };
}

int64_t PayloadInput::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  // This test comes first so that the subtraction below cannot wrap. In a payload of 100 bytes, a
  // read of 64 at offset 90 is cut to 10.
  if (offset >= Size()) return 0;
  size = size_t(std::min<uint64_t>(size, Size() - offset));
  return file_.ReadAt(offset_ + offset, buffer, size);
}

bool CSfxExtractor::Run() {
  // running is not raised here, so a stop requested before the run got this far is kept.
  m_state.done = 0;
  m_nWritten = m_nSkipped = 0;
  m_nFolderDecodes = 0;
  bool ok = false;
  m_nPayloadKind = DetectPayloadKind(m_strOwnPath, m_nPayloadOffset);
  if (m_strTargetFolder.empty() || m_strTargetFolder[0] != '/')
    Tell("Choose the folder to extract into.", kExtractErrorCaption);
  else if (m_nPayloadKind == kPayloadZip || m_nPayloadKind == kPayloadLzh || m_nPayloadKind == kPayload7z)
    ok = ExtractWithReader(m_nPayloadKind);
  else
    Tell(kCorruptText, kOpenErrorCaption);
  m_state.running = 0;
  // Set last, because the dialog takes it as leave to join the thread.
  m_state.done = 1;
  return ok;
}

void CSfxExtractor::Tell(const std::string& text, const std::string& caption) {
  m_host.ShowMessage(text, caption, MB_ICONWARNING);
}

}  // namespace kestrel::sfx
