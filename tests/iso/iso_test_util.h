// Fixtures for the disc image tests: tool-made images, layout wrappers and hand-made images.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::test {

struct ListedEntry {
  std::string name;  // "/" between levels
  uint64_t size = 0;
  bool folder = false;
  friend bool operator<(const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; }
  friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ListedEntry& e) {
    return os << (e.folder ? "[" : "") << e.name << (e.folder ? "]" : "") << " " << e.size;
  }
};

// xorriso's extraction of the whole image into `dir`, the reference for trees and bytes.
void OracleExtract(const std::string& image, const std::string& dir);

// Every folder and file under `root` (folders with size 0), as the oracle's extraction left them.
std::vector<ListedEntry> TreeList(const std::string& root);

// A source tree with nested folders, an empty file, long and Korean names, a boot image and a
// folder that needs more than one directory sector. Every file starts with "K".
void MakeSourceTree(const std::string& root);

// Runs genisoimage or "xorriso -as mkisofs" with the options; fails the test on error.
void MakeIso(const std::string& tool, const std::string& options, const std::string& source, const std::string& out);

// isoinfo -l with "-J" or "-R" (or "" for the plain names), sorted by name.
std::vector<ListedEntry> IsoinfoList(const std::string& image, const std::string& flag);

// Our reader's view, sorted by name; empty when the open fails.
std::vector<ListedEntry> ReaderList(const std::string& image);

// tests/fixtures/iso_wrap.py: raw1, raw2, raw1at4096, raw2at4096, nrg, lcd.
void WrapImage(const std::string& kind, const std::string& iso, const std::string& out, int lead = 0);

// Plain images laid out byte by byte, for what no mastering tool writes. Records carry the time
// 2008-01-01 00:00:00.
class HandIso {
 public:
  static std::string Record(std::string_view id, uint32_t extent, uint32_t size, uint8_t flags,
                            std::string_view systemUse = {});
  // Type 1 or 2 descriptor at `sector` with its root directory at rootExtent.
  void Descriptor(uint32_t sector, uint8_t type, uint32_t rootExtent, uint32_t rootSize = 2048,
                  std::string_view escapes = {}, uint8_t volumeFlags = 0, std::string_view volumeId = "KESTREL");
  void Terminator(uint32_t sector);
  // "." and ".." records (dotSystemUse on ".") followed by the given records.
  void Directory(uint32_t sector, uint32_t self, uint32_t parent, const std::vector<std::string>& records,
                 std::string_view dotSystemUse = {}, uint32_t size = 2048);
  void Put(uint64_t offset, std::string_view data);
  void PutSector(uint32_t sector, std::string_view data) { Put(uint64_t(sector) * 2048, data); }
  // Primary at 16, terminator at 17, root at 20 holding the records.
  static HandIso Simple(const std::vector<std::string>& rootRecords, std::string_view dotSystemUse = {});

  std::string bytes;
};

// UCS-2 big-endian identifier for Joliet records.
std::string Ucs2(std::u16string_view s);

}  // namespace kestrel::test
