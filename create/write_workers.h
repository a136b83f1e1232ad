// The write workers, one per archive type that can be created, each in its own file, and the
// table that chooses one by type.
#pragma once
#include "create/compress_dialog.h"

namespace kestrel::create {

using WriteWorker = WriteResult (*)(CCompressProgressDialog&);

// The worker of a type, or nullptr when this build cannot create that type.
WriteWorker WriteWorkerFor(int archiveType);

// zip and jar (create/zip_writer.cpp).
WriteResult WriteZipThread(CCompressProgressDialog& dlg);

}  // namespace kestrel::create
