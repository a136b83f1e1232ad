// Zoo extraction: the reader's members through the one member loop.
#include "extract/extract_dialog.h"
#include "formats/zoo_reader.h"

int CExtractProgressDialog::ExtractZoo() { return ExtractWithReader(*kestrel::formats::MakeZooReader()); }
