// Zip payloads, read through the zip reader the main program uses over the payload's byte range
// and streamed to disk: WinZip AES members are decrypted as the main program does.
#include <memory>

#include "formats/zip_reader.h"
#include "platform/fs.h"
#include "sfx/sfx_worker.h"

namespace kestrel::sfx {

bool CSfxExtractor::ExtractZipPayload() {
  io::InputFile file(m_strOwnPath);
  if (!file.IsOpen()) {
    Tell(kCorruptText, kOpenErrorCaption);
    return false;
  }
  PayloadInput payload(file, m_nPayloadOffset);
  std::unique_ptr<formats::ArchiveReader> zip = formats::MakeZipReader();
  formats::OpenOptions options;
  options.archivePath = m_strOwnPath;
  options.codePage = 949;
  if (!zip->Open(payload, options).ok()) {
    Tell(kCorruptText, kOpenErrorCaption);
    return false;
  }
  const std::vector<formats::Member>& members = zip->Members();
  const int64_t count = int64_t(members.size());
  m_state.count = count;
  m_host.SetProgress(0, count);
  bool passwordAsked = false;
  for (size_t i = 0; i < members.size(); ++i) {
    if (Stopped()) {
      m_bStopped = true;
      break;
    }
    m_state.position = int64_t(i);
    const formats::Member& m = members[i];
    if (m.isFolder) {
      MakeFolderEntry(m.name, m.mtime);
      m_host.SetProgress(int64_t(i + 1), count);
      continue;
    }
    if (m.encrypted && !passwordAsked) {
      zip->SetPassword(m_host.AskPassword(EntryFileName(m.name)));
      passwordAsked = true;
    }
    io::Status status;
    auto produce = [&](io::ByteSink& sink) {
      status = zip->Extract(i, sink, [this](uint64_t) { return !Stopped(); });
      return status.ok();
    };
    Outcome outcome = WriteEntry(m.name, m.size, m.mtime, produce);
    if (outcome == Outcome::Stop) break;
    if (status.code() == io::StatusCode::kWrongPassword) {
      // A wrong or missing password ends the run; what was written before stays.
      Tell(kInvalidPasswordText, kPasswordErrorCaption);
      return false;
    }
    if (!status.ok() && status.code() != io::StatusCode::kStopped)
      Skip(m.name, status.detail().empty() ? kCorruptText : status.detail());
    m_host.SetProgress(int64_t(i + 1), count);
  }
  m_host.SetProgress(count, count);
  return true;
}

}  // namespace kestrel::sfx
