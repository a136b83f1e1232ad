// The one-row lists of single .gz, .Z and .bz2 files.
#include "browser/doc_views.h"
#include "browser/kestrel_doc.h"
#include "common/date_text.h"
#include "common/wintime.h"
#include "formats/format_table.h"
#include "formats/tar_family.h"
#include "platform/fs.h"

using namespace kestrel;

namespace {

// The one row of a single compressed file: its name without the suffix, sizes from the file.
ArchiveListItem OneRow(const std::string& path, const std::string& suffix, uint64_t decodedSize) {
  ArchiveListItem row;
  row.m_strName = formats::SingleMemberName(path, suffix);
  row.m_nPackedSize = fs::FileSize(path).value_or(0);
  row.m_nSize = std::max(decodedSize, row.m_nPackedSize);
  if (row.m_nSize > 0) {
    int64_t ratio = 100 - int64_t(row.m_nPackedSize * 100 / row.m_nSize);
    row.m_nRatio = ratio < 0 ? 0 : int(ratio);
  }
  row.m_strDate = FormatDateText(wintime::UnixToLocalSystemTime(fs::ModTime(path).value_or(0)), HourZero::AsTwelve);
  return row;
}

}  // namespace

void CKestrelDoc::ShowSingleFile() {
  const formats::FormatRow* row = formats::FormatFor(m_nArchiveType);
  if (!row || !row->singleFile) return;
  const formats::SingleFile* single = row->singleFile;
  m_strCurrentFolder.clear();
  m_listItems = {OneRow(m_strArchivePath, single->suffix, single->decodedSize ? single->decodedSize(m_strArchivePath) : 0)};
  if (m_pViews) m_pViews->RefreshList();
}

void CKestrelDoc::ShowSingleGzFile() { ShowSingleFile(); }
void CKestrelDoc::ShowSingleZFile() { ShowSingleFile(); }
void CKestrelDoc::ShowSingleBz2File() { ShowSingleFile(); }
