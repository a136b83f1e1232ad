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
// cab (create/cab_writer.cpp): always a new cabinet.
WriteResult WriteCabThread(CCompressProgressDialog& dlg);
// tar (create/tar_writer.cpp), tgz and tar.gz (create/tgz_writer.cpp), tar.bz2 (create/tbz_writer.cpp).
WriteResult WriteTarThread(CCompressProgressDialog& dlg);
WriteResult WriteTgzThread(CCompressProgressDialog& dlg);
WriteResult WriteTarBz2Thread(CCompressProgressDialog& dlg);
// lzh (create/lzh_writer.cpp).
WriteResult WriteLzhThread(CCompressProgressDialog& dlg);
// A level-0 LZH member header: method "-lh?-", packed and original size, DOS time and date,
// attribute 0x20, the name and its zero (counted in the name length), the CRC-16 of the data;
// the sum byte covers every byte the size byte counts.
std::string LzhLevelZeroHeader(char method, uint32_t packed, uint32_t size, uint32_t dosDateTime,
                               const std::string& name, uint16_t crc);
// iso (create/iso_writer.cpp): the image builder over the dialog's entry list.
WriteResult WriteIsoThread(CCompressProgressDialog& dlg);
// The file a new tar.bz2 is written to: the path unchanged when its name says tar, else ".bz2"
// in the last component becomes ".tar.bz2", or ".tar.bz2" is appended.
std::string TarBz2ArchivePath(const std::string& path);

}  // namespace kestrel::create
