// Drivers whose formats are not built yet. Each format removes its stub here and defines its
// driver in its own file.
#include "extract/extract_dialog.h"
#include "platform/message.h"

static int NotBuiltYet(CExtractProgressDialog& dlg) {
  dlg.MarkArchiveFailed();
  dlg.Message(kestrel::kUnsupportedFormatText, kestrel::kErrorCaption, kestrel::MB_ICONERROR);
  return 0;
}

// Rar
int CExtractProgressDialog::ExtractRar() { return NotBuiltYet(*this); }

// Zoo
int CExtractProgressDialog::ExtractZoo() { return NotBuiltYet(*this); }

// Alz
int CExtractProgressDialog::ExtractAlz() { return NotBuiltYet(*this); }

// Lzh
int CExtractProgressDialog::ExtractLzh() { return NotBuiltYet(*this); }

// Arj
int CExtractProgressDialog::ExtractArj() { return NotBuiltYet(*this); }

// IsoImage
int CExtractProgressDialog::ExtractIsoImage() { return NotBuiltYet(*this); }
