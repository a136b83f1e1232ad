// Drivers whose formats are not built yet. Each format removes its stub here and defines its
// driver in its own file.
#include "extract/extract_dialog.h"
#include "platform/message.h"

static int NotBuiltYet(CExtractProgressDialog& dlg) {
  dlg.MarkArchiveFailed();
  dlg.Message(kestrel::kUnsupportedFormatText, kestrel::kErrorCaption, kestrel::MB_ICONERROR);
  return 0;
}

// Tar
int CExtractProgressDialog::ExtractTar() { return NotBuiltYet(*this); }

// Tgz
int CExtractProgressDialog::ExtractTgz() { return NotBuiltYet(*this); }

// Bz2
int CExtractProgressDialog::ExtractBz2() { return NotBuiltYet(*this); }

// TarZ
int CExtractProgressDialog::ExtractTarZ() { return NotBuiltYet(*this); }

// Gz
int CExtractProgressDialog::ExtractGz() { return NotBuiltYet(*this); }

// Z
int CExtractProgressDialog::ExtractZ() { return NotBuiltYet(*this); }
