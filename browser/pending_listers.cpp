// Listers whose formats are not built yet. Each format removes its stub here and defines its
// lister in its own file.
#include "browser/kestrel_doc.h"
#include "platform/message.h"

static int NotBuiltYet() {
  kestrel::ShowMessage(kestrel::kUnsupportedFormatText, kestrel::kErrorCaption, kestrel::MB_ICONHAND);
  return 0;
}

// Tar
int CKestrelDoc::ListTar() { return NotBuiltYet(); }

// Tgz
int CKestrelDoc::ListTgz() { return NotBuiltYet(); }

// Bz2
int CKestrelDoc::ListBz2() { return NotBuiltYet(); }

// TarZ
int CKestrelDoc::ListTarZ() { return NotBuiltYet(); }

// single Gz
void CKestrelDoc::ShowSingleGzFile() { BuildRootList(); }

// single Z
void CKestrelDoc::ShowSingleZFile() { BuildRootList(); }

// single Bz2
void CKestrelDoc::ShowSingleBz2File() { BuildRootList(); }
