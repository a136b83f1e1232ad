// Tar-family extraction (tar, tgz, tar.bz2, tar.Z) and single-file decompression (.gz, .bz2,
// .Z), through the family's readers and the one member loop.
#include "extract/extract_dialog.h"
#include "formats/tar_family.h"

using namespace kestrel;

int CExtractProgressDialog::ExtractTar() { return ExtractWithReader(*formats::MakeTarReader()); }

int CExtractProgressDialog::ExtractTgz() { return ExtractWithReader(*formats::MakeTgzReader()); }

int CExtractProgressDialog::ExtractTarZ() { return ExtractWithReader(*formats::MakeTarZReader()); }

int CExtractProgressDialog::ExtractBz2() { return ExtractWithReader(*formats::MakeBz2Reader()); }

int CExtractProgressDialog::ExtractGz() { return ExtractWithReader(*formats::MakeGzReader()); }

int CExtractProgressDialog::ExtractZ() { return ExtractWithReader(*formats::MakeZReader()); }
