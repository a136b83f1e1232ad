// The archive writers, one per type that can be created, each in its own file, and the table
// that makes one by type. Each implements formats/archive_writer.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "formats/archive_writer.h"

namespace kestrel::create {

// The writer of a type, or nullptr when this build cannot create that type (7z goes to kest7z).
std::unique_ptr<formats::ArchiveWriter> MakeWriter(int archiveType);

// zip and jar (create/zip_writer.cpp).
std::unique_ptr<formats::ArchiveWriter> MakeZipWriter();
// cab (create/cab_writer.cpp): always a new cabinet.
std::unique_ptr<formats::ArchiveWriter> MakeCabWriter();
// tar (create/tar_writer.cpp), tgz and tar.gz (create/tgz_writer.cpp), tar.bz2 (create/tbz_writer.cpp).
std::unique_ptr<formats::ArchiveWriter> MakeTarWriter();
std::unique_ptr<formats::ArchiveWriter> MakeTgzWriter();
std::unique_ptr<formats::ArchiveWriter> MakeTarBz2Writer();
// lzh (create/lzh_writer.cpp).
std::unique_ptr<formats::ArchiveWriter> MakeLzhWriter();
// A level-0 LZH member header: method "-lh?-", packed and original size, DOS time and date,
// attribute 0x20, the name and its zero (counted in the name length), the CRC-16 of the data;
// the sum byte covers every byte the size byte counts.
std::string LzhLevelZeroHeader(char method, uint32_t packed, uint32_t size, uint32_t dosDateTime,
                               const std::string& name, uint16_t crc);
// iso (create/iso_writer.cpp): the image builder over the sources the run hands it.
std::unique_ptr<formats::ArchiveWriter> MakeIsoWriter();
// The file a new tar.bz2 is written to: the path unchanged when its name says tar, else ".bz2"
// in the last component becomes ".tar.bz2", or ".tar.bz2" is appended.
std::string TarBz2ArchivePath(const std::string& path);

// zlib's level for a chosen level (zip and tgz): 0 stores, -1 is zlib's own default.
int DeflateLevel(formats::Level level);
// libbz2's block size for a chosen level (tar.bz2, which cannot store: none is the fastest).
int Bzip2BlockSize(formats::Level level);

// A DOS date and time (zip, lzh) for a Unix time, in local time, held to the range the fields
// can carry (1980 to 2107) instead of wrapping.
uint32_t DosDateTimeFor(int64_t unixTime);

// Part files this program left beside archives in `folder` when a run was killed, by the rule
// extraction follows (fs::RemoveStalePartFiles). With `archiveName`, the zip library's temporaries
// for that archive too ("name.XXXXXX", a zip it never finished, the user's own, open nowhere).
void RemoveLeftovers(const std::string& folder, const std::string& archiveName = {});

}  // namespace kestrel::create
