// ALZ listing through CAlzReader.
#include "browser/kestrel_doc.h"
#include "formats/alz_reader.h"

int CKestrelDoc::ListAlz() { return ListWithReader(kestrel::formats::MakeAlzReader()); }
