// Cabinet listing through the cabinet reader: headers only, nothing is decompressed.
#include "browser/kestrel_doc.h"
#include "formats/cab_reader.h"

int CKestrelDoc::ListCab() { return ListWithReader(kestrel::formats::MakeCabReader()); }
