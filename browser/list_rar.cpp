// RAR listing through the RAR reader.
#include "browser/kestrel_doc.h"
#include "formats/rar_reader.h"

int CKestrelDoc::ListRar() { return ListWithReader(kestrel::formats::MakeRarReader()); }
