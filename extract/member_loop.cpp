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

// What went wrong with the members of one archive: each kind is reported once, at its end.
struct MemberFailures {
  bool damaged = false, unsupported = false, wrongPassword = false, writeFailed = false;
  void Note(const io::Status& status, bool running) {
    switch (status.code()) {
      case io::StatusCode::kDamaged:
      case io::StatusCode::kTruncated: damaged = true; break;
      case io::StatusCode::kUnsupported: unsupported = true; break;
      case io::StatusCode::kEncrypted:
      case io::StatusCode::kWrongPassword: wrongPassword = true; break;
      case io::StatusCode::kOk:
      case io::StatusCode::kWriteFailed: writeFailed = running; break;
      case io::StatusCode::kStopped: break;
    }
  }
  void Report(CExtractProgressDialog& dlg) const {
    if (unsupported) dlg.Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
    if (wrongPassword) dlg.Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
    if (damaged) dlg.Message(kDamagedArchiveText, kErrorCaption, MB_ICONERROR);
    // No room on the disk is said as the free-space check says it, once.
    if (dlg.DiskFullMet())
      dlg.Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
    else if (writeFailed)
      dlg.Message(kWriteFailedText, kErrorCaption, MB_ICONERROR);
  }
};

enum class MemberEnd { kDone, kFailed, kStopRun };

// One member through the frame: refused when unsupported, else its questions and then its bytes
// from `produce`.
MemberEnd ExtractMember(CExtractProgressDialog& dlg, const formats::Member& m, MemberFailures& failures,
                   const std::function<io::Status(io::ByteSink&)>& produce, MemberProgress* progress) {
  if (!m.unsupported.empty()) {
    // Refused without a question or a folder: nothing of it will be written.
    if (!dlg.m_bSelectedOnly || dlg.IsSelected(CExtractProgressDialog::NormalizeEntryName(m.name))) {
      dlg.MarkEntryFailed(m.name, m.unsupported);
      failures.unsupported = true;
    }
    dlg.PassOver(m.size);
    return MemberEnd::kDone;
  }
  ExtractEntry entry;
  entry.name = m.name;
  entry.size = m.size;
  entry.mtime = m.mtime;
  entry.isFolder = m.isFolder;
  entry.mode = m.mode;
  entry.readOnly = m.readOnly;
  bool stop = false;
  std::optional<std::string> target = dlg.PrepareEntry(entry, &stop);
  if (stop) return MemberEnd::kStopRun;
  if (!target) return MemberEnd::kDone;
  io::Status status;
  bool written = dlg.WriteEntry(*target, entry, [&](io::ByteSink& sink) {
    status = produce(sink);
    return status.ok();
  });
  if (progress) progress->Finish();
  if (written) {
    if (m.isLink) dlg.NoteLinkWritten(m.name);
    return MemberEnd::kDone;
  }
  failures.Note(status, dlg.m_bRunning);
  return MemberEnd::kFailed;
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
  // Everything from a sequential reader: one pass, members written as the decoder reaches them.
  if (readable && !m_bSelectedOnly && reader.Streams(options)) return StreamWithReader(reader, input, options);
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
  bool listed = false;
  for (const auto& m : members) listed = listed || m.listed;
  // What was read before a failure is still extracted; the failure is reported at the end. What
  // the listing refuses (no members, or a failure before any listed one) is refused here too; a
  // reader sure of its type lists an empty archive as empty, and it extracts as nothing.
  const bool refusedEmpty = members.empty() && !(reader.SureOfItsType() && opened.ok());
  if (refusedEmpty || (!opened.ok() && (!listed || opened.code() == io::StatusCode::kStopped))) {
    if (namesTakePassword &&
        (opened.code() == io::StatusCode::kEncrypted || opened.code() == io::StatusCode::kWrongPassword)) {
      MarkArchiveFailed();
      Message(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
    } else if (opened.code() != io::StatusCode::kStopped) {
      MarkArchiveFailed();
      // A reader that stages the archive in the scratch folder can find the disk full.
      bool diskFull = opened.code() == io::StatusCode::kWriteFailed;
      bool damaged = opened.IsDataFault() && reader.SureOfItsType();
      Message(diskFull ? kDiskFullText : damaged ? kDamagedArchiveText : kUnsupportedFormatText, kErrorCaption,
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

  MemberFailures failures;
  failures.damaged = opened.IsDataFault();
  failures.unsupported = !opened.ok() && !failures.damaged;
  if (!opened.ok()) MarkArchiveFailed();
  for (size_t i = 0; i < members.size(); ++i) {
    if (!m_bRunning || !WaitWhilePaused()) break;
    const formats::Member& m = members[i];
    if (!m.extracted) continue;
    // The password belongs to the archive: asked at the first encrypted member reached, selected or not.
    if (m.encrypted && m.unsupported.empty() && !passwordGiven) {
      passwordGiven = true;
      reader.SetPassword(GetArchivePassword(PromptName(m.name)));
      if (!reader.CheckPassword().ok()) {
        failures.wrongPassword = true;
        MarkArchiveFailed();
        break;
      }
    }
    MemberProgress progress(*this, m.packedSize, m.size);
    MemberEnd end = ExtractMember(
        *this, m, failures, [&](io::ByteSink& sink) { return reader.Extract(i, sink, std::ref(progress)); }, &progress);
    if (end == MemberEnd::kStopRun || (end == MemberEnd::kFailed && reader.FailureEndsArchive())) break;
  }
  failures.Report(*this);
  ReportLinksWritten();
  EndDriver();
  return 1;
}

int CExtractProgressDialog::StreamWithReader(formats::ArchiveReader& reader, const io::RandomAccessInput& input,
                                             const formats::OpenOptions& options) {
  // The members' sizes are not known ahead: the bar follows the archive's bytes as they are
  // decoded, and free space is checked member by member.
  m_bProgressByInput = true;
  MemberFailures failures;
  bool any = false, noRoom = false;
  std::optional<uint64_t> room;  // what the last measure of free space leaves for the next members
  io::Status status = reader.ForEachMember(input, options, [&](const formats::Member& m, io::ByteSource& data) {
    any = true;
    if (!m_bRunning || !WaitWhilePaused()) return false;
    if (!m.extracted) return true;
    if (!m.isFolder) {
      if (!room || *room < m.size) room = m_freeSpaceProbe ? m_freeSpaceProbe(m_strTargetFolder) : std::nullopt;
      if (room && *room < m.size) {
        noRoom = true;
        return false;
      }
      if (room) *room -= m.size;
    }
    MemberEnd end = ExtractMember(*this, m, failures, [&](io::ByteSink& sink) { return io::Copy(data, sink); }, nullptr);
    return end != MemberEnd::kStopRun && !(end == MemberEnd::kFailed && reader.FailureEndsArchive());
  });
  m_bProgressByInput = false;
  if (noRoom) {
    MarkArchiveFailed();
    Message(kDiskFullText, kErrorCaption, MB_ICONWARNING);
  } else if (!any && status.ok() && !reader.SureOfItsType()) {
    // No member at all: refused, as the listing refuses it (a reader sure of its type lists an
    // empty archive as empty).
    MarkArchiveFailed();
    Message(kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
  } else if (!status.ok() && status.code() != io::StatusCode::kStopped) {
    MarkArchiveFailed();
    if (!any) {
      // Nothing readable: as an archive that does not open.
      bool damaged = status.IsDataFault() && reader.SureOfItsType();
      Message(damaged ? kDamagedArchiveText : kUnsupportedFormatText, kErrorCaption, MB_ICONERROR);
      EndDriver();
      return 0;
    }
    if (status.IsDataFault())
      failures.damaged = true;
    else
      failures.unsupported = true;
  }
  failures.Report(*this);
  ReportLinksWritten();
  EndDriver();
  return 1;
}
