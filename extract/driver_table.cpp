// The one table from archive type to extraction driver.
#include "extract/extract_dialog.h"

// Hands back a member pointer, which the caller tests for nullptr and then applies to a dialog
// object. ExtractThreadProc does not go through here: it asks m_source.make for a reader, so a
// case added here alone does not change what that run can open.
CExtractProgressDialog::Driver CExtractProgressDialog::DriverFor(int type) {
  switch (type) {
    case kTypeZip:
    case kTypeJar: return &CExtractProgressDialog::ExtractZip;
    case kTypeRar: return &CExtractProgressDialog::ExtractRar;
    case kTypeTar: return &CExtractProgressDialog::ExtractTar;
    case kTypeLzh: return &CExtractProgressDialog::ExtractLzh;
    case kTypeGz: return &CExtractProgressDialog::ExtractGz;
    case kTypeTgz: return &CExtractProgressDialog::ExtractTgz;
    case kTypeBz2: return &CExtractProgressDialog::ExtractBz2;
    case kTypeAlz: return &CExtractProgressDialog::ExtractAlz;
    case kTypeTarZ: return &CExtractProgressDialog::ExtractTarZ;
    case kTypeZ: return &CExtractProgressDialog::ExtractZ;
    case kTypeZoo: return &CExtractProgressDialog::ExtractZoo;
    case kTypeArj: return &CExtractProgressDialog::ExtractArj;
    case kTypeRpm: return &CExtractProgressDialog::ExtractRpm;
    // The image types share one driver, which passes m_nArchiveType on when it asks for the
    // reader.
    case kTypeIso:
    case kTypeNrg:
    case kTypeLcd: return &CExtractProgressDialog::ExtractIsoImage;
    default: return nullptr;  // cab and 7z have their own extractors
  }
}
