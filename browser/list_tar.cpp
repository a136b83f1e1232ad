// Tar-family listing (tar, tgz, tar.Z, tar.bz2) and the one-row lists of single .gz, .Z and
// .bz2 files. A compressed tar is decoded into a private scratch file, read, and deleted.
#include "browser/doc_views.h"
#include "browser/kestrel_doc.h"
#include "common/date_text.h"
#include "common/folders.h"
#include "common/wintime.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "codecs/gzip_decoder.h"
#include "formats/tar_family.h"
#include "formats/tar_reader.h"

using namespace kestrel;

namespace {

int Refuse() {
  ShowMessage(kUnsupportedFormatText, kErrorCaption, MB_ICONHAND);
  return 0;
}

// Progress of a staging decode goes to the status-bar bar; the document never stops it.
class DocProgress : public DecodeProgress {
 public:
  explicit DocProgress(CKestrelDoc& doc) : doc_(doc) {}
  void AddProgress(uint64_t bytes) override { doc_.AddProgress(int64_t(bytes)); }

 private:
  CKestrelDoc& doc_;
};

// Fills the table from a tar file; shows the message and fails when it holds no header or
// is damaged (a bad header, a member cut off by the end of the file).
int FillFromTar(CKestrelDoc& doc, const std::string& tarPath) {
  CTarReader reader;
  int64_t count = reader.CountEntries(tarPath);
  if (count < 1) return Refuse();
  reader.ReadEntries(count, tarPath, doc.m_nCodePage);
  if (reader.Damaged()) return Refuse();
  std::vector<ArchiveEntry> entries;
  for (const TarEntry& t : reader.Entries()) {
    ArchiveEntry e;
    e.m_szName = t.name;
    e.m_nPackedSize = e.m_nSize = t.size;
    e.m_nAttributes = t.isFolder ? kAttrFolder : kAttrFile;
    e.m_stModified = wintime::UnixToLocalSystemTime(t.mtime);
    entries.push_back(std::move(e));
  }
  // Years the list cannot show sensibly borrow the time the next entry had before this pass.
  std::vector<ArchiveEntry> original = entries;
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    int year = original[i].m_stModified.wYear;
    if (year < 1900 || year > 2100) entries[i].m_stModified = original[i + 1].m_stModified;
  }
  doc.m_entries = std::move(entries);
  return 1;
}

int ListCompressedTar(CKestrelDoc& doc, TarCompression kind) {
  doc.m_nProgressTotal = int64_t(fs::FileSize(doc.m_strArchivePath).value_or(0));
  doc.SetProgress(0);
  ScratchFile staged("tar");
  if (!staged.ok()) return Refuse();
  DocProgress progress(doc);
  if (StageCompressedTar(doc.m_strArchivePath, kind, staged.fd(), &progress) != StageResult::Ok) return Refuse();
  return FillFromTar(doc, staged.path());
}

SYSTEMTIME FileTime(const std::string& path) {
  return wintime::UnixToLocalSystemTime(fs::ModTime(path).value_or(0));
}

}  // namespace

int CKestrelDoc::ListTar() { return FillFromTar(*this, m_strArchivePath); }

int CKestrelDoc::ListTgz() { return ListCompressedTar(*this, TarCompression::Gzip); }

int CKestrelDoc::ListTarZ() { return ListCompressedTar(*this, TarCompression::CompressZ); }

int CKestrelDoc::ListBz2() {
  // A single bz2 file has no entries: its one row is built when the list is shown.
  if (!Bz2NameHoldsTar(m_strArchivePath)) return 1;
  return ListCompressedTar(*this, TarCompression::Bzip2);
}

void CKestrelDoc::ShowSingleGzFile() {
  m_strCurrentFolder.clear();
  m_listItems.clear();
  ArchiveListItem row;
  row.m_strName = SingleMemberName(m_strArchivePath, ".gz");
  row.m_nPackedSize = fs::FileSize(m_strArchivePath).value_or(0);
  CGzipZipDecoder decoder;
  uint64_t decoded = decoder.GetDecodedSize(m_strArchivePath);
  row.m_nSize = std::max(decoded, row.m_nPackedSize);
  if (row.m_nSize > 0) {
    int64_t ratio = 100 - int64_t(row.m_nPackedSize * 100 / row.m_nSize);
    row.m_nRatio = ratio < 0 ? 0 : int(ratio);
  }
  row.m_strDate = FormatDateText(FileTime(m_strArchivePath), HourZero::AsTwelve);
  m_listItems.push_back(std::move(row));
  if (m_pViews) m_pViews->RefreshList();
}

namespace {
ArchiveListItem PlainRow(const std::string& path, const std::string& suffix) {
  ArchiveListItem row;
  row.m_strName = SingleMemberName(path, suffix);
  row.m_nPackedSize = row.m_nSize = fs::FileSize(path).value_or(0);
  row.m_strDate = FormatDateText(FileTime(path), HourZero::AsTwelve);
  return row;
}
}  // namespace

void CKestrelDoc::ShowSingleZFile() {
  m_strCurrentFolder.clear();
  m_listItems.clear();
  std::string name = fs::FileName(m_strArchivePath);
  m_listItems.push_back(PlainRow(m_strArchivePath, name.size() > 2 && name.back() == 'z' ? ".z" : ".Z"));
  if (m_pViews) m_pViews->RefreshList();
}

void CKestrelDoc::ShowSingleBz2File() {
  m_strCurrentFolder.clear();
  m_listItems.clear();
  m_listItems.push_back(PlainRow(m_strArchivePath, ".bz2"));
  if (m_pViews) m_pViews->RefreshList();
}
