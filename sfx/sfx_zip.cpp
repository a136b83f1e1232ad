// Zip payloads, read through the zip kit over the payload's byte range and streamed to disk.
#include <vector>

#include "platform/fs.h"
#include "platform/zip_kit.h"
#include "sfx/sfx_worker.h"

namespace kestrel::sfx {

bool CSfxExtractor::ExtractZipPayload() {
  io::InputFile file(m_strOwnPath);
  if (!file.IsOpen()) {
    Tell(kCorruptText, kOpenErrorCaption);
    return false;
  }
  PayloadInput payload(file, m_nPayloadOffset);
  CZipArchive zip;
  uint64_t count = 0;
  try {
    zip.Open(payload, 949);
    count = zip.GetCount();
  } catch (const CZipException&) {
    Tell(kCorruptText, kOpenErrorCaption);
    return false;
  }
  m_state.count = int64_t(count);
  m_host.SetProgress(0, int64_t(count));
  bool passwordAsked = false;
  std::vector<char> buffer(1 << 16);
  for (uint64_t i = 0; i < count; ++i) {
    if (Stopped()) {
      m_bStopped = true;
      break;
    }
    m_state.position = int64_t(i);
    CZipFileHeader h;
    try {
      h = zip.GetFileInfo(i);
    } catch (const CZipException&) {
      Tell(kCorruptText, kOpenErrorCaption);
      return false;
    }
    if (h.IsDirectory()) {
      MakeFolderEntry(h.m_name, h.m_tModTime);
      m_host.SetProgress(int64_t(i + 1), int64_t(count));
      continue;
    }
    if (h.m_bEncrypted && !passwordAsked) {
      zip.SetPassword(m_host.AskPassword(EntryFileName(h.m_name)));
      passwordAsked = true;
    }
    bool badPassword = false;
    std::string failure;
    auto produce = [&](io::ByteSink& sink) {
      try {
        zip.OpenFile(i);
        for (;;) {
          if (Stopped()) return false;
          size_t n = zip.ReadFile(buffer.data(), buffer.size());
          if (n == 0) break;
          if (!sink.Write(buffer.data(), n)) {
            failure = "cannot write file";
            zip.CloseFile();
            return false;
          }
        }
        zip.CloseFile();
        return true;
      } catch (const CZipException& e) {
        badPassword = e.m_iCause == CZipException::badPassword;
        failure = e.what();
        try {
          zip.CloseFile();
        } catch (const CZipException&) {
        }
        return false;
      }
    };
    Outcome outcome = WriteEntry(h.m_name, h.m_uUncomprSize, h.m_tModTime, produce);
    if (outcome == Outcome::Stop) break;
    if (badPassword) {
      // A wrong or missing password ends the run; what was written before stays.
      Tell(kInvalidPasswordText, kPasswordErrorCaption);
      return false;
    }
    if (!failure.empty()) Skip(h.m_name, failure);
    m_host.SetProgress(int64_t(i + 1), int64_t(count));
  }
  m_host.SetProgress(int64_t(count), int64_t(count));
  return true;
}

}  // namespace kestrel::sfx
