// Disc image extraction (iso, nrg and lcd) through the ISO 9660 reader.
#include "extract/extract_dialog.h"
#include "formats/iso_reader.h"

int CExtractProgressDialog::ExtractIsoImage() { return ExtractWithReader(*kestrel::formats::MakeIsoReader()); }
