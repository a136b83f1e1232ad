// Test-only writers of small stored LZH (level 0) and ARJ archives with any names, for the
// cases no tool writes: unsafe names, legacy code pages.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::test {

inline void PutLE(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// Level-0 "-lh0-" members, ended by the customary zero byte. `dosTime` is date << 16 | time.
inline std::string StoredLzh(const std::vector<std::pair<std::string, std::string>>& members,
                             uint32_t dosTime = (41u << 25 | 6u << 21 | 15u << 16 | 10u << 11 | 20u << 5 | 15u)) {
  std::string out;
  for (const auto& [name, data] : members) {
    std::string h = "-lh0-";
    PutLE(h, data.size(), 4);
    PutLE(h, data.size(), 4);
    PutLE(h, dosTime & 0xFFFF, 2);
    PutLE(h, dosTime >> 16, 2);
    h += '\x20';
    h += '\0';
    h += static_cast<char>(name.size());
    h += name;
    PutLE(h, Crc16(data), 2);
    uint8_t sum = 0;
    for (unsigned char c : h) sum = static_cast<uint8_t>(sum + c);
    out += static_cast<char>(h.size());
    out += static_cast<char>(sum);
    out += h + data;
  }
  return out + '\0';
}

// An ARJ archive of stored members (method 0) written by a DOS host.
inline std::string StoredArj(const std::vector<std::pair<std::string, std::string>>& members) {
  auto header = [](uint8_t fileType, const std::string& name, const std::string& data) {
    std::string b;
    b += '\x1E';        // first header size
    b += '\x0B';        // archiver version
    b += '\x01';        // minimum version
    b += '\x00';        // host: DOS
    b += '\x00';        // flags
    b += '\x00';        // method 0
    b += static_cast<char>(fileType);
    b += '\x00';
    PutLE(b, 41u << 25 | 6u << 21 | 15u << 16 | 10u << 11 | 20u << 5 | 15u, 4);
    PutLE(b, data.size(), 4);
    PutLE(b, data.size(), 4);
    PutLE(b, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), 4);
    PutLE(b, 0, 2);  // position of the file name
    PutLE(b, 0, 2);  // access mode
    PutLE(b, 0, 2);  // host data
    b += name;
    b += '\0';
    b += '\0';  // comment
    std::string h = "\x60\xEA";
    PutLE(h, b.size(), 2);
    h += b;
    PutLE(h, crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())), 4);
    PutLE(h, 0, 2);  // no extended header
    return h + data;
  };
  std::string out = header(2, "test.arj", "");
  for (const auto& [name, data] : members) out += header(0, name, data);
  return out + std::string("\x60\xEA\x00\x00", 4);
}

}  // namespace kestrel::test
