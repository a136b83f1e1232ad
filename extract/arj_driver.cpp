// ARJ extraction: the reader's members through the one member loop.
#include "extract/extract_dialog.h"
#include "formats/arj_archive.h"

int CExtractProgressDialog::ExtractArj() { return ExtractWithReader(*kestrel::formats::MakeArjReader()); }
