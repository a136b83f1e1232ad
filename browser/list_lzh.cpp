// LZH listing: the reader's members through the one lister.
#include "browser/kestrel_doc.h"
#include "formats/lzh_archive.h"

int CKestrelDoc::ListLzh() { return ListWithReader(kestrel::formats::MakeLzhReader()); }
