// LZH extraction: the reader's members through the one member loop.
#include "extract/extract_dialog.h"
#include "formats/lzh_archive.h"

int CExtractProgressDialog::ExtractLzh() { return ExtractWithReader(*kestrel::formats::MakeLzhReader()); }
