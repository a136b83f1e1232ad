// Listers whose formats are not built yet. Each format removes its stub here and defines its
// lister in its own file.
#include "browser/kestrel_doc.h"
#include "platform/message.h"

static int NotBuiltYet() {
  kestrel::ShowMessage(kestrel::kUnsupportedFormatText, kestrel::kErrorCaption, kestrel::MB_ICONHAND);
  return 0;
}

// Rar
int CKestrelDoc::ListRar() { return NotBuiltYet(); }

// Cab
int CKestrelDoc::ListCab() { return NotBuiltYet(); }

// Lzh
int CKestrelDoc::ListLzh() { return NotBuiltYet(); }

// 7z
int CKestrelDoc::List7z() { return NotBuiltYet(); }

// Alz
int CKestrelDoc::ListAlz() { return NotBuiltYet(); }

// Zoo
int CKestrelDoc::ListZoo() { return NotBuiltYet(); }

// Arj
int CKestrelDoc::ListArj() { return NotBuiltYet(); }

// IsoImage
int CKestrelDoc::ListIsoImage() { return NotBuiltYet(); }

