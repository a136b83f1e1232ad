// ALZ extraction through CAlzReader.
#include "extract/extract_dialog.h"
#include "formats/alz_reader.h"

int CExtractProgressDialog::ExtractAlz() { return ExtractWithReader(*kestrel::formats::MakeAlzReader()); }
