// Disc image listing (iso, nrg and lcd) through the ISO 9660 reader.
#include "browser/kestrel_doc.h"
#include "formats/iso_reader.h"

int CKestrelDoc::ListIsoImage() { return ListWithReader(kestrel::formats::MakeIsoReader()); }
