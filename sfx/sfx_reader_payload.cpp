// Zip, LZH and 7z payloads, read through the same readers the main program lists and extracts
// with: headers checked against the payload, CRCs checked, WinZip AES members decrypted, a 7z
// folder decoded once for all its items and decrypted in memory.
#include <memory>

#include "formats/archive_reader.h"
#include "formats/lzh_archive.h"
#include "formats/sevenzip_archive.h"
#include "formats/zip_reader.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "sfx/sfx_worker.h"

namespace kestrel::sfx {

namespace {

std::string FailureText(const io::Status& status) {
  std::string text = kCorruptText;
  if (!status.detail().empty()) text += " (" + status.detail() + ")";
  return text;
}

bool IsPasswordFailure(const io::Status& s) {
  return s.code() == io::StatusCode::kWrongPassword || s.code() == io::StatusCode::kEncrypted;
}

}  // namespace

bool CSfxExtractor::ExtractZipPayload() { return ExtractWithReader(kPayloadZip); }

bool CSfxExtractor::ExtractLzhPayload() { return ExtractWithReader(kPayloadLzh); }

bool CSfxExtractor::ExtractSevenZipPayload() {
  // 7z payloads replace existing files without asking (each still whole or not at all).
  m_bOverwriteAll = true;
  return ExtractWithReader(kPayload7z);
}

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
  if (zip) options.codePage = 949;  // zip names not flagged UTF-8 are Korean
  options.progress = [this](uint64_t) { return !Stopped(); };
  bool passwordAsked = false;
  io::Status opened = reader->Open(payload, options);
  if (sevenZip && opened.code() == io::StatusCode::kEncrypted) {
    // Encrypted names: the password comes before the list.
    reader->SetPassword(m_host.AskPassword(fs::FileName(m_strOwnPath)));
    passwordAsked = true;
    opened = reader->Open(payload, options);
    if (IsPasswordFailure(opened)) {
      Tell(kInvalidPasswordText, kPasswordErrorCaption);
      return false;
    }
  }
  if (opened.code() == io::StatusCode::kStopped) {
    m_bStopped = true;
    return false;
  }
  const std::vector<formats::Member>& members = reader->Members();
  // What was listed before damaged or cut headers is still written; the damage is said at the end.
  const bool partList = !zip && opened.IsDataFault() && !members.empty();
  if (!opened.ok() && !partList) {
    Tell(zip ? kCorruptText : FailureText(opened), kOpenErrorCaption);
    return false;
  }
  // Nothing is written when the target cannot hold it all.
  uint64_t total = 0;
  for (const auto& m : members)
    if (m.extracted && !m.isFolder && m.unsupported.empty()) total += m.size;
  std::optional<uint64_t> room = m_freeSpaceProbe ? m_freeSpaceProbe(m_strTargetFolder) : std::nullopt;
  if (room && *room < total) {
    Tell(kDiskFullText, kExtractErrorCaption);
    return false;
  }
  auto* sevenZipReader = sevenZip ? static_cast<formats::SevenZipArchive*>(reader.get()) : nullptr;
  const int64_t count = int64_t(members.size());
  m_state.count = count;
  m_host.SetProgress(0, count);
  for (size_t i = 0; i < members.size(); ++i) {
    if (Stopped()) {
      m_bStopped = true;
      break;
    }
    m_state.position = int64_t(i);
    const formats::Member& m = members[i];
    // An LZH folder header is no file, but its folder is made, empty or not.
    if (m.isFolder && (m.extracted || !sevenZip)) {
      MakeFolderEntry(m.name, m.mtime);
      if (zip) m_host.SetProgress(int64_t(i + 1), count);
      continue;
    }
    if (!m.extracted) continue;
    if (!m.unsupported.empty()) {
      Skip(m.name, m.unsupported);
      continue;
    }
    if (m.encrypted && !passwordAsked) {
      reader->SetPassword(m_host.AskPassword(EntryFileName(m.name)));
      passwordAsked = true;
      if (Stopped()) {
        m_bStopped = true;
        break;
      }
    }
    io::Status status;
    auto produce = [&](io::ByteSink& sink) {
      status = reader->Extract(i, sink, [this](uint64_t) { return !Stopped(); });
      return status.ok();
    };
    Outcome outcome = WriteEntry(m.name, m.size, m.mtime, m.mode, produce);
    if (sevenZipReader) m_nFolderDecodes = sevenZipReader->FolderDecodes();
    if (outcome == Outcome::Stop) break;
    if (IsPasswordFailure(status)) {
      // Nothing of the folder was written; the others need the same password.
      Tell(kInvalidPasswordText, kPasswordErrorCaption);
      return false;
    }
    if (!status.ok() && status.code() != io::StatusCode::kStopped && status.code() != io::StatusCode::kWriteFailed)
      Skip(m.name, !zip ? FailureText(status) : status.detail().empty() ? kCorruptText : status.detail());
    // LZH progress stays where it is until the end.
    if (payloadKind != kPayloadLzh) m_host.SetProgress(int64_t(i + 1), count);
  }
  m_host.SetProgress(count, count);
  if (partList && !m_bStopped) {
    Tell(FailureText(opened), kOpenErrorCaption);
    return false;
  }
  return true;
}

}  // namespace kestrel::sfx
