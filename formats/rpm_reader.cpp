#include "formats/rpm_reader.h"

#include <zlib.h>

#include <cstring>

namespace {

uint32_t Be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

// A gzip member stream (or a plain stream) over the payload's bytes.
struct CRpmPayload::Inflater {
  std::FILE* file = nullptr;
  bool gzip = true;
  bool done = false;
  z_stream zs{};
  unsigned char in[65536];
  uint64_t packedRead = 0;
  ~Inflater() {
    if (gzip) inflateEnd(&zs);
  }
};

CRpmPayload::CRpmPayload() = default;

CRpmPayload::~CRpmPayload() {
  inflater_.reset();
  if (file_) std::fclose(file_);
}

bool CRpmPayload::Refuse(const std::string& why) {
  error_ = why;
  failed_ = true;
  return false;
}

bool CRpmPayload::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return Refuse("cannot open the package");
  std::fseek(file_, 0, SEEK_END);
  long long length = std::ftell(file_);
  std::fseek(file_, 0, SEEK_SET);
  unsigned char lead[96];
  size_t got = std::fread(lead, 1, sizeof lead, file_);
  if (got >= 6 && std::memcmp(lead, "0707", 4) == 0) {
    payloadStart_ = 0;  // a bare cpio archive
  } else {
    if (got < 96 || Be32(lead) != 0xEDABEEDBu) return Refuse("not an RPM package");
    if (lead[4] < 3) return Refuse("RPM lead version below 3");
    unsigned sigType = unsigned(lead[78]) << 8 | lead[79];
    uint64_t pos = 96;
    auto readIntro = [&](uint64_t at, uint64_t& skip) {
      unsigned char intro[16];
      if (std::fseek(file_, long(at), SEEK_SET) != 0 || std::fread(intro, 1, 16, file_) != 16) return false;
      if (intro[0] != 0x8E || intro[1] != 0xAD || intro[2] != 0xE8 || intro[3] != 0x01) return false;
      skip = uint64_t(Be32(intro + 8)) * 16 + Be32(intro + 12);
      return true;
    };
    uint64_t skip = 0;
    if (sigType == 1) {
      pos += 256;
    } else if (sigType == 5) {
      if (!readIntro(pos, skip)) return Refuse("bad signature header");
      pos += 16 + skip;
      pos = (pos + 7) / 8 * 8;  // the signature is padded to a multiple of 8
    } else if (sigType != 0) {
      return Refuse("unknown RPM signature type");
    }
    if (!readIntro(pos, skip)) return Refuse("bad RPM header");
    pos += 16 + skip;
    if (pos > uint64_t(length)) return Refuse("payload past the end of the package");
    payloadStart_ = pos;
  }
  packedSize_ = uint64_t(length) - payloadStart_;
  std::fseek(file_, long(payloadStart_), SEEK_SET);
  unsigned char magic[6] = {0};
  size_t m = std::fread(magic, 1, sizeof magic, file_);
  std::fseek(file_, long(payloadStart_), SEEK_SET);
  inflater_ = std::make_unique<Inflater>();
  inflater_->file = file_;
  if (m >= 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
    inflater_->gzip = true;
    if (inflateInit2(&inflater_->zs, 15 + 16) != Z_OK) return Refuse("out of memory");
  } else if (m >= 4 && std::memcmp(magic, "0707", 4) == 0) {
    inflater_->gzip = false;
  } else {
    inflater_->gzip = false;
    inflater_.reset();
    return Refuse("payload compression not supported");
  }
  return true;
}

size_t CRpmPayload::Read(void* buffer, size_t size) {
  if (!inflater_ || failed_ || inflater_->done || size == 0) return 0;
  Inflater& in = *inflater_;
  if (!in.gzip) {
    size_t n = std::fread(buffer, 1, size, file_);
    in.packedRead += n;
    return n;
  }
  in.zs.next_out = static_cast<Bytef*>(buffer);
  in.zs.avail_out = uInt(std::min<size_t>(size, 1u << 30));
  while (in.zs.avail_out > 0) {
    if (in.zs.avail_in == 0) {
      size_t n = std::fread(in.in, 1, sizeof in.in, file_);
      if (n == 0) {
        // A payload that stops inside its gzip stream is damaged.
        failed_ = true;
        error_ = "payload ends early";
        break;
      }
      in.packedRead += n;
      in.zs.next_in = in.in;
      in.zs.avail_in = uInt(n);
    }
    int rc = inflate(&in.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      in.done = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failed_ = true;
      error_ = "payload data is damaged";
      break;
    }
  }
  return size - in.zs.avail_out;
}

uint64_t CRpmPayload::PackedRead() const { return inflater_ ? inflater_->packedRead : 0; }

bool CRpmPayload::Finish() {
  char buf[65536];
  while (!failed_ && Read(buf, sizeof buf) > 0) {
  }
  return !failed_;
}
