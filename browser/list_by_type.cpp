// The listers the document calls by type name: each runs the one lister over the reader the
// format table names for its type.
#include "browser/kestrel_doc.h"
#include "formats/format_table.h"

using namespace kestrel;

// Every type, single compressed files (.gz, .Z) included, is listed by the reader its row names.
int CKestrelDoc::RunLister() { return ListTypeReader(); }

int CKestrelDoc::ListTypeReader() {
  const formats::FormatRow* row = formats::FormatFor(m_nArchiveType);
  return row ? ListWithReader(row->makeReader()) : 0;
}

int CKestrelDoc::ListZip() { return ListTypeReader(); }
int CKestrelDoc::ListRar() { return ListTypeReader(); }
int CKestrelDoc::ListCab() { return ListTypeReader(); }
int CKestrelDoc::ListTar() { return ListTypeReader(); }
int CKestrelDoc::ListLzh() { return ListTypeReader(); }
int CKestrelDoc::ListTgz() { return ListTypeReader(); }
int CKestrelDoc::ListBz2() { return ListTypeReader(); }
int CKestrelDoc::List7z() { return ListTypeReader(); }
int CKestrelDoc::ListAlz() { return ListTypeReader(); }
int CKestrelDoc::ListTarZ() { return ListTypeReader(); }
int CKestrelDoc::ListZoo() { return ListTypeReader(); }
int CKestrelDoc::ListArj() { return ListTypeReader(); }
int CKestrelDoc::ListRpm() { return ListTypeReader(); }
int CKestrelDoc::ListIsoImage() { return ListTypeReader(); }
