// The listers the document calls, one per archive type: each runs the one lister over the reader
// the format table names for its type.
#include "browser/kestrel_doc.h"
#include "formats/format_table.h"

using namespace kestrel;

namespace {

using Lister = int (CKestrelDoc::*)();

}  // namespace

int CKestrelDoc::RunLister() {
  static const std::pair<int, Lister> kListers[] = {
      {kTypeZip, &CKestrelDoc::ListZip},      {kTypeJar, &CKestrelDoc::ListZip},     {kTypeRar, &CKestrelDoc::ListRar},
      {kTypeCab, &CKestrelDoc::ListCab},      {kTypeTar, &CKestrelDoc::ListTar},     {kTypeLzh, &CKestrelDoc::ListLzh},
      {kTypeTgz, &CKestrelDoc::ListTgz},      {kTypeBz2, &CKestrelDoc::ListBz2},     {kType7z, &CKestrelDoc::List7z},
      {kTypeAlz, &CKestrelDoc::ListAlz},      {kTypeTarZ, &CKestrelDoc::ListTarZ},   {kTypeZoo, &CKestrelDoc::ListZoo},
      {kTypeArj, &CKestrelDoc::ListArj},      {kTypeRpm, &CKestrelDoc::ListRpm},     {kTypeIso, &CKestrelDoc::ListIsoImage},
      {kTypeNrg, &CKestrelDoc::ListIsoImage}, {kTypeLcd, &CKestrelDoc::ListIsoImage},
  };
  for (const auto& [type, lister] : kListers)
    if (type == m_nArchiveType) return (this->*lister)();
  // Single compressed files (.gz, .Z) are listed by their reader all the same.
  return ListTypeReader();
}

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
int CKestrelDoc::List7z() {
  m_nArchiveType = kType7z;  // the row that says a 7z archive can carry a self-extractor
  return ListTypeReader();
}
int CKestrelDoc::ListAlz() { return ListTypeReader(); }
int CKestrelDoc::ListTarZ() { return ListTypeReader(); }
int CKestrelDoc::ListZoo() { return ListTypeReader(); }
int CKestrelDoc::ListArj() { return ListTypeReader(); }
int CKestrelDoc::ListRpm() { return ListTypeReader(); }
int CKestrelDoc::ListIsoImage() { return ListTypeReader(); }
