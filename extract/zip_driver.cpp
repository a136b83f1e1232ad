// Zip and jar extraction through the zip reader.
#include "extract/extract_dialog.h"
#include "formats/zip_reader.h"

int CExtractProgressDialog::ExtractZip() { return ExtractWithReader(*kestrel::formats::MakeZipReader()); }
