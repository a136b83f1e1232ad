#include "formats/cpio_reader.h"

#include <cstring>
#include <vector>

bool CCpioReader::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool CCpioReader::ReadExact(void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    size_t n = src_.Read(p, size);
    if (n == 0) return false;
    p += n;
    size -= n;
    pos_ += n;
  }
  return true;
}

bool CCpioReader::ParseHex(const char* p, uint32_t& out) {
  out = 0;
  for (int i = 0; i < 8; ++i) {
    char c = p[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    out = out * 16 + uint32_t(d);
  }
  return true;
}

bool CCpioReader::ParseOctal(const char* p, int width, uint64_t& out) {
  out = 0;
  int i = 0;
  for (; i < width && p[i] >= '0' && p[i] <= '7'; ++i) out = out * 8 + uint64_t(p[i] - '0');
  return i == width || p[i] == ' ' || p[i] == '\0';
}

CCpioReader::Result CCpioReader::Next(CpioEntry& entry) {
  if (ended_) return kEnd;
  if (pendingData_ > 0 && !ReadData(nullptr)) return kError;
  // The next header starts at the next '0' after the data and its padding.
  char first = 0;
  for (;;) {
    if (!ReadExact(&first, 1)) {
      Fail("cpio stream ends without a trailer");
      return kError;
    }
    if (first == '0') break;
    if (first != '\0') {
      Fail("Incorrect cpio archive");
      return kError;
    }
  }
  char magic[6] = {first};
  if (!ReadExact(magic + 1, 5)) {
    Fail("Incorrect cpio archive");
    return kError;
  }
  uint64_t nameSize = 0;
  size_t headerSize;
  if (std::memcmp(magic, "070701", 6) == 0 || std::memcmp(magic, "070702", 6) == 0) {
    char h[104];
    if (!ReadExact(h, sizeof h)) {
      Fail("Incorrect cpio archive");
      return kError;
    }
    uint32_t f[13];
    for (int i = 0; i < 13; ++i)
      if (!ParseHex(h + 8 * i, f[i])) {
        Fail("Incorrect cpio archive");
        return kError;
      }
    entry.mode = f[1];
    entry.mtime = int64_t(f[5]);
    entry.size = f[6];
    nameSize = f[11];
    headerSize = 110;
    dataAlign_ = 4;
  } else if (std::memcmp(magic, "070707", 6) == 0) {
    char h[70];
    if (!ReadExact(h, sizeof h)) {
      Fail("Incorrect cpio archive");
      return kError;
    }
    static const int widths[10] = {6, 6, 6, 6, 6, 6, 6, 11, 6, 11};
    uint64_t f[10];
    int at = 0;
    for (int i = 0; i < 10; ++i) {
      if (!ParseOctal(h + at, widths[i], f[i])) {
        Fail("Incorrect cpio archive");
        return kError;
      }
      at += widths[i];
    }
    entry.mode = uint32_t(f[2]);
    entry.mtime = int64_t(f[7]);
    nameSize = f[8];
    entry.size = f[9];
    headerSize = 76;
    dataAlign_ = 1;
  } else {
    Fail("Incorrect cpio archive");
    return kError;
  }
  if (nameSize == 0 || nameSize > 65536) {
    Fail("Incorrect cpio archive");
    return kError;
  }
  uint64_t padded = (nameSize + headerSize + dataAlign_ - 1) / dataAlign_ * dataAlign_ - headerSize;
  std::vector<char> name(padded);
  if (!ReadExact(name.data(), name.size())) {
    Fail("cpio stream ends inside a name");
    return kError;
  }
  entry.name.assign(name.data(), strnlen(name.data(), size_t(nameSize)));
  if (entry.name == "TRAILER!!!") {
    ended_ = true;
    return kEnd;
  }
  pendingData_ = entry.size;
  return kEntry;
}

bool CCpioReader::ReadData(kestrel::IByteSink* sink) {
  char buf[65536];
  while (pendingData_ > 0) {
    size_t want = size_t(std::min<uint64_t>(pendingData_, sizeof buf));
    size_t n = src_.Read(buf, want);
    if (n == 0) {
      pendingData_ = 0;
      return Fail("cpio member data ends early");
    }
    pos_ += n;
    pendingData_ -= n;
    if (sink && !sink->Write(buf, n)) {
      // Keep the stream in step for the next member even when the sink gives up.
      sink = nullptr;
      error_ = "output failed";
      while (pendingData_ > 0) {
        size_t m = src_.Read(buf, size_t(std::min<uint64_t>(pendingData_, sizeof buf)));
        if (m == 0) {
          pendingData_ = 0;
          break;
        }
        pos_ += m;
        pendingData_ -= m;
      }
      return false;
    }
  }
  return true;
}
