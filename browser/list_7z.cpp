// 7z listing: the 7z reader through the one lister (files only).
#include "browser/kestrel_doc.h"
#include "formats/sevenzip_archive.h"

int CKestrelDoc::List7z() {
  m_nArchiveType = kType7z;  // the row that says a 7z archive can carry a self-extractor
  return ListWithReader(kestrel::formats::MakeSevenZipReader());
}
