/*
 * Ties the dialog to the cabinet reader, so no archive's type is detected.
 */
#include "extract/cab_extract_dialog.h"

#include "formats/cab_reader.h"

CCabExtractDialog::CCabExtractDialog(IExtractHost* host) : CExtractProgressDialog(host) {
  SetReaderSource(ExtractReaderSource::Fixed(kTypeCab, [] { return kestrel::formats::MakeCabReader(); }));
}
