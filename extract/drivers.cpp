// The drivers the worker calls, one per archive type: each runs the one member loop over the
// reader the format table names for its type.
#include "extract/extract_dialog.h"
#include "formats/format_table.h"

using namespace kestrel;

namespace {

using Driver = int (CExtractProgressDialog::*)();

Driver DriverFor(int type) {
  static const std::pair<int, Driver> kDrivers[] = {
      {kTypeZip, &CExtractProgressDialog::ExtractZip},       {kTypeJar, &CExtractProgressDialog::ExtractZip},
      {kTypeRar, &CExtractProgressDialog::ExtractRar},       {kTypeTar, &CExtractProgressDialog::ExtractTar},
      {kTypeTgz, &CExtractProgressDialog::ExtractTgz},       {kTypeBz2, &CExtractProgressDialog::ExtractBz2},
      {kTypeTarZ, &CExtractProgressDialog::ExtractTarZ},     {kTypeGz, &CExtractProgressDialog::ExtractGz},
      {kTypeZ, &CExtractProgressDialog::ExtractZ},           {kTypeZoo, &CExtractProgressDialog::ExtractZoo},
      {kTypeAlz, &CExtractProgressDialog::ExtractAlz},       {kTypeLzh, &CExtractProgressDialog::ExtractLzh},
      {kTypeArj, &CExtractProgressDialog::ExtractArj},       {kTypeRpm, &CExtractProgressDialog::ExtractRpm},
      {kTypeIso, &CExtractProgressDialog::ExtractIsoImage},  {kTypeNrg, &CExtractProgressDialog::ExtractIsoImage},
      {kTypeLcd, &CExtractProgressDialog::ExtractIsoImage},
  };
  for (const auto& [t, driver] : kDrivers)
    if (t == type) return driver;
  return nullptr;
}

}  // namespace

int CExtractProgressDialog::RunDriver() {
  if (Driver driver = DriverFor(m_nArchiveType)) return (this->*driver)();
  // A type routed to its own window elsewhere (7z, cab) that reached this run all the same.
  return ExtractTypeReader();
}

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
