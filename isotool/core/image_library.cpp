/*
 * Converts image records to and from a fixed little-endian layout, and a list of them to and from
 * a counted file. Encoder and decoder use the same offsets, so a change to one has to be made in
 * the other. Decoding checks lengths only; RepairDriveStates then settles the drive fields over
 * the whole list, because one record's claim depends on those before it. The two text functions
 * stand apart and format values for display.
 */
#include "isotool/core/image_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/endian.h"

namespace kestrel::platter {

namespace {

// Four u32 fields and the u64 time fill bytes 0 to 23, and the letter is byte 24. The label takes
// 25 to 284, the path 285 to 544, and three zero bytes pad to 548.
constexpr size_t kLabelAt = 25, kPathAt = 285;

// Relies on out being zero-filled: at most 259 bytes are copied, so the field's last byte stays
// NUL. Longer text is cut at a byte, which can split a UTF-8 character.
void PutText(std::string& out, size_t at, const std::string& text) {
  size_t n = std::min(text.size(), kRecordTextField - 1);
  std::memcpy(out.data() + at, text.data(), n);
}

std::string GetText(std::string_view bytes, size_t at) {
  std::string_view field = bytes.substr(at, kRecordTextField - 1);
  size_t end = field.find('\0');
  return std::string(field.substr(0, end));
}

}  // namespace

std::string EncodeImageRecord(const ImageRecord& r) {
  std::string out(kImageRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  io::PutLe32(p + 0, r.mounted);
  io::PutLe32(p + 4, r.driveNumber);
  io::PutLe32(p + 8, r.letterIndex);
  io::PutLe32(p + 12, r.size);
  io::PutLe64(p + 16, r.lastWrite);
  out[24] = r.driveLetter;
  PutText(out, kLabelAt, r.label);
  PutText(out, kPathAt, r.path);
  return out;
}

ImageRecord DecodeImageRecord(std::string_view bytes) {
  ImageRecord r;
  // A short input gives a default record, which counts as unused.
  if (bytes.size() < kImageRecordSize) return r;
  auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  r.mounted = io::GetLe32(p + 0);
  r.driveNumber = io::GetLe32(p + 4);
  r.letterIndex = io::GetLe32(p + 8);
  r.size = io::GetLe32(p + 12);
  r.lastWrite = io::GetLe64(p + 16);
  r.driveLetter = bytes[24];
  r.label = GetText(bytes, kLabelAt);
  r.path = GetText(bytes, kPathAt);
  return r;
}

std::string EncodeLibrary(const std::vector<ImageRecord>& records) {
  uint32_t n = 0;
  for (const auto& r : records) n += r.Used() ? 1 : 0;
  std::string out(4, '\0');
  io::PutLe32(out.data(), n);
  for (const auto& r : records)
    if (r.Used()) out += EncodeImageRecord(r);
  return out;
}

std::vector<ImageRecord> DecodeLibrary(std::string_view file) {
  std::vector<ImageRecord> out;
  if (file.size() < 4) return out;
  uint64_t claimed = io::GetLe32(reinterpret_cast<const uint8_t*>(file.data()));
  // A 1100-byte file claiming 5 records has room for (1100 - 4) / 548 = 2, so 2 are read. A
  // partial last record is dropped.
  uint64_t present = (file.size() - 4) / kImageRecordSize;
  uint64_t n = std::min(claimed, present);
  out.reserve(size_t(n));
  for (uint64_t i = 0; i < n; ++i) out.push_back(DecodeImageRecord(file.substr(size_t(4 + i * kImageRecordSize))));
  return out;
}

bool RepairDriveStates(std::vector<ImageRecord>& records) {
  // 26 letters: a mounted image never gets a number past 26 (the lowest one free).
  constexpr uint32_t kLastLetter = 25, kLastNumber = 26;
  bool changed = false;
  std::vector<bool> letterHeld(kLastLetter + 1), numberHeld(kLastNumber + 1);
  for (ImageRecord& r : records) {
    if (!r.Used()) continue;
    bool sound = r.letterIndex <= kLastLetter && r.driveNumber <= kLastNumber;
    // Has to come before the held tables are indexed, since larger values would run past their
    // ends.
    if (!sound) {
      r.mounted = r.driveNumber = r.letterIndex = 0;
      r.driveLetter = 0;
      changed = true;
      continue;
    }
    if (r.mounted) {
      // The first record in list order keeps a contested letter or number; a later one loses its
      // mounted flag but keeps its drive fields.
      bool usable = r.driveNumber > 0 && !letterHeld[r.letterIndex] && !numberHeld[r.driveNumber];
      uint32_t flag = usable ? 1 : 0;
      if (r.mounted != flag) r.mounted = flag, changed = true;
      if (usable) letterHeld[r.letterIndex] = numberHeld[r.driveNumber] = true;
    }
    char letter = r.driveNumber > 0 ? char('A' + r.letterIndex) : 0;
    if (r.driveNumber > 0 && r.driveLetter != letter) r.driveLetter = letter, changed = true;
  }
  return changed;
}

std::string ImageSizeText(uint64_t size) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", double(size) / 1024000.0);
  return buf;
}

std::string ImageDateText(const SYSTEMTIME& t) {
  // ParseDateText reads this form back: hour 13 is written as PM 1 and gets its 12 hours added
  // again there.
  bool pm = t.wHour > 12;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d-%d-%d  %s %d:%d:%d", t.wYear, t.wMonth, t.wDay, pm ? "PM" : "AM",
                pm ? t.wHour - 12 : t.wHour, t.wMinute, t.wSecond);
  return buf;
}

}  // namespace kestrel::platter
