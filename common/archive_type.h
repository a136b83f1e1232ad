// Archive type codes and the extensions the shell treats as archives. What each type is and
// how it is recognised lives in the format table.
#pragma once
#include <array>

enum ArchiveType : int {
  kTypeNone = 0, kTypeZip = 1, kTypeRar = 2, kTypeCab = 3, kTypeTar = 4, kTypeLzh = 5, kTypeGz = 6,
  kTypeTgz = 7, kTypeBz2 = 8, kType7z = 9, kTypeAlz = 10, kTypeTarZ = 11, kTypeZ = 12, kTypeZoo = 13,
  kTypeJar = 14, kTypeArj = 15, kTypeRpm = 16, kTypeIso = 17, kTypeNrg = 18, kTypeLcd = 19,
};

// The nineteen extensions the shell extension treats as archives and the installer associates.
inline constexpr std::array<const char*, 19> ArchiveExtensionList = {
    ".zip", ".rar", ".cab", ".tar", ".lzh", ".alz", ".gz", ".tgz", ".bz2", ".7z",
    ".Z",   ".z",   ".zoo", ".jar", ".arj", ".rpm", ".iso", ".lcd", ".nrg"};
