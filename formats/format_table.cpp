/*
 * Decides which archive type a file has and answers questions about a type, both from the one
 * constant table kRows. DecideArchiveType starts from the name, lets the first bytes settle names
 * with ".tar" before the last extension, and hands the result to DetectArchiveType. That reads a
 * MagicProbe once, asks the type's own row to confirm it, and if it doesn't, lets the rows bid on
 * the content. Row order matters, because the first match wins for names and for bids.
 */
#include "formats/format_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "codecs/gzip_decoder.h"
#include "common/strings.h"
#include "formats/alz_reader.h"
#include "formats/arj_archive.h"
#include "formats/zip_central.h"
#include "formats/cab_reader.h"
#include "formats/iso_reader.h"
#include "formats/lzh_archive.h"
#include "formats/rar_reader.h"
#include "formats/rpm_reader.h"
#include "formats/sevenzip_archive.h"
#include "formats/tar_family.h"
#include "formats/zip_reader.h"
#include "formats/zoo_reader.h"

namespace kestrel {
namespace {

// Compares four raw bytes, so `four` must have at least that many; it is not treated as a string.
bool Head(const MagicProbe& p, const char* four) { return std::memcmp(p.head.data(), four, 4) == 0; }
// Deflate, and no reserved flag bit: the extra field, name, comment and header CRC may be there.
bool IsGzip(const MagicProbe& p) {
  // The mask covers the top three flag bits: a flag byte of 0x08 passes, 0x20 does not.
  return p.head[0] == 0x1F && p.head[1] == 0x8B && p.head[2] == 0x08 && (p.head[3] & 0xE0) == 0;
}
bool IsCdSync(const MagicProbe& p) {
  static const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  return std::memcmp(p.start.data(), sync, 12) == 0;
}
// The leading 1 marks the primary volume descriptor of ISO 9660; other descriptor types carry
// "CD001" too and are not accepted.
bool IsVolumeDescriptor(const std::array<unsigned char, 6>& d) { return d[0] == 1 && std::memcmp(&d[1], "CD001", 5) == 0; }
// The last digit picks out the three headers that CCpioReader::Next can parse.
bool IsCpio(const MagicProbe& p) {
  return std::memcmp(p.start.data(), "07070", 5) == 0 && (p.start[5] == '1' || p.start[5] == '2' || p.start[5] == '7');
}
bool IsCompress(const MagicProbe& p) { return p.start[0] == 0x1F && p.start[1] == 0x9D; }

// Confirmations and content bids, one pair per format; a bid is stricter where the content alone
// must decide (bz2 only "BZh9", rpm only a bare cpio).
bool Zip(const MagicProbe& p, TypeRules) { return Head(p, "PK\x03\x04") || p.zipEnd; }
bool Rar(const MagicProbe& p, TypeRules) { return Head(p, "Rar!"); }
bool Cab(const MagicProbe& p, TypeRules) { return Head(p, "MSCF"); }
// The method name sits at offset 2, as in "-lh5-". Document rules insist on the 'h', so "-lz5-"
// passes under the other rules only.
bool Lzh(const MagicProbe& p, TypeRules rules) {
  if (rules == TypeRules::Document) return p.start[2] == '-' && p.start[3] == 'l' && p.start[4] == 'h';
  return p.start[2] == '-' && p.start[3] == 'l';
}
bool Gzip(const MagicProbe& p, TypeRules) { return IsGzip(p); }
// Confirms a name already taken as bz2, so the digit after "BZh" is left open here, while Bz2Bid
// demands the 9.
bool Bz2(const MagicProbe& p, TypeRules) { return Head(p, "BZh9") || (p.start[0] == 'B' && p.start[1] == 'Z' && p.start[2] == 'h'); }
bool Bz2Bid(const MagicProbe& p, TypeRules) { return Head(p, "BZh9"); }
bool SevenZip(const MagicProbe& p, TypeRules) { return Head(p, "7z\xBC\xAF"); }
bool Alz(const MagicProbe& p, TypeRules) { return Head(p, "ALZ\x01"); }
bool Compress(const MagicProbe& p, TypeRules) { return IsCompress(p); }
bool Zoo(const MagicProbe& p, TypeRules) { return Head(p, "ZOO "); }
bool Arj(const MagicProbe& p, TypeRules) { return p.start[0] == 0x60 && p.start[1] == 0xEA; }
// Accepts a bare cpio as well, so a file named .rpm with such content keeps its type without going
// through the bids.
bool Rpm(const MagicProbe& p, TypeRules) { return Head(p, "\xED\xAB\xEE\xDB") || IsCpio(p); }
// A bare cpio archive opens with the package reader, which reads cpio payloads anyway.
bool RpmBid(const MagicProbe& p, TypeRules) { return IsCpio(p); }
bool Iso(const MagicProbe& p, TypeRules) { return IsVolumeDescriptor(p.iso) || IsCdSync(p); }
bool Nrg(const MagicProbe& p, TypeRules) { return IsVolumeDescriptor(p.nrg); }
bool Lcd(const MagicProbe& p, TypeRules) { return std::memcmp(p.lcd.data(), "SPACE", 5) == 0; }

using formats::FormatRow;
using formats::Route;
using formats::SingleFile;

// Wraps the decoder's method in a plain function, so that the constant record below can point to
// it.
uint64_t GzipDecodedSize(const std::string& path) { return codecs::CGzipZipDecoder().GetDecodedSize(path); }
constexpr SingleFile kSingleGz{".gz", nullptr, GzipDecodedSize};
constexpr SingleFile kSingleZ{".Z", nullptr, nullptr};
// A bz2 whose name says tar is a tar.bz2 archive.
constexpr SingleFile kSingleBz2{".bz2", formats::Bz2NameHoldsTar, nullptr};

// Name-rule order: the first row whose text ends the name decides, ".z" last. Content bids
// are tried in the same order (no two bids match the same bytes). Gzip content is taken as a
// tgz and compress content as a tar.Z; the single-file rows never bid. Member names of single
// compressed files are named after the archive, a Linux name too; disc images part levels with
// '/' and keep '\' only in Rock Ridge names.
constexpr FormatRow kRows[] = {
    // type       label     names                    confirm   bid       reader   route                editable mini  sfx  posix  image  single
    {kTypeZip,  "zip",    {".zip", nullptr},        Zip,      Zip,      formats::MakeZipReader, Route::Engine, true, true, true, false, false, nullptr},
    {kTypeRar,  "rar",    {".rar", nullptr},        Rar,      Rar,      formats::MakeRarReader, Route::Engine, false, true, false, false, false, nullptr},
    {kTypeCab,  "cab",    {".cab", nullptr},        Cab,      Cab,      formats::MakeCabReader, Route::CabinetDialog, false, false, false, false, false, nullptr},
    {kTypeTar,  "tar",    {".tar", nullptr},        nullptr,  nullptr,  formats::MakeTarReader, Route::Engine,        true,  true, false, true, false, nullptr},
    {kTypeLzh,  "lzh",    {".lzh", nullptr},        Lzh,      Lzh,      formats::MakeLzhReader, Route::Engine, true, true, false, false, false, nullptr},
    {kTypeGz,   "gz",     {".gz", nullptr},         Gzip,     nullptr,  formats::MakeGzReader, Route::Engine,        false, false, false, true, false, &kSingleGz},
    {kTypeTgz,  "tgz",    {".tar.gz", ".tgz"},      Gzip,     Gzip,     formats::MakeTgzReader, Route::Engine,        true,  true, false, true, false, nullptr},
    {kTypeBz2,  "bz2",    {".bz2", nullptr},        Bz2,      Bz2Bid,   formats::MakeBz2Reader, Route::Engine,        true,  true, false, true, false, &kSingleBz2},
    {kType7z,   "7z",     {".7z", nullptr},         SevenZip, SevenZip, formats::MakeSevenZipReader, Route::Kest7z, true, true, true, false, false, nullptr},
    {kTypeAlz,  "alz",    {".alz", nullptr},        Alz,      Alz,      formats::MakeAlzReader, Route::Engine, false, true, false, false, false, nullptr},
    {kTypeTarZ, "tar.Z",  {nullptr, nullptr},       Compress, Compress, formats::MakeTarZReader, Route::Engine,        false, true, false, true, false, nullptr},
    {kTypeZoo,  "zoo",    {".zoo", nullptr},        Zoo,      Zoo,      formats::MakeZooReader, Route::Engine, false, true, false, false, false, nullptr},
    {kTypeJar,  "jar",    {".jar", nullptr},        Zip,      nullptr,  formats::MakeZipReader, Route::Engine, true, true, true, false, false, nullptr},
    {kTypeArj,  "arj",    {".arj", nullptr},        Arj,      Arj,      formats::MakeArjReader, Route::Engine, false, false, false, false, false, nullptr},
    {kTypeRpm,  "rpm",    {".rpm", nullptr},        Rpm,      RpmBid,   formats::MakeRpmReader, Route::Engine,        false, false, false, true, false, nullptr},
    {kTypeIso,  "iso",    {".iso", nullptr},        Iso,      Iso,      formats::MakeIsoReader, Route::Engine, false, true, false, true, true, nullptr},
    {kTypeNrg,  "nrg",    {".nrg", nullptr},        Nrg,      Nrg,      formats::MakeIsoReader, Route::Engine, false, true, false, true, true, nullptr},
    {kTypeLcd,  "lcd",    {".lcd", nullptr},        Lcd,      Lcd,      formats::MakeIsoReader, Route::Engine, false, true, false, true, true, nullptr},
    {kTypeZ,    "Z",      {".z", nullptr},          Compress, nullptr,  formats::MakeZReader, Route::Engine,        false, true, false, true, false, &kSingleZ},
};

// Repeats after short reads and stops at the end of the file or an error. Neither is reported: the
// bytes not reached keep their old values, so callers must preset the buffer.
void ReadAt(int fd, off_t offset, unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out + got, size - got, offset + off_t(got));
    if (n <= 0) break;
    got += size_t(n);
  }
}

}  // namespace

namespace formats {

// Null when no row has the type, so callers need a default for that case. The row belongs to the
// constant table and must not be freed.
const FormatRow* FormatFor(int type) {
  for (const auto& row : kRows)
    if (row.type == type) return &row;
  return nullptr;
}

// `count` is written without a check and must not be null.
const FormatRow* FormatRows(size_t* count) {
  *count = std::size(kRows);
  return kRows;
}

// Labels are compared without their dots, so the folder "tarZ" finds "tar.Z". Case counts: "z"
// does not find "Z".
const FormatRow* FormatForCorpus(std::string_view folder) {
  for (const auto& row : kRows) {
    std::string label = row.label;
    std::erase(label, '.');
    if (label == folder) return &row;
  }
  return nullptr;
}

Route RouteForType(int type) {
  const FormatRow* row = FormatFor(type);
  return row ? row->route : Route::Engine;
}

// The name matters only while the type is unknown: kTypeNone with "a.cab" gives the cabinet route,
// but a known type decides alone.
Route RouteForFile(int type, std::string_view fileName) {
  return RouteForType(type == kTypeNone ? TypeFromName(fileName) : type);
}

bool IsImageType(int type) {
  const FormatRow* row = FormatFor(type);
  return row && row->image;
}

// A row without a single-file record gives false. With a record but no holdsTar test, as for gz
// and Z, the answer is true whatever the name; for bz2 the test on the name decides.
bool ListsAsSingleFile(int type, const std::string& name) {
  const FormatRow* row = FormatFor(type);
  if (!row || !row->singleFile) return false;
  return !row->singleFile->holdsTar || !row->singleFile->holdsTar(name);
}

}  // namespace formats

// Works on the name alone. ".tar.gz" has to be tested ahead of the table, since the gz row comes
// before the tgz row and its ".gz" would match first.
int TypeFromName(std::string_view fileName) {
  std::string name = AsciiLower(fileName);
  // The last extension names the type: "photos.zip.gz" is a gzip file; ".tar.gz" is read whole.
  if (name.ends_with(".tar.gz")) return kTypeTgz;
  for (const auto& row : kRows) {
    // A row has room for two names and may fill one or none, so null entries are skipped. The
    // tar.Z row has none and is reached through the content instead.
    for (const char* text : row.names)
      if (text && name.ends_with(text)) return row.type;
  }
  return kTypeNone;
}

// Gives 1 for bzip2, 2 for gzip, 3 for compress, and 0 for other content or a file that can't be
// opened. The buffer starts as zeros, so a file too short for a signature also gives 0.
int SniffTarCompression(const std::string& path) {
  unsigned char b[3] = {0, 0, 0};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ReadAt(fd, 0, b, 3);
  ::close(fd);
  if (b[0] == 'B' && b[1] == 'Z' && b[2] == 'h') return 1;
  if (b[0] == 0x1F && b[1] == 0x8B) return 2;
  if (b[0] == 0x1F && b[1] == 0x9D) return 3;
  return 0;
}

// Gathers the bytes the row tests look at, so that they need no file access of their own.
// `currentType` matters: the iso and nrg descriptors are read only for a file already taken as
// that type.
MagicProbe ReadMagicProbe(const std::string& path, int currentType) {
  MagicProbe p;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return p;
  struct stat st;
  // A folder or device leaves `opened` false, which DetectArchiveType takes as no archive.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return p;
  }
  p.opened = true;
  uint64_t len = uint64_t(st.st_size);
  ReadAt(fd, 0, p.head.data(), 4);
  // The parts of the probe are filled only when the file is long enough; head is read apart from
  // start so that files of 12 bytes or fewer still give their first four.
  if (len > 12) ReadAt(fd, 0, p.start.data(), 12);
  if (len > 32) ReadAt(fd, 15, p.lcd.data(), 5);
  // 0x8000 is 16 sectors of 2048 bytes, where ISO 9660 puts its first volume descriptor; the file
  // must go on past the end of that sector, 0x8800.
  if (currentType == kTypeIso && len > 0x8800) ReadAt(fd, 0x8000, p.iso.data(), 6);
  if (currentType == kTypeNrg && len > 0x53000) ReadAt(fd, 0x53000, p.nrg.data(), 6);
  ::close(fd);
  // A zip may start with something other than a member, such as a program placed in front, so the
  // directory is looked for instead. Files that start with a member skip this search.
  if (!Head(p, "PK\x03\x04")) {
    io::InputFile file(path);
    formats::ZipDirectory directory;
    // An archive without entries is its end record alone.
    p.zipEnd = formats::FindZipDirectory(file, &directory).ok() && (directory.entries > 0 || Head(p, "PK\x05\x06"));
  }
  return p;
}

// False for tar, whose row has no test; DetectArchiveType accepts that type before it gets here.
bool ConfirmType(int type, const MagicProbe& probe, TypeRules rules) {
  const FormatRow* row = formats::FormatFor(type);
  return row && row->confirm && row->confirm(probe, rules);
}

// Rows without a bid are passed over, so zip content comes out as zip and not as jar, which only a
// name can give.
int TypeFromContent(const MagicProbe& probe, TypeRules rules) {
  for (const auto& row : kRows)
    if (row.bid && row.bid(probe, rules)) return row.type;
  return kTypeNone;
}

// `type` is both the guess and the answer, and changes only when a bid replaces it: a file named
// .zip that holds "Rar!" and no zip directory leaves as kTypeRar. Tar returns true without opening
// the file, so true does not prove that the file exists.
bool DetectArchiveType(const std::string& path, int& type, TypeRules rules) {
  if (type == kTypeTar) return true;
  MagicProbe probe = ReadMagicProbe(path, type);
  if (!probe.opened) return false;
  // Must come before the bids: a gzip file named .gz is confirmed as gz here, whereas the bids
  // would make it a tgz.
  if (ConfirmType(type, probe, rules)) return true;
  int found = TypeFromContent(probe, rules);
  if (found == kTypeNone) return false;
  type = found;
  return true;
}

int DecideArchiveType(const std::string& name, const std::string& path, TypeRules rules) {
  int type = TypeFromName(name);
  // "x.tar.gz", "x.tar.bz2", "x.tar.Z": the compression is read from the content.
  std::string lower = AsciiLower(name);
  // In "x.tar.gz" the last dot is at 5 and ".tar" is found at 1. The check for at least 4 keeps
  // the subtraction from wrapping on short names. A plain "x.tar" doesn't match, as its last dot
  // is the one before "tar".
  size_t dot = lower.rfind('.');
  if (dot != std::string::npos && dot >= 4 && lower.compare(dot - 4, 4, ".tar") == 0) {
    // The content overrules the last extension: "x.tar.gz" holding bzip2 data becomes kTypeBz2.
    // With none of the three signatures the answer is kTypeNone, even if the name alone gave a
    // type.
    switch (SniffTarCompression(path)) {
      case 1: type = kTypeBz2; break;
      case 2: type = kTypeTgz; break;
      case 3: type = kTypeTarZ; break;
      default: return kTypeNone;
    }
  }
  // The call may change `type` through its reference, and it finishes before `type` is read for
  // the result.
  return DetectArchiveType(path, type, rules) ? type : kTypeNone;
}

bool IsEditableType(int type) {
  const FormatRow* row = formats::FormatFor(type);
  return row && row->editable;
}

// In a tar, "a\b" stays one name; in a zip it is split into two levels. A type without a row is
// split at both characters.
fs::NameSeparators NameSeparatorsOf(int type) {
  const FormatRow* row = formats::FormatFor(type);
  return row && row->posixNames ? fs::NameSeparators::SlashOnly : fs::NameSeparators::SlashAndBackslash;
}

// Zip and jar are treated alike, as both open with the same reader.
fs::DriveNames DriveNamesOf(int type) {
  return type == kTypeZip || type == kTypeJar ? fs::DriveNames::Kept : fs::DriveNames::Dropped;
}

}  // namespace kestrel
