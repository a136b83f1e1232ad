// RPM (and bare cpio) listing through the package reader.
#include "browser/kestrel_doc.h"
#include "formats/rpm_reader.h"

int CKestrelDoc::ListRpm() { return ListWithReader(kestrel::formats::MakeRpmReader()); }
