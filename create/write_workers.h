// The archive writers, one per type that can be created, each in its own file, and the one table
// of what the creating side knows of each type, its writer included. Each implements
// formats/archive_writer.h; a new writer is one file and one row (create/worker_table.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/archive_writer.h"

namespace kestrel::create {

// How a new archive of a type is named from the name the user typed.
enum class Naming { TypeExtension, TarBz2 };

// What the creating side knows of a type that can be created. The dialogs, the shell verbs and
// the test driver read it.
struct WriterFacts {
  int type;
  const char* typeText;  // as the type lists show it ("Zip", "Tgz", ...)
  const char* option;    // the test driver's --type word
  bool takesPassword;
  Naming naming;
  bool canAdd;           // files can be added to an existing one
  bool holdsFolders;     // folder entries (empty folders) can be stored
  bool viaKest7z;        // written by kest7z, not by the compression run
  formats::WriterFactory make;  // nullptr for kest7z's type
  bool passwordOnAdd;    // the add dialog offers a password (the writer encrypts what it adds)
  // A disc image: it takes the chosen items in order at its root with everything below them,
  // is not started for nothing, and its sources are never deleted.
  bool image;
  bool miniProgress;     // minimised, the run shows its per cent in the small window
  int newArchiveAt;      // place in the new-archive dialog's type list
  int optionsAt;         // place in the compress-options dialog's type list
};

// The facts of a type, or nullptr when it cannot be created.
const WriterFacts* WriterFactsFor(int type);
// Every creatable type, in the order type texts are matched.
const WriterFacts* WriterFactsRows(size_t* count);

// The type texts a dialog lists, in its order.
enum class TypeList { NewArchive, CompressOptions };
std::vector<std::string> TypeTexts(TypeList list);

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
