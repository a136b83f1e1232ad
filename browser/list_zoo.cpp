// Zoo listing: the reader's members through the one lister.
#include "browser/kestrel_doc.h"
#include "formats/zoo_reader.h"

int CKestrelDoc::ListZoo() { return ListWithReader(kestrel::formats::MakeZooReader()); }
