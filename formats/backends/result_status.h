// The bindings' own results as the io::Status every reader and writer returns: the libraries'
// codes stop here.
#pragma once
#include "formats/backends/cabinet_fci.h"
#include "formats/backends/zip_kit.h"
#include "io/status.h"

namespace kestrel::unrar {
// A result of the RAR layer (RarResult).
io::Status StatusOf(int result);
}  // namespace kestrel::unrar

namespace kestrel::zipkit {
// What a kit failure means for the member being read; `encrypted` when the member is.
io::Status StatusOf(const CZipException& e, bool encrypted);
// The outcome of writing an archive.
io::Status StatusOf(const CZipWriteResult& result);
}  // namespace kestrel::zipkit

namespace kestrel::cab {
// A failed cabinet write that no one source caused.
io::Status StatusOf(const ERF& erf);
}  // namespace kestrel::cab
