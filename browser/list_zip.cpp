// Zip and jar listing through the zip reader.
#include "browser/kestrel_doc.h"
#include "formats/zip_reader.h"

int CKestrelDoc::ListZip() { return ListWithReader(kestrel::formats::MakeZipReader()); }
