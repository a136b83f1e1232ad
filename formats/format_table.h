// The one table of archive types: how each is recognised by name and by content, who reads it,
// where its extraction runs, and the flags the windows need. Type detection, the browser's
// listers, the extraction engine's drivers, the extract command's routing and the test driver
// all read it; a new format is one reader file and one row.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/archive_type.h"
#include "formats/archive_reader.h"
#include "platform/fs.h"

namespace kestrel {

// Who asks: the document checks LZH as "-lh", an extraction run as "-l".
enum class TypeRules { Document, Extraction };

// The first bytes of a file, read as the checks need them; bytes past the end read as 0.
struct MagicProbe {
  std::array<unsigned char, 4> head{};     // first 4 bytes
  std::array<unsigned char, 12> start{};   // first 12 bytes, when the file is longer than 12
  std::array<unsigned char, 5> lcd{};      // 5 bytes at 15, when longer than 32
  std::array<unsigned char, 6> iso{};      // 6 bytes at 0x8000, when the type asks and longer than 0x8800
  std::array<unsigned char, 6> nrg{};      // 6 bytes at 0x53000, when the type asks and longer than 0x53000
  bool zipEnd = false;  // a zip's end record, naming members, closes a file that starts otherwise
                        // (a self-extracting program, or padding before the zip)
  bool opened = false;
};

namespace formats {

// Where the extract command sends an archive of the type.
enum class Route { Engine, CabinetDialog, Kest7z };

// A compressed single file: the browser lists its one member as one row.
struct SingleFile {
  const char* suffix;                                // what the row's name drops (".gz")
  bool (*holdsTar)(const std::string& name);         // a name that says tar lists as an archive (nullptr: none)
  uint64_t (*decodedSize)(const std::string& path);  // nullptr: the packed size stands in
};

struct FormatRow {
  int type;
  const char* label;
  // Name texts that end the lower-cased name (its last extension); rows are tried in table order.
  std::array<const char*, 2> names;
  // The magic bytes confirm a type the name gave.
  bool (*confirm)(const MagicProbe&, TypeRules);
  // The content claims the type when the name was wrong (nullptr: never by content).
  bool (*bid)(const MagicProbe&, TypeRules);
  ReaderFactory makeReader;
  Route route;
  bool editable;             // files can be added to it
  bool miniProgress;         // a minimised extraction shows the small progress window
  bool sfxPayload;           // the make-self-extractor command offers it (zip, jar, 7z)
  // Member names come from POSIX systems: '\\' is a character of the name, not a separator.
  bool posixNames;
  bool image;                // a disc image: the disc tool mounts it, selections may join with '\\'
  const SingleFile* singleFile;  // nullptr for archives of members
};

// The row of a type, or nullptr for kTypeNone and unknown codes.
const FormatRow* FormatFor(int type);
// Every row, in name-rule order.
const FormatRow* FormatRows(size_t* count);
// The row whose label, without its dots, names a fuzz corpus folder ("tarZ" is "tar.Z").
const FormatRow* FormatForCorpus(std::string_view folder);

// Route by type; an unknown type goes to the engine (which reports it unsupported).
Route RouteForType(int type);
// Where an extraction run sends a file of the type it decided: kTypeNone (a file that cannot be
// read or is of no known type) goes by its name's type, and is reported by that route.
Route RouteForFile(int type, std::string_view fileName);
// A disc image type (iso, nrg, lcd).
bool IsImageType(int type);
// The browser lists a file of the type under that name as one compressed file.
bool ListsAsSingleFile(int type, const std::string& name);

}  // namespace formats

// Type from the name's last extension (".tar.gz" taken whole). kTypeNone when nothing matches:
// the content then decides.
int TypeFromName(std::string_view fileName);

// First three bytes of a ".tar." file: 1 "BZh", 2 gzip, 3 compress, 0 otherwise or unreadable.
int SniffTarCompression(const std::string& path);

MagicProbe ReadMagicProbe(const std::string& path, int currentType);
bool ConfirmType(int type, const MagicProbe& probe, TypeRules rules);
// The content decides: the first row whose bid matches gives the type; kTypeNone when none does.
int TypeFromContent(const MagicProbe& probe, TypeRules rules);

// Checks the file against `type` and, on a mismatch, lets the content decide (updating `type`).
// Tar is accepted without reading. Returns false for an unsupported or unreadable file.
bool DetectArchiveType(const std::string& path, int& type, TypeRules rules);

// The whole decision for a file the user named: name rules, the sniff of a ".tar.X" name's
// compression, then magic bytes with the content deciding on a mismatch. kTypeNone when unsupported or unreadable.
int DecideArchiveType(const std::string& name, const std::string& path, TypeRules rules);

// Archives to which files may be added (the add command's rule).
bool IsEditableType(int type);

// How the member names of a type part folders: '/' always; '\' too in DOS-born formats, while
// in POSIX formats (tar in every compression, cpio and rpm) it is a character of the name. The
// extraction's target paths and the browser's folder tree both follow it.
fs::NameSeparators NameSeparatorsOf(int type);
// Whether a type's extraction drops a leading "C:" of a name: zip keeps it as a folder, as unzip
// does on Linux.
fs::DriveNames DriveNamesOf(int type);

}  // namespace kestrel
