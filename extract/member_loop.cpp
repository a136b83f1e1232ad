// Every format's extraction runs the shared member run over its reader, with the dialog as its host.
#include "common/kana.h"
#include "extract/extract_dialog.h"
#include "platform/codepage.h"

using namespace kestrel;

int CExtractProgressDialog::ExtractWithReader(formats::ArchiveReader& reader) {
  BeginDriver();
  // Chosen per archive: a kana in this archive's path means code page 932 for this archive only.
  m_nCodePage = CodePageForArchive(m_strArchivePath, cp::AnsiCodePage());
  formats::OpenOptions options;
  options.archivePath = m_strArchivePath;
  options.archiveName = m_strArchiveName;
  options.codePage = m_nCodePage;
  io::InputFile input;
  const bool readable = input.Open(m_strArchivePath);
  // Everything from a sequential reader: one pass, members written as the decoder reaches them.
  output::MemberRunResult result = readable && !m_bSelectedOnly && reader.Streams(options)
                                       ? m_frame.Stream(reader, input, options, m_strTargetFolder)
                                       : m_frame.Run(reader, readable ? &input : nullptr, options, m_strTargetFolder);
  if (m_frame.OverwritesAll()) m_bOverwriteAll = true;
  if (!result.status.ok() && result.status.code() != io::StatusCode::kStopped) m_bArchiveFailed = true;
  m_nEntriesWritten += result.written;
  if (!m_frame.LastPath().empty()) m_strLastTargetPath = m_frame.LastPath();
  EndDriver();
  return result.started ? 1 : 0;
}
