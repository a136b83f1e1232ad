// Archive type codes and the file names each type goes by on the desktop: the extensions the
// shell treats as archives and the installer associates, the MIME types the desktop learns and
// the open dialog's filters. What each type is and how it is recognised lives in the format table.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

enum ArchiveType : int {
  kTypeNone = 0, kTypeZip = 1, kTypeRar = 2, kTypeCab = 3, kTypeTar = 4, kTypeLzh = 5, kTypeGz = 6,
  kTypeTgz = 7, kTypeBz2 = 8, kType7z = 9, kTypeAlz = 10, kTypeTarZ = 11, kTypeZ = 12, kTypeZoo = 13,
  kTypeJar = 14, kTypeArj = 15, kTypeRpm = 16, kTypeIso = 17, kTypeNrg = 18, kTypeLcd = 19,
};

// One file name of a type, in the order the installer and the desktop files list them.
struct ArchiveFileName {
  int type;
  const char* extension;
  const char* mimeType;  // nullptr: the desktop is not told of it
  bool associated;       // one of the nineteen the shell treats as archives and the installer associates
  bool ourMimeType;      // defined by our own MIME package (the system database lacks it)
  int filterAt;          // place among the open dialog's filters; -1 when it has none
};

inline constexpr ArchiveFileName kArchiveFileNames[] = {
    // type      extension   MIME type                              assoc  ours   filter
    {kTypeZip,  ".zip",     "application/zip",                     true,  false, 0},
    {kTypeRar,  ".rar",     "application/vnd.rar",                 true,  false, 1},
    {kTypeCab,  ".cab",     "application/vnd.ms-cab-compressed",   true,  false, 2},
    {kTypeTar,  ".tar",     "application/x-tar",                   true,  false, 3},
    {kTypeLzh,  ".lzh",     "application/x-lha",                   true,  false, 4},
    {kTypeAlz,  ".alz",     "application/x-alz",                   true,  false, 20},
    {kTypeGz,   ".gz",      "application/gzip",                    true,  false, 5},
    {kTypeTgz,  ".tgz",     "application/x-compressed-tar",        true,  false, 7},
    {kTypeBz2,  ".bz2",     "application/x-bzip",                  true,  false, 9},
    {kType7z,   ".7z",      "application/x-7z-compressed",         true,  false, 10},
    {kTypeZ,    ".Z",       "application/x-compress",              true,  false, 11},
    {kTypeZ,    ".z",       "application/x-compress",              true,  false, 12},
    {kTypeZoo,  ".zoo",     "application/x-zoo",                   true,  false, 13},
    {kTypeJar,  ".jar",     "application/x-java-archive",          true,  false, 14},
    {kTypeArj,  ".arj",     "application/x-arj",                   true,  false, 15},
    {kTypeRpm,  ".rpm",     "application/x-rpm",                   true,  false, 16},
    {kTypeIso,  ".iso",     "application/x-cd-image",              true,  false, 17},
    {kTypeLcd,  ".lcd",     "application/x-lcd-image",             true,  true,  19},
    {kTypeNrg,  ".nrg",     "application/x-nrg",                   true,  true,  18},
    // Further names the browser reads by their content.
    {kTypeBz2,  ".tar.bz2", "application/x-bzip-compressed-tar",   false, false, -1},
    {kTypeTarZ, ".tar.Z",   "application/x-tarz",                  false, false, -1},
    {kTypeRpm,  ".cpio",    "application/x-cpio",                  false, false, -1},
    {kTypeRpm,  ".src.rpm", "application/x-source-rpm",            false, false, -1},
    // Names only the open dialog offers (a ".tar.tar" is sniffed for its compression).
    {kTypeTgz,  ".tar.gz",  nullptr,                               false, false, 6},
    {kTypeTar,  ".tar.tar", nullptr,                               false, false, 8},
};

namespace kestrel::detail {
constexpr size_t AssociatedCount() {
  size_t n = 0;
  for (const ArchiveFileName& f : kArchiveFileNames) n += f.associated ? 1 : 0;
  return n;
}
}  // namespace kestrel::detail

// The nineteen extensions the shell extension treats as archives and the installer associates.
inline constexpr std::array<const char*, kestrel::detail::AssociatedCount()> ArchiveExtensionList = [] {
  std::array<const char*, kestrel::detail::AssociatedCount()> out{};
  size_t n = 0;
  for (const ArchiveFileName& f : kArchiveFileNames)
    if (f.associated) out[n++] = f.extension;
  return out;
}();

namespace kestrel {

// The open dialog's filters: "All Archives (*.zip ...)", then one "Zip Files (*.zip)" per name.
std::vector<std::string> ArchiveOpenFilters();

}  // namespace kestrel
