#include "common/archive_type.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/strings.h"

namespace kestrel {
namespace {

struct NameRule {
  const char* text;
  int type;
};

// Order matters: the first text found anywhere in the name decides; ".z" comes last.
constexpr NameRule kDocumentRules[] = {
    {".zip", 1}, {".rar", 2}, {".cab", 3}, {".tar", 4}, {".lzh", 5}, {".gz", 6},  {".tar.gz", 7},
    {".tgz", 7}, {".bz2", 8}, {".7z", 9},  {".alz", 10}, {".zoo", 13}, {".jar", 14}, {".arj", 15},
    {".rpm", 16}, {".iso", 17}, {".nrg", 18}, {".lcd", 19}, {".z", 12}};
constexpr NameRule kExtractionRules[] = {
    {".zip", 1}, {".rar", 2}, {".tar", 4}, {".lzh", 5}, {".gz", 6},   {".tar.gz", 7}, {".tgz", 7}, {".bz2", 8},
    {".alz", 10}, {".zoo", 13}, {".jar", 14}, {".arj", 15}, {".rpm", 16}, {".iso", 17}, {".nrg", 18}, {".lcd", 19},
    {".z", 12}};


bool Head(const MagicProbe& p, const char* four) { return std::memcmp(p.head.data(), four, 4) == 0; }
bool IsGzip(const MagicProbe& p) {
  return p.head[0] == 0x1F && p.head[1] == 0x8B && p.head[2] == 0x08 && (p.head[3] == 0x00 || p.head[3] == 0x08);
}
bool IsCdSync(const MagicProbe& p) {
  static const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  return std::memcmp(p.start.data(), sync, 12) == 0;
}
bool IsVolumeDescriptor(const std::array<unsigned char, 6>& d) { return d[0] == 1 && std::memcmp(&d[1], "CD001", 5) == 0; }
bool IsCpio(const MagicProbe& p) {
  return std::memcmp(p.start.data(), "07070", 5) == 0 && (p.start[5] == '1' || p.start[5] == '2' || p.start[5] == '7');
}
bool IsLzh(const MagicProbe& p, TypeRules rules) {
  if (rules == TypeRules::Document) return p.start[2] == '-' && p.start[3] == 'l' && p.start[4] == 'h';
  return p.start[2] == '-' && p.start[3] == 'l';
}

void ReadAt(int fd, off_t offset, unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out + got, size - got, offset + off_t(got));
    if (n <= 0) break;
    got += size_t(n);
  }
}

}  // namespace

int TypeFromName(std::string_view fileName, TypeRules rules) {
  std::string name = AsciiLower(fileName);
  int type = kTypeNone;
  if (rules == TypeRules::Document) {
    for (const auto& r : kDocumentRules)
      if (name.find(r.text) != std::string::npos) {
        type = r.type;
        break;
      }
  } else {
    for (const auto& r : kExtractionRules)
      if (name.find(r.text) != std::string::npos) {
        type = r.type;
        break;
      }
  }
  if (name.find(".tar") != std::string::npos) {
    if (name.find(".tar.gz") != std::string::npos)
      type = kTypeTgz;
    else if (name.find(".tar.bz2") != std::string::npos)
      type = kTypeBz2;
  }
  return type;
}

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

MagicProbe ReadMagicProbe(const std::string& path, int currentType) {
  MagicProbe p;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return p;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return p;
  }
  p.opened = true;
  uint64_t len = uint64_t(st.st_size);
  ReadAt(fd, 0, p.head.data(), 4);
  if (len > 12) ReadAt(fd, 0, p.start.data(), 12);
  if (len > 32) ReadAt(fd, 15, p.lcd.data(), 5);
  if (currentType == kTypeIso && len > 0x8800) ReadAt(fd, 0x8000, p.iso.data(), 6);
  if (currentType == kTypeNrg && len > 0x53000) ReadAt(fd, 0x53000, p.nrg.data(), 6);
  ::close(fd);
  return p;
}

bool ConfirmType(int type, const MagicProbe& p, TypeRules rules) {
  switch (type) {
    case kTypeZip:
    case kTypeJar: return Head(p, "PK\x03\x04");
    case kTypeRar: return Head(p, "Rar!");
    case kTypeCab: return Head(p, "MSCF");
    case kTypeLzh: return IsLzh(p, rules);
    case kTypeGz:
    case kTypeTgz: return IsGzip(p);
    case kTypeBz2: return Head(p, "BZh9") || (p.start[0] == 'B' && p.start[1] == 'Z' && p.start[2] == 'h');
    case kType7z: return Head(p, "7z\xBC\xAF");
    case kTypeAlz: return Head(p, "ALZ\x01");
    case kTypeTarZ:
    case kTypeZ: return p.start[0] == 0x1F && p.start[1] == 0x9D;
    case kTypeZoo: return Head(p, "ZOO ");
    case kTypeArj: return p.start[0] == 0x60 && p.start[1] == 0xEA;
    case kTypeRpm: return Head(p, "\xED\xAB\xEE\xDB") || IsCpio(p);
    case kTypeIso: return IsVolumeDescriptor(p.iso) || IsCdSync(p);
    case kTypeNrg: return IsVolumeDescriptor(p.nrg);
    case kTypeLcd: return std::memcmp(p.lcd.data(), "SPACE", 5) == 0;
    default: return false;
  }
}

int TypeFromContent(const MagicProbe& p, TypeRules rules) {
  if (Head(p, "PK\x03\x04")) return kTypeZip;
  if (Head(p, "Rar!")) return kTypeRar;
  if (Head(p, "MSCF")) return kTypeCab;
  if (IsLzh(p, rules)) return kTypeLzh;
  if (IsGzip(p)) return kTypeTgz;
  if (Head(p, "BZh9")) return kTypeBz2;
  if (Head(p, "7z\xBC\xAF")) return kType7z;
  if (Head(p, "ALZ\x01")) return kTypeAlz;
  if (p.start[0] == 0x1F && p.start[1] == 0x9D) return kTypeTarZ;
  if (Head(p, "ZOO ")) return kTypeZoo;
  if (p.start[0] == 0x60 && p.start[1] == 0xEA) return kTypeArj;
  if (IsVolumeDescriptor(p.iso)) return kTypeIso;
  if (IsCdSync(p)) return kTypeIso;
  if (IsVolumeDescriptor(p.nrg)) return kTypeNrg;
  if (std::memcmp(p.lcd.data(), "SPACE", 5) == 0) return kTypeLcd;
  // A bare cpio archive opens with the package reader, which reads cpio payloads anyway.
  if (IsCpio(p)) return kTypeRpm;
  return kTypeNone;
}

bool DetectArchiveType(const std::string& path, int& type, TypeRules rules) {
  if (type == kTypeTar) return true;
  MagicProbe probe = ReadMagicProbe(path, type);
  if (!probe.opened) return false;
  if (ConfirmType(type, probe, rules)) return true;
  int found = TypeFromContent(probe, rules);
  if (found == kTypeNone) return false;
  type = found;
  return true;
}

bool IsEditableType(int type) {
  switch (type) {
    case kTypeZip: case kTypeTar: case kTypeLzh: case kTypeTgz: case kTypeBz2: case kType7z: case kTypeJar:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrel
