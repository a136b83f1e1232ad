// The one lister: every format's member list comes through its reader.
#include "browser/kestrel_doc.h"
#include "common/kana.h"
#include "common/large_lists.h"
#include "browser/doc_views.h"
#include "extract/output/damaged_text.h"
#include "extract/output/driver_messages.h"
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
  const bool sure = reader.SureOfItsType();
  const bool empty = reader.MemberCount() == 0;
  // The list is made first. A reader that can make its members one at a time from its directory
  // does so, and no member list is held beside this one; the others hand over theirs, and their
  // own tables go before the list is made, which then takes their memory again.
  std::vector<ArchiveEntry> entries;
  auto keep = [&](formats::Member& m) {
    if (m_bStopListing) return false;
    if (!m.listed) return true;
    ArchiveEntry& e = entries.emplace_back();
    e.m_szName = std::move(m.name);
    e.m_nPackedSize = m.packedSize;
    e.m_nSize = m.size;
    e.m_nAttributes = m.isFolder ? kAttrFolder : kAttrFile;
    e.m_stModified = m.listTime;
    return true;
  };
  ReserveLarge(entries, reader.MemberCount());
  if (opened.ok() && reader.MakesMembersOneByOne()) {
    io::Status made = reader.ForEachMadeMember(keep);
    if (!made.ok() && !m_bStopListing) opened = made;
  } else {
    std::vector<formats::Member> members = reader.TakeMembers();
    owned.reset();
    for (formats::Member& m : members)
      if (!keep(m)) break;
  }
  if (m_bStopListing) return 0;
  // What was read before a failure is listed, with the failure's message; an archive with no
  // members is refused. (A single compressed file has one, unlisted: the document shows its row.)
  const bool listed = !entries.empty();
  // A reader sure of its type names damage as damage, and lists an empty archive as empty.
  const bool refusedEmpty = empty && !(sure && opened.ok());
  bool password = opened.code() == io::StatusCode::kEncrypted || opened.code() == io::StatusCode::kWrongPassword;
  if (askPassword && password && empty)
    ShowMessage(kWrongPasswordText, kErrorCaption, MB_ICONWARNING);
  else if (!opened.ok() || refusedEmpty)
    ShowMessage(opened.IsDataFault() && (listed || sure) ? kDamagedArchiveText : kUnsupportedFormatText, kErrorCaption,
                MB_ICONHAND);
  if (refusedEmpty || (!opened.ok() && !listed)) return 0;
  m_entries = std::move(entries);
  const formats::FormatRow* row = formats::FormatFor(m_nArchiveType);
  m_bSfxCapable = row && row->sfxPayload;
  return 1;
}
