// Archive type codes, the extension rules and the magic-byte checks shared by the
// document and the extraction engine.
#pragma once
#include <array>
#include <string>
#include <string_view>

enum ArchiveType : int {
  kTypeNone = 0, kTypeZip = 1, kTypeRar = 2, kTypeCab = 3, kTypeTar = 4, kTypeLzh = 5, kTypeGz = 6,
  kTypeTgz = 7, kTypeBz2 = 8, kType7z = 9, kTypeAlz = 10, kTypeTarZ = 11, kTypeZ = 12, kTypeZoo = 13,
  kTypeJar = 14, kTypeArj = 15, kTypeRpm = 16, kTypeIso = 17, kTypeNrg = 18, kTypeLcd = 19,
};

// The nineteen extensions the shell extension treats as archives and the installer associates.
inline constexpr std::array<const char*, 19> ArchiveExtensionList = {
    ".zip", ".rar", ".cab", ".tar", ".lzh", ".alz", ".gz", ".tgz", ".bz2", ".7z",
    ".Z",   ".z",   ".zoo", ".jar", ".arj", ".rpm", ".iso", ".lcd", ".nrg"};

namespace kestrel {

// Who asks: the document knows ".cab" and ".7z" and checks LZH as "-lh"; the extraction
// engine knows neither extension and checks LZH as "-l".
enum class TypeRules { Document, Extraction };

// Type from the (lower-cased) name by the ordered substring rules, then the ".tar.gz" and
// ".tar.bz2" refinements. kTypeNone when nothing matches.
int TypeFromName(std::string_view fileName, TypeRules rules);

// First three bytes of a ".tar." file: 1 "BZh", 2 gzip, 3 compress, 0 otherwise or unreadable.
int SniffTarCompression(const std::string& path);

// The first bytes of a file, read as the checks need them; bytes past the end read as 0.
struct MagicProbe {
  std::array<unsigned char, 4> head{};     // first 4 bytes
  std::array<unsigned char, 12> start{};   // first 12 bytes, when the file is longer than 12
  std::array<unsigned char, 5> lcd{};      // 5 bytes at 15, when longer than 32
  std::array<unsigned char, 6> iso{};      // 6 bytes at 0x8000, when the type asks and longer than 0x8800
  std::array<unsigned char, 6> nrg{};      // 6 bytes at 0x53000, when the type asks and longer than 0x53000
  bool opened = false;
};
MagicProbe ReadMagicProbe(const std::string& path, int currentType);

bool ConfirmType(int type, const MagicProbe& probe, TypeRules rules);
// The content decides: the first matching test gives the type (gzip gives 7, compress 11,
// never rpm); kTypeNone when nothing matches.
int TypeFromContent(const MagicProbe& probe, TypeRules rules);

// Checks the file against `type` and, on a mismatch, lets the content decide (updating `type`).
// Tar is accepted without reading. Returns false for an unsupported or unreadable file.
bool DetectArchiveType(const std::string& path, int& type, TypeRules rules);

// Archives to which files may be added (the add command's rule).
bool IsEditableType(int type);

}  // namespace kestrel
