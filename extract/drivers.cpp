// The drivers by type name: each runs the one member loop over the reader the format table
// names for its type.
#include "extract/extract_dialog.h"
#include "formats/format_table.h"

using namespace kestrel;

// A type's row names its reader; types routed to their own window elsewhere (7z, cab) that reach
// this run all the same are read by it too.
int CExtractProgressDialog::RunDriver() { return ExtractTypeReader(); }

int CExtractProgressDialog::ExtractTypeReader() {
  const formats::FormatRow* row = formats::FormatFor(m_nArchiveType);
  return row ? ExtractWithReader(*row->makeReader()) : 0;
}

int CExtractProgressDialog::ExtractZip() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractRar() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractTar() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractTgz() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractBz2() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractTarZ() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractGz() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractZ() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractZoo() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractAlz() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractLzh() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractArj() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractRpm() { return ExtractTypeReader(); }
int CExtractProgressDialog::ExtractIsoImage() { return ExtractTypeReader(); }
