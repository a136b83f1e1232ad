// RAR extraction through the RAR reader and the one member loop.
#include "extract/extract_dialog.h"
#include "formats/rar_reader.h"

int CExtractProgressDialog::ExtractRar() { return ExtractWithReader(*kestrel::formats::MakeRarReader()); }
