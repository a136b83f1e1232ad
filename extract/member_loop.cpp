// The one member loop: every format's extraction runs the entry frame through its reader.
#include <functional>

#include "common/kana.h"
#include "extract/driver_messages.h"
#include "extract/extract_dialog.h"
#include "extract/member_progress.h"
#include "platform/codepage.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

// The password question names a file; a folder member ("d\") names its folder.
std::string PromptName(std::string name) {
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return name.substr(name.find_last_of("/\\") + 1);
}

}  // namespace

bool CExtractProgressDialog::StartMembers(const std::vector<formats::Member>& members) {
  uint64_t total = 0;
  for (const auto& m : members)
    if (m.extracted && !m.isFolder) total += m.size;
  SetTotalBytes(total);
  if (CheckFreeSpace()) return true;
  EndDriver();
  return false;
}

int CExtractProgressDialog::ExtractWithReader(formats::ArchiveReader& reader) {
  BeginDriver();
  // Chosen per archive: a kana in this archive's path means code page 932 for this archive only.
  m_nCodePage = CodePageForArchive(m_strArchivePath, cp::AnsiCodePage());
  formats::OpenOptions options;
  options.archivePath = m_strArchivePath;
  options.archiveName = m_strArchiveName;
  options.codePage = m_nCodePage;
  // A reader that decodes the whole archive while it opens moves the bar by the bytes it reads.
  options.progress = [this](uint64_t consumed) {
    AddProgress(int64_t(consumed));
    return m_bRunning && WaitWhilePaused();
  };
  io::InputFile input;
  bool readable = input.Open(m_strArchivePath);
  SetTotalBytes(input.Size());
  io::Status opened = readable ? reader.Open(input, options) : io::Damaged("cannot open");
  bool passwordGiven = false;
  // Encrypted names: the password is asked before the member list, once.
  const bool namesTakePassword = reader.NamesTakePassword();
  if (namesTakePassword && opened.code() == io::StatusCode::kEncrypted) {
    passwordGiven = true;
    reader.SetPassword(GetArchivePassword(PromptName(m_strArchiveName)));
    opened = reader.Open(input, options);
  }
  const std::vector<formats::Member>& members = reader.Members();
  // What was read before a failure is still extracted; the failure is reported at the end.
  if (!opened.ok() && (members.empty() || opened.code() == io::StatusCode::kStopped)) {
    if (namesTakePassword &&
        (opened.code() == io::StatusCode::kEncrypted || opened.code() == io::StatusCode::kWrongPassword)) {
      MarkArchiveFailed();
      Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
    } else if (opened.code() != io::StatusCode::kStopped) {
      MarkArchiveFailed();
      // A reader that stages the archive in the scratch folder can find the disk full.
      bool diskFull = opened.code() == io::StatusCode::kWriteFailed;
      Message(diskFull ? kDiskFullText : kUnsupportedFormatText, kErrorCaption,
              diskFull ? MB_ICONWARNING : MB_ICONERROR);
    }
    EndDriver();
    return 0;
  }
  // A wanted member that cannot be decrypted refuses the archive before anything is written.
  for (const auto& m : members) {
    bool wanted = !m_bSelectedOnly || IsSelected(NormalizeEntryName(m.name));
    if (m.undecryptable && m.extracted && !m.isFolder && wanted) {
      MarkArchiveFailed();
      Message(kEncryptedRarText, kErrorCaption, MB_ICONWARNING);
      EndDriver();
      return 0;
    }
  }
  if (!StartMembers(members)) return 0;

  bool damaged = opened.IsDataFault(), unsupported = !opened.ok() && !damaged;
  bool wrongPassword = false, writeFailed = false;
  if (!opened.ok()) MarkArchiveFailed();
  for (size_t i = 0; i < members.size(); ++i) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const formats::Member& m = members[i];
    if (!m.extracted) continue;
    if (!m.unsupported.empty()) {
      // Refused without a question or a folder: nothing of it will be written.
      if (!m_bSelectedOnly || IsSelected(NormalizeEntryName(m.name))) {
        MarkEntryFailed(m.name, m.unsupported);
        unsupported = true;
      }
      AddProgress(int64_t(m.size));
      continue;
    }
    // The password belongs to the archive: asked at the first encrypted member reached, selected or not.
    if (m.encrypted && !passwordGiven) {
      passwordGiven = true;
      reader.SetPassword(GetArchivePassword(PromptName(m.name)));
      if (!reader.CheckPassword().ok()) {
        wrongPassword = true;
        MarkArchiveFailed();
        break;
      }
    }
    ExtractEntry entry;
    entry.name = m.name;
    entry.size = m.size;
    entry.mtime = m.mtime;
    entry.isFolder = m.isFolder;
    bool stop = false;
    std::optional<std::string> target = PrepareEntry(entry, &stop);
    if (stop) break;
    if (!target) continue;
    MemberProgress progress(*this, m.packedSize, m.size);
    io::Status status;
    bool written = WriteEntry(*target, entry, [&](io::ByteSink& sink) {
      status = reader.Extract(i, sink, std::ref(progress));
      return status.ok();
    });
    progress.Finish();
    if (written) {
      if (m.readOnly) fs::SetReadOnly(*target, true);
      if (m.isLink) NoteLinkWritten(m.name);
      continue;
    }
    switch (status.code()) {
      case io::StatusCode::kDamaged:
      case io::StatusCode::kTruncated: damaged = true; break;
      case io::StatusCode::kUnsupported: unsupported = true; break;
      case io::StatusCode::kEncrypted:
      case io::StatusCode::kWrongPassword: wrongPassword = true; break;
      case io::StatusCode::kOk:
      case io::StatusCode::kWriteFailed: writeFailed = m_bRunning; break;
      case io::StatusCode::kStopped: break;
    }
    if (reader.FailureEndsArchive()) break;
  }
  if (unsupported) Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  if (wrongPassword) Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
  if (damaged) Message(kDamagedArchiveText, kErrorCaption, MB_ICONERROR);
  if (writeFailed) Message(kWriteFailedText, kErrorCaption, MB_ICONERROR);
  ReportLinksWritten();
  EndDriver();
  return 1;
}
