// ARJ listing: the reader's members through the one lister.
#include "browser/kestrel_doc.h"
#include "formats/arj_archive.h"

int CKestrelDoc::ListArj() { return ListWithReader(kestrel::formats::MakeArjReader()); }
