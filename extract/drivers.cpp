// The extractions by type name: each runs the one member loop over the reader the run's source
// gives for the type (the format table's, unless the run fixed its own).
#include "extract/extract_dialog.h"

int CExtractProgressDialog::RunDriver() { return ExtractTypeReader(); }

int CExtractProgressDialog::ExtractTypeReader() {
  std::unique_ptr<kestrel::formats::ArchiveReader> reader = m_source.make(m_nArchiveType);
  return reader ? ExtractWithReader(*reader) : 0;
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
