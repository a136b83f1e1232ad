// RPM (and bare cpio) extraction through the package reader and the one member loop.
#include "extract/extract_dialog.h"
#include "formats/rpm_reader.h"

int CExtractProgressDialog::ExtractRpm() { return ExtractWithReader(*kestrel::formats::MakeRpmReader()); }
