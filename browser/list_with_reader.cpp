// The one lister: every format's member list comes through its reader.
#include "browser/kestrel_doc.h"
#include "common/kana.h"
#include "common/large_lists.h"
#include "browser/doc_views.h"
#include "extract/damaged_text.h"
#include "extract/driver_messages.h"
#include "formats/format_table.h"
#include "platform/message.h"

using namespace kestrel;

int CKestrelDoc::ListWithReader(std::unique_ptr<formats::ArchiveReader> owned) {
  formats::ArchiveReader& reader = *owned;
  const bool askPassword = reader.NamesTakePassword();
  m_nCodePage = CodePageForArchive(m_strArchivePath, m_nCodePage);
  io::InputFile input;
  formats::OpenOptions options;
  options.archivePath = m_strArchivePath;
  options.archiveName = m_strArchiveName;
  options.codePage = m_nCodePage;
  // The scan reports what it has read and ends when the window leaves the listing.
  options.progress = [this](uint64_t consumed) {
    AddProgress(int64_t(consumed));
    return !m_bStopListing;
  };
  if (input.Open(m_strArchivePath)) {
    m_nProgressTotal = int64_t(input.Size());
    SetProgress(0);
  }
  io::Status opened = input.IsOpen() ? reader.Open(input, options) : io::Damaged("cannot open");
  // Encrypted names: the password is asked once and the archive read again with it.
  if (askPassword && opened.code() == io::StatusCode::kEncrypted && m_pViews && !m_bStopListing) {
    std::string password = m_pViews->AskPassword(m_strArchiveName);
    if (!password.empty()) {
      reader.SetPassword(password);
      SetProgress(0);
      opened = reader.Open(input, options);
    }
  }
  // Left by the user: no message, and nothing of what was read is kept.
  if (m_bStopListing) return 0;
  bool listed = false;
  for (const formats::Member& m : reader.Members()) listed = listed || m.listed;
  // What was read before a failure is listed, with the failure's message; an archive with no
  // members is refused. (A single compressed file has one, unlisted: the document shows its row.)
  bool empty = reader.Members().empty();
  // A reader sure of its type names damage as damage, and lists an empty archive as empty.
  const bool sure = reader.SureOfItsType();
  const bool refusedEmpty = empty && !(sure && opened.ok());
  bool password = opened.code() == io::StatusCode::kEncrypted || opened.code() == io::StatusCode::kWrongPassword;
  if (askPassword && password && empty)
    ShowMessage(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
  else if (!opened.ok() || refusedEmpty)
    ShowMessage(opened.IsDataFault() && (listed || sure) ? kDamagedArchiveText : kUnsupportedFormatText, kErrorCaption,
                MB_ICONHAND);
  if (refusedEmpty || (!opened.ok() && !listed)) return 0;
  std::vector<formats::Member> members = reader.TakeMembers();
  // The reader's own tables go before the list is made, which then takes their memory again.
  owned.reset();
  std::vector<ArchiveEntry> entries;
  ReserveLarge(entries, members.size());
  for (formats::Member& m : members) {
    if (m_bStopListing) return 0;
    if (!m.listed) continue;
    ArchiveEntry e;
    e.m_szName = std::move(m.name);
    e.m_nPackedSize = m.packedSize;
    e.m_nSize = m.size;
    e.m_nAttributes = m.isFolder ? kAttrFolder : kAttrFile;
    e.m_stModified = m.listTime;
    entries.push_back(std::move(e));
  }
  m_entries = std::move(entries);
  const formats::FormatRow* row = formats::FormatFor(m_nArchiveType);
  m_bSfxCapable = row && row->sfxPayload;
  return 1;
}
