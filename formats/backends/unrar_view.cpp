#include "formats/backends/unrar_view.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cstring>

#include "codecs/aes.h"
#include "codecs/sha.h"
#include "io/crc32.h"
#include "io/endian.h"
#include "platform/codepage.h"

namespace kestrel::unrar {

// A key of the archive: what derives it, and what was derived (once, on first use).
struct RarView::Key {
  bool rar5 = false;
  uint8_t salt[16] = {};
  size_t saltSize = 0;     // RAR 3.x: 0 or 8
  uint8_t kdfCount = 0;    // RAR 5: log2 of the PBKDF2 iterations
  uint8_t iv[16] = {};     // RAR 5: from the record; RAR 3.x: derived
  bool hasCheck = false;   // RAR 5: the password check value
  uint8_t check[8] = {};
  // Derived:
  bool derived = false;
  ViewResult state = ViewResult::kOk;
  codecs::AesCbcContext aes;
  uint8_t hashKey[32] = {};

  void Wipe() {
    aes.Wipe();
    codecs::SecureWipe(hashKey, sizeof hashKey);
    derived = false;
  }
  bool SameDerivation(const Key& o) const {
    return rar5 == o.rar5 && saltSize == o.saltSize && kdfCount == o.kdfCount && hasCheck == o.hasCheck &&
           std::memcmp(salt, o.salt, saltSize) == 0 && std::memcmp(check, o.check, sizeof check) == 0;
  }
  // A RAR 5 encryption record's key fields from its KDF count on: salt, the IV when the record
  // holds one (a file's, not the archive's), then the check value when flag 1 says so. The caller
  // has checked that they fit.
  static Key Rar5(const uint8_t* p, uint64_t cflags, bool withIv) {
    Key key;
    key.rar5 = true;
    key.kdfCount = p[0];
    key.saltSize = 16;
    std::memcpy(key.salt, p + 1, 16);
    size_t at = 17;
    if (withIv) {
      std::memcpy(key.iv, p + at, 16);
      at += 16;
    }
    if (cflags & 1) {
      key.hasCheck = true;
      std::memcpy(key.check, p + at, 8);
    }
    return key;
  }
};

// A piece of the view: bytes of its own (rewritten headers), bytes copied from the archive, or
// encrypted bytes of the archive decrypted.
struct RarView::Segment {
  enum Kind { kBytes, kCopy, kDecrypt };
  uint64_t start = 0;   // in the view
  uint64_t length = 0;  // in the view
  int kind = kBytes;
  std::string bytes;
  uint64_t source = 0;  // kCopy, kDecrypt: where in the archive
  int key = -1;         // kDecrypt
};

namespace {

constexpr uint32_t kRar3Rounds = 0x40000;
constexpr uint32_t kRar5MaxKdfCount = 24;
constexpr uint64_t kRar5MaxHeader = 2 << 20;

uint64_t RoundUp16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

bool ReadVint(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  uint64_t v = 0;
  for (int shift = 0; p < end && shift < 70; shift += 7) {
    uint8_t b = *p++;
    if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

void PutVint(std::string& out, uint64_t v) {
  do {
    uint8_t b = uint8_t(v & 0x7F);
    v >>= 7;
    out.push_back(char(v ? b | 0x80 : b));
  } while (v);
}

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// RAR 3.x: SHA-1 over 2^18 rounds of the UTF-16LE password, the salt and a 3-byte counter (the
// password hashed as RAR 2.9 did, which matters from 29 characters on); the IV takes the last
// digest byte at every sixteenth of the rounds, the key the first 16 digest bytes in
// little-endian words.
void DeriveRar3(const std::string& password, const uint8_t* salt, size_t saltSize, uint8_t key[16], uint8_t iv[16]) {
  std::string raw = cp::Utf8ToUtf16Le(password);
  raw.append(reinterpret_cast<const char*>(salt), saltSize);
  codecs::Sha1Context sha;
  uint8_t digest[20];
  for (uint32_t i = 0; i < kRar3Rounds; ++i) {
    sha.UpdateRar29(reinterpret_cast<uint8_t*>(raw.data()), raw.size());
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    sha.Update(counter, 3);
    if (i % (kRar3Rounds / 16) == 0) {
      codecs::Sha1Context copy = sha;
      copy.Final(digest);
      iv[i / (kRar3Rounds / 16)] = digest[19];
    }
  }
  sha.Final(digest);
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) key[4 * w + b] = digest[4 * w + 3 - b];
  codecs::SecureWipe(digest, sizeof digest);
  codecs::SecureWipe(raw.data(), raw.size());
}

// Reads the archive at fixed offsets; a short read is a truncated archive.
struct Bytes {
  const io::RandomAccessInput& in;
  bool Get(uint64_t offset, size_t size, std::string& out) const {
    out.resize(size);
    return in.ReadExactAt(offset, out.data(), size);
  }
};

}  // namespace

// The walk's state: where it is in the archive and what it has put into the view.
struct RarView::Scan {
  const io::RandomAccessInput& in;
  bool withData;
  uint64_t pos = 0;
};

RarView::RarView() = default;

RarView::~RarView() {
  for (Key& k : keys_) k.Wipe();
  codecs::SecureWipe(password_.data(), password_.size());
}

void RarView::SetPassword(const std::string& password) {
  if (password == password_) return;
  codecs::SecureWipe(password_.data(), password_.size());
  password_ = password;
  proven_ = false;
  for (Key& k : keys_) k.Wipe();
}

void RarView::AddBytes(std::string bytes) {
  Segment s;
  s.start = size_;
  s.length = bytes.size();
  s.kind = Segment::kBytes;
  s.bytes = std::move(bytes);
  size_ += s.length;
  segments_.push_back(std::move(s));
}

void RarView::AddRange(int kind, uint64_t source, uint64_t length, int key) {
  if (length == 0) return;
  Segment s;
  s.start = size_;
  s.length = length;
  s.kind = kind;
  s.source = source;
  s.key = key;
  size_ += length;
  segments_.push_back(std::move(s));
}

int RarView::AddKey(const Key& key) {
  keys_.push_back(key);
  return int(keys_.size() - 1);
}

ViewResult RarView::Build(const io::RandomAccessInput& archive, const std::string& password, bool withData) {
  for (Key& k : keys_) k.Wipe();
  keys_.clear();
  segments_.clear();
  files_.clear();
  size_ = 0;
  encrypted_ = false;
  complete_ = false;
  archive_ = &archive;
  SetPassword(password);
  Scan scan{archive, withData};
  uint8_t sig[8] = {};
  if (archive.ReadAt(0, sig, 8) < 7 || std::memcmp(sig, "Rar!\x1a\x07", 6) != 0) return ViewResult::kOk;
  if (sig[6] == 0x00) return BuildRar3(scan);
  if (sig[6] == 0x01 && archive.Size() >= 8 && sig[7] == 0x00) return BuildRar5(scan);
  return ViewResult::kOk;
}

namespace {

// What a password and a salt derive, kept for the archive's next opening: the listing, the
// password check and the extraction each open it, and each derivation costs 2^15 to 2^18
// hashes. A few entries, wiped when the process ends.
struct DerivedKey {
  uint8_t tag[32] = {};  // SHA-256 of the derivation's inputs
  codecs::AesCbcContext aes;
  uint8_t iv[16] = {};
  uint8_t hashKey[32] = {};
  uint8_t check[8] = {};
  bool used = false;
};

class KeyCache {
 public:
  ~KeyCache() {
    for (DerivedKey& d : entries_) Wipe(d);
  }
  bool Find(const uint8_t tag[32], DerivedKey& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DerivedKey& d : entries_)
      if (d.used && std::memcmp(d.tag, tag, 32) == 0) {
        out = d;
        return true;
      }
    return false;
  }
  void Add(const DerivedKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    DerivedKey& slot = entries_[next_++ % entries_.size()];
    Wipe(slot);
    slot = key;
    slot.used = true;
  }

 private:
  static void Wipe(DerivedKey& d) { codecs::SecureWipe(&d, sizeof d); }
  std::mutex mutex_;
  std::array<DerivedKey, 8> entries_;
  size_t next_ = 0;
};

KeyCache& Cache() {
  static KeyCache cache;
  return cache;
}

}  // namespace

ViewResult RarView::Derive(Key& k) const {
  if (k.derived) return k.state;
  // Keys derived the same way share the work (RAR writes one salt for the whole archive).
  for (const Key& o : keys_) {
    if (&o != &k && o.derived && o.SameDerivation(k)) {
      k.aes = o.aes;
      std::memcpy(k.hashKey, o.hashKey, 32);
      if (!k.rar5) std::memcpy(k.iv, o.iv, 16);
      k.state = o.state;
      k.derived = true;
      return k.state;
    }
  }
  k.derived = true;
  if (password_.empty()) return k.state = ViewResult::kMissingPassword;
  DerivedKey d;
  {
    codecs::Sha256Context tag;
    const uint8_t params[3] = {uint8_t(k.rar5), k.kdfCount, uint8_t(k.saltSize)};
    tag.Update(params, 3);
    tag.Update(k.salt, k.saltSize);
    tag.Update(password_.data(), password_.size());
    tag.Final(d.tag);
  }
  if (!Cache().Find(d.tag, d)) {
    if (!k.rar5) {
      uint8_t key[16];
      DeriveRar3(password_, k.salt, k.saltSize, key, d.iv);
      codecs::AesSetDecryptKey128(key, d.aes);
      codecs::SecureWipe(key, sizeof key);
    } else {
      // RAR 5: the PBKDF2 block after n iterations is the key, after n + 16 the checksum key,
      // after n + 32 (folded to 8 bytes) the check value.
      codecs::Pbkdf2Sha256 kdf(password_.data(), password_.size(), k.salt, 16);
      kdf.Iterate((1u << k.kdfCount) - 1);
      uint8_t key[32];
      std::memcpy(key, kdf.Block(), 32);
      kdf.Iterate(16);
      std::memcpy(d.hashKey, kdf.Block(), 32);
      kdf.Iterate(16);
      for (int i = 0; i < 32; ++i) d.check[i % 8] ^= kdf.Block()[i];
      codecs::AesSetDecryptKey(key, d.aes);
      codecs::SecureWipe(key, sizeof key);
    }
    Cache().Add(d);
  }
  ViewResult state = ViewResult::kOk;
  if (k.rar5 && k.hasCheck && std::memcmp(d.check, k.check, 8) != 0) {
    state = ViewResult::kBadPassword;
  } else {
    if (k.rar5 && k.hasCheck) proven_ = true;
    k.aes = d.aes;
    std::memcpy(k.hashKey, d.hashKey, 32);
    if (!k.rar5) std::memcpy(k.iv, d.iv, 16);
  }
  codecs::SecureWipe(&d, sizeof d);
  return k.state = state;
}

ViewResult RarView::PrepareKey(const ViewFile& file) const {
  if (!file.encrypted || file.key < 0) return ViewResult::kOk;
  return Derive(keys_[size_t(file.key)]);
}

const ViewFile* RarView::FirstCheckedFile() const {
  for (const ViewFile& f : files_)
    if (f.encrypted && f.checkValue && f.key >= 0) return &f;
  return nullptr;
}

uint32_t RarView::TweakCrc(const ViewFile& file, uint32_t crc) const {
  if (file.key < 0) return crc;
  const Key& k = keys_[size_t(file.key)];
  uint8_t value[4], mac[32];
  io::PutLe32(value, crc);
  codecs::HmacSha256(k.hashKey, 32, value, 4, mac);
  uint32_t folded = 0;
  for (int i = 0; i < 32; ++i) folded ^= uint32_t(mac[i]) << (8 * (i & 3));
  return folded;
}

const ViewFile* RarView::FileAt(uint64_t viewPos) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), viewPos,
                             [](const ViewFile& f, uint64_t pos) { return f.headerPos < pos; });
  return it == files_.end() ? nullptr : &*it;
}

bool RarView::Decrypt(int key, uint64_t source, uint64_t from, size_t size, uint8_t* out) const {
  Key& k = keys_[size_t(key)];
  if (Derive(k) != ViewResult::kOk) {
    // No key: the layer refuses the file before its data is used.
    std::memset(out, 0, size);
    return true;
  }
  uint64_t first = from / 16, last = (from + size + 15) / 16;
  std::vector<uint8_t> buf(size_t(last - first) * 16);
  codecs::AesCbcContext ctx = k.aes;
  if (first == 0) {
    std::memcpy(ctx.Chain, k.iv, 16);
  } else if (!archive_->ReadExactAt(source + (first - 1) * 16, ctx.Chain, 16)) {
    ctx.Wipe();
    return false;
  }
  bool ok = archive_->ReadExactAt(source + first * 16, buf.data(), buf.size());
  if (ok) {
    codecs::AesCbcDecryptInPlace(ctx, buf.data(), buf.size());
    std::memcpy(out, buf.data() + (from - first * 16), size);
  }
  ctx.Wipe();
  codecs::SecureWipe(buf.data(), buf.size());
  return ok;
}

// RAR 5 pads compressed data to the cipher's blocks, and libarchive reads blocks up to the
// stated size whatever their last-block flag says: the view states the length of the blocks.
// Each block: flags (last block 0x40, 1 to 3 size bytes in bits 3-4), a check byte, its size.
uint64_t RarView::CompressedLength(int key, uint64_t source, uint64_t limit) const {
  uint64_t pos = 0;
  while (pos + 3 <= limit) {
    uint8_t head[5] = {};
    size_t take = size_t(std::min<uint64_t>(5, limit - pos));
    if (!Decrypt(key, source, pos, take, head)) break;
    size_t sizeBytes = ((head[0] >> 3) & 3) + 1u;
    if (sizeBytes == 4 || 2 + sizeBytes > take) break;
    uint8_t check = 0x5A ^ head[0];
    uint64_t size = 0;
    for (size_t i = 0; i < sizeBytes; ++i) {
      check ^= head[2 + i];
      size |= uint64_t(head[2 + i]) << (8 * i);
    }
    if (check != head[1]) break;  // not a block: a wrong password, or damage
    pos += 2 + sizeBytes + size;
    if (pos > limit) break;
    if (head[0] & 0x40) return pos;
  }
  return limit;
}

int64_t RarView::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (offset >= size_) return 0;
  size = size_t(std::min<uint64_t>(size, size_ - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                             [](uint64_t pos, const Segment& s) { return pos < s.start; });
  size_t done = 0;
  for (--it; done < size && it != segments_.end(); ++it) {
    uint64_t from = offset + done - it->start;
    size_t take = size_t(std::min<uint64_t>(size - done, it->length - from));
    bool ok = true;
    switch (it->kind) {
      case Segment::kBytes: std::memcpy(out + done, it->bytes.data() + from, take); break;
      case Segment::kCopy: ok = archive_->ReadExactAt(it->source + from, out + done, take); break;
      case Segment::kDecrypt: ok = Decrypt(it->key, it->source, from, take, out + done); break;
    }
    if (!ok) return -1;
    done += take;
  }
  return int64_t(done);
}

// RAR 1.5 to 4.x: blocks of CRC16 (2), type (1), flags (2), size (2) and, with flag 0x8000, a
// 32-bit data size; with encrypted headers (main header flag 0x80) every block after the main
// header is an 8-byte salt and the block encrypted to a multiple of 16 bytes.
ViewResult RarView::BuildRar3(Scan& scan) {
  const Bytes in{scan.in};
  const uint64_t end = scan.in.Size();
  std::string h;
  if (!in.Get(7, 7, h) || uint8_t(h[2]) != 0x73) return ViewResult::kOk;
  uint16_t mainSize = io::GetLe16(U(h) + 5);
  if (mainSize < 13 || !in.Get(7, mainSize, h) || (io::Crc32Of(U(h) + 2, mainSize - 2) & 0xFFFF) != io::GetLe16(U(h)))
    return ViewResult::kOk;
  uint16_t mainFlags = io::GetLe16(U(h) + 3);
  const bool encryptedHeaders = mainFlags & 0x0080;
  const bool volume = mainFlags & 0x0001;
  if (encryptedHeaders) {
    encrypted_ = true;
    if (volume) return ViewResult::kUnsupported;
  }
  auto fixCrc = [](std::string& b) { io::PutLe16(b.data(), uint16_t(io::Crc32Of(U(b) + 2, b.size() - 2))); };
  // The marker, then the main header without the encryption, comment and solid flags.
  AddBytes(std::string("Rar!\x1a\x07\x00", 7));
  uint16_t flags = mainFlags & ~0x0082;
  if (!scan.withData) flags &= ~0x0008;
  std::string main = h;
  io::PutLe16(main.data() + 3, flags);
  fixCrc(main);
  AddBytes(main);
  scan.pos = 7 + mainSize + ((mainFlags & 0x8000) && mainSize >= 11 ? io::GetLe32(U(h) + 7) : 0);

  int headerKey = -1;
  ViewResult keyState = ViewResult::kOk;
  enum class Read { kGood, kBadCheck, kBadSize, kEnd };
  // Reads the block at `pos`, decrypted when the headers are encrypted: kBadCheck when it was read
  // whole and does not check, kBadSize when its size is below 7 or runs past the end, kEnd when
  // not even its start is there or there is no key (keyState says why).
  auto readBlock = [&](uint64_t pos, std::string& block, uint64_t& dataPos) {
    if (!encryptedHeaders) {
      std::string lead;
      if (!in.Get(pos, 7, lead)) return Read::kEnd;
      uint16_t size = io::GetLe16(U(lead) + 5);
      if (size < 7 || !in.Get(pos, size, block)) return Read::kBadSize;
      dataPos = pos + size;
    } else {
      std::string salt, lead;
      if (!in.Get(pos, 8, salt) || !in.Get(pos + 8, 16, lead)) return Read::kEnd;
      Key key;
      key.saltSize = 8;
      std::memcpy(key.salt, salt.data(), 8);
      if (headerKey < 0 || !keys_[size_t(headerKey)].SameDerivation(key)) headerKey = AddKey(key);
      Key& k = keys_[size_t(headerKey)];
      keyState = Derive(k);
      if (keyState != ViewResult::kOk) return Read::kEnd;
      codecs::AesCbcContext ctx = k.aes;
      std::memcpy(ctx.Chain, k.iv, 16);
      codecs::AesCbcDecryptInPlace(ctx, reinterpret_cast<uint8_t*>(lead.data()), 16);
      uint16_t size = io::GetLe16(U(lead) + 5);
      uint64_t padded = RoundUp16(size);
      if (size < 7 || !in.Get(pos + 8, size_t(padded), block)) {
        ctx.Wipe();
        return Read::kBadSize;
      }
      ctx = k.aes;
      std::memcpy(ctx.Chain, k.iv, 16);
      codecs::AesCbcDecryptInPlace(ctx, reinterpret_cast<uint8_t*>(block.data()), block.size());
      ctx.Wipe();
      block.resize(size);
      dataPos = pos + 8 + padded;
    }
    return (io::Crc32Of(U(block) + 2, block.size() - 2) & 0xFFFF) == io::GetLe16(U(block)) ? Read::kGood
                                                                                             : Read::kBadCheck;
  };
  // The data size a block states: 32 bits with flag 0x8000, file and service blocks' high 32
  // bits at 32 with flag 0x100.
  auto dataSize = [](const std::string& block) {
    const uint8_t type = uint8_t(block[2]);
    const uint16_t bflags = io::GetLe16(U(block) + 3);
    uint64_t add = (bflags & 0x8000) && block.size() >= 11 ? io::GetLe32(U(block) + 7) : 0;
    if ((type == 0x74 || type == 0x7A) && (bflags & 0x0100) && block.size() >= 36)
      add |= uint64_t(io::GetLe32(U(block) + 32)) << 32;
    return add;
  };
  bool first = true;
  while (scan.pos < end) {
    std::string block;
    uint64_t dataPos = 0;
    const Read read = readBlock(scan.pos, block, dataPos);
    if (read != Read::kGood) {
      if (keyState != ViewResult::kOk) return keyState;
      // A wrong password shows first as a header that does not check, unless the block after it
      // (found through the sizes it states) checks: then the password is right and this header
      // is damaged.
      if (encryptedHeaders && first && read != Read::kEnd) {
        std::string next;
        uint64_t nextData = 0, at = read == Read::kBadCheck ? dataPos + dataSize(block) : 0;
        if (at <= scan.pos || at >= end || readBlock(at, next, nextData) != Read::kGood)
          return keyState != ViewResult::kOk ? keyState : ViewResult::kBadPassword;
        proven_ = true;
      }
      break;
    }
    if (encryptedHeaders) proven_ = true;
    first = false;
    const uint8_t type = uint8_t(block[2]);
    const uint16_t bflags = io::GetLe16(U(block) + 3);
    const bool large = (type == 0x74 || type == 0x7A) && (bflags & 0x0100);
    if (large && block.size() < 40) break;
    const uint64_t add = dataSize(block);
    if (type == 0x7B) {
      AddBytes(block);
      complete_ = true;
      break;
    }
    if (type != 0x74) {  // comments, service blocks, recovery records: not needed to extract
      scan.pos = dataPos + add;
      continue;
    }
    // File header: pack size 7, unpacked size 11, host 15, CRC 16, time 20, version 24,
    // method 25, name size 26, attributes 28, high sizes 32 (flag 0x100), name, salt (0x400).
    if (block.size() < 32) break;
    size_t nameAt = large ? 40 : 32;
    size_t saltAt = nameAt + io::GetLe16(U(block) + 26);
    const bool hasSalt = bflags & 0x0400;
    if (saltAt + (hasSalt ? 8 : 0) > block.size()) break;
    ViewFile file;
    file.headerPos = size_;
    file.packedSize = add;
    file.encrypted = bflags & 0x0004;
    if (file.encrypted) encrypted_ = true;
    uint64_t available = dataPos < end ? end - dataPos : 0;
    file.cut = add > available;
    if (file.encrypted && volume) return ViewResult::kUnsupported;
    if (file.encrypted && uint8_t(block[24]) < 29) file.undecryptable = true;
    if (!file.encrypted || file.undecryptable) {
      AddBytes(block);
      files_.push_back(file);
      AddRange(Segment::kCopy, dataPos, std::min(add, available), -1);
      if (add > available) break;
      scan.pos = dataPos + add;
      continue;
    }
    const bool stored = uint8_t(block[25]) == 0x30;
    uint64_t unpacked = io::GetLe32(U(block) + 11) | (large ? uint64_t(io::GetLe32(U(block) + 36)) << 32 : 0);
    uint64_t plain = !scan.withData ? 0 : stored ? std::min(unpacked, add & ~uint64_t(15)) : add & ~uint64_t(15);
    std::string out = block.substr(0, saltAt) + block.substr(saltAt + (hasSalt ? 8 : 0));
    uint16_t outFlags = bflags & ~0x0404;
    if (!scan.withData) {
      outFlags &= ~0x0010;  // not solid
      out[25] = char(0x30);
    }
    io::PutLe16(out.data() + 3, outFlags);
    io::PutLe16(out.data() + 5, uint16_t(out.size()));
    io::PutLe32(out.data() + 7, uint32_t(plain));
    if (large) io::PutLe32(out.data() + 32, uint32_t(plain >> 32));
    fixCrc(out);
    Key key;
    key.saltSize = hasSalt ? 8 : 0;
    if (hasSalt) std::memcpy(key.salt, block.data() + saltAt, 8);
    file.key = AddKey(key);
    file.crcKnown = !(bflags & 0x0002);  // a file continued in the next volume has no CRC of its own
    file.storedCrc = io::GetLe32(U(block) + 16);
    AddBytes(out);
    files_.push_back(file);
    uint64_t ready = std::min(plain, available & ~uint64_t(15));
    AddRange(Segment::kDecrypt, dataPos, ready, file.key);
    if (ready < plain) break;
    scan.pos = dataPos + add;
  }
  complete_ = complete_ || scan.pos == end;
  return ViewResult::kOk;
}

// RAR 5: blocks of CRC32 (4), header size (vint), then type, flags, extra area size (flag 1),
// data size (flag 2), the type's fields and the extra area; with encrypted headers (a type 4
// block after the signature) every later block is a 16-byte IV and the block encrypted to a
// multiple of 16 bytes.
ViewResult RarView::BuildRar5(Scan& scan) {
  const Bytes in{scan.in};
  const uint64_t end = scan.in.Size();
  scan.pos = 8;
  AddBytes(std::string("Rar!\x1a\x07\x01\x00", 8));
  // Reads the block at scan.pos, decrypted when `key` is given; false at the end or on damage.
  auto readBlock = [&](int key, std::string& block, uint64_t& dataPos) {
    uint64_t at = scan.pos + (key >= 0 ? 16 : 0);
    std::string lead;
    if (!in.Get(at, std::min<uint64_t>(16, end - std::min(end, at)), lead) || lead.size() < 7) return false;
    codecs::AesCbcContext ctx;
    if (key >= 0) {
      if (lead.size() < 16) return false;
      std::string iv;
      if (!in.Get(scan.pos, 16, iv)) return false;
      ctx = keys_[size_t(key)].aes;
      std::memcpy(ctx.Chain, iv.data(), 16);
      codecs::AesCbcContext first = ctx;
      codecs::AesCbcDecryptInPlace(first, reinterpret_cast<uint8_t*>(lead.data()), 16);
      first.Wipe();
    }
    const uint8_t* p = U(lead) + 4;
    uint64_t size;
    if (!ReadVint(p, U(lead) + lead.size(), &size) || size == 0 || size > kRar5MaxHeader) return false;
    uint64_t full = uint64_t(p - U(lead)) + size;
    uint64_t stored = key >= 0 ? RoundUp16(full) : full;
    if (!in.Get(at, size_t(stored), block)) return false;
    if (key >= 0) codecs::AesCbcDecryptInPlace(ctx, reinterpret_cast<uint8_t*>(block.data()), block.size());
    ctx.Wipe();
    block.resize(size_t(full));
    dataPos = at + stored;
    return io::Crc32Of(U(block) + 4, block.size() - 4) == io::GetLe32(U(block));
  };

  int headerKey = -1;
  bool volume = false;
  for (bool firstBlock = true; scan.pos < end; firstBlock = false) {
    std::string block;
    uint64_t dataPos = 0;
    if (!readBlock(headerKey, block, dataPos)) break;
    if (headerKey >= 0) proven_ = true;  // a header the password decrypted checked
    const uint8_t* p = U(block) + 4;
    const uint8_t* blockEnd = U(block) + block.size();
    uint64_t size, type, hflags, extraSize = 0, dataSize = 0;
    ReadVint(p, blockEnd, &size);
    if (!ReadVint(p, blockEnd, &type) || !ReadVint(p, blockEnd, &hflags)) break;
    if ((hflags & 1) && !ReadVint(p, blockEnd, &extraSize)) break;
    if ((hflags & 2) && !ReadVint(p, blockEnd, &dataSize)) break;
    const uint8_t* fields = p;
    if (extraSize > uint64_t(blockEnd - fields)) break;
    const uint8_t* extra = blockEnd - extraSize;
    uint64_t available = dataPos < end ? end - dataPos : 0;
    // Writes a block of `type` with `body` (its fields and extra area) and a data area.
    auto emit = [&](uint64_t btype, uint64_t bflags, const std::string& body, uint64_t bextra, uint64_t bdata) {
      std::string inner;
      PutVint(inner, btype);
      PutVint(inner, bflags);
      if (bflags & 1) PutVint(inner, bextra);
      if (bflags & 2) PutVint(inner, bdata);
      inner += body;
      std::string out(4, '\0');
      PutVint(out, inner.size());
      out += inner;
      io::PutLe32(out.data(), io::Crc32Of(U(out) + 4, out.size() - 4));
      AddBytes(std::move(out));
    };

    if (type == 4) {  // archive encryption: version, flags, KDF count, salt, check value
      if (!firstBlock) break;
      encrypted_ = true;
      uint64_t version, cflags;
      if (!ReadVint(p, blockEnd, &version) || !ReadVint(p, blockEnd, &cflags)) break;
      if (version != 0) return ViewResult::kUnsupported;
      if (blockEnd - p < 17 + ((cflags & 1) ? 12 : 0)) break;
      Key key = Key::Rar5(p, cflags, false);
      if (key.kdfCount > kRar5MaxKdfCount) return ViewResult::kUnsupported;
      headerKey = AddKey(key);
      ViewResult r = Derive(keys_[size_t(headerKey)]);
      if (r != ViewResult::kOk) return r;
      scan.pos = dataPos + dataSize;
      continue;
    }
    if (type == 5) {
      emit(type, hflags & ~uint64_t(3), std::string(reinterpret_cast<const char*>(fields), extra - fields), 0, 0);
      complete_ = true;
      break;
    }
    if (type == 1) {  // main: archive flags (volume 1, volume number 2, solid 4), the rest as is
      uint64_t aflags;
      const uint8_t* q = fields;
      if (!ReadVint(q, extra, &aflags)) break;
      volume = aflags & 1;
      if (volume && headerKey >= 0) return ViewResult::kUnsupported;
      std::string body;
      PutVint(body, scan.withData ? aflags : aflags & ~uint64_t(4));
      body.append(reinterpret_cast<const char*>(q), blockEnd - q);
      emit(type, hflags & ~uint64_t(2), body, extraSize, 0);
      scan.pos = dataPos + dataSize;
      continue;
    }
    if (type != 2) {  // service blocks (comment, quick open, recovery): not needed to extract
      scan.pos = dataPos + dataSize;
      continue;
    }
    // File: flags (directory 1, time 2, CRC 4, unknown size 8), unpacked size, attributes,
    // [time], [CRC], compression info (method in bits 7-9, solid bit 6), host, name size, name.
    uint64_t fflags, unpacked, attributes, compression, host, nameSize;
    const uint8_t* q = fields;
    if (!ReadVint(q, extra, &fflags) || !ReadVint(q, extra, &unpacked) || !ReadVint(q, extra, &attributes)) break;
    const uint8_t* timeAt = q;
    if ((fflags & 2) && extra - q < 4) break;
    if (fflags & 2) q += 4;
    const uint8_t* crcAt = q;
    if ((fflags & 4) && extra - q < 4) break;
    if (fflags & 4) q += 4;
    if (!ReadVint(q, extra, &compression) || !ReadVint(q, extra, &host) || !ReadVint(q, extra, &nameSize)) break;
    if (nameSize > uint64_t(extra - q)) break;
    // The extra records: size, type, data; type 1 is the file's encryption, type 2 its hash.
    std::string otherRecords;
    const uint8_t* crypt = nullptr;
    const uint8_t* cryptEnd = nullptr;
    bool recordsOk = true;
    std::vector<std::pair<const uint8_t*, const uint8_t*>> hashRecords;
    for (const uint8_t* r = extra; r < blockEnd;) {
      const uint8_t* start = r;
      uint64_t rsize, rtype;
      if (!ReadVint(r, blockEnd, &rsize) || rsize > uint64_t(blockEnd - r)) {
        recordsOk = false;
        break;
      }
      const uint8_t* next = r + rsize;
      if (!ReadVint(r, next, &rtype)) {
        recordsOk = false;
        break;
      }
      if (rtype == 1) {
        crypt = r;
        cryptEnd = next;
      } else if (rtype == 2) {
        hashRecords.emplace_back(start, next);
      } else {
        otherRecords.append(reinterpret_cast<const char*>(start), next - start);
      }
      r = next;
    }
    if (!recordsOk) break;
    ViewFile file;
    file.headerPos = size_;
    file.packedSize = dataSize;
    file.encrypted = crypt != nullptr;
    file.cut = dataSize > available;
    auto copyAsIs = [&] {
      emit(type, hflags, std::string(reinterpret_cast<const char*>(fields), blockEnd - fields), extraSize, dataSize);
      files_.push_back(file);
      AddRange(Segment::kCopy, dataPos, std::min(dataSize, available), -1);
    };
    if (!file.encrypted) {
      copyAsIs();
      if (dataSize > available) break;
      scan.pos = dataPos + dataSize;
      continue;
    }
    encrypted_ = true;
    // The file's encryption: version, flags (check value 1, tweaked checksums 2), KDF count,
    // salt, IV, check value.
    uint64_t version, cflags;
    const uint8_t* c = crypt;
    if (!ReadVint(c, cryptEnd, &version) || !ReadVint(c, cryptEnd, &cflags)) break;
    bool split = hflags & (0x08 | 0x10);
    // A record that ends after its flags is cut: the length check below ends the walk there.
    if (version != 0 || (c < cryptEnd && c[0] > kRar5MaxKdfCount) || split || volume) {
      file.undecryptable = true;
      copyAsIs();
      if (dataSize > available) break;
      scan.pos = dataPos + dataSize;
      continue;
    }
    if (cryptEnd - c < 33 + ((cflags & 1) ? 12 : 0)) break;
    Key key = Key::Rar5(c, cflags, true);
    file.key = AddKey(key);
    file.checkValue = key.hasCheck;
    const bool tweaked = cflags & 2;
    file.tweakedCrc = tweaked && (fflags & 4);
    file.crcKnown = fflags & 4;
    if (file.crcKnown) file.storedCrc = io::GetLe32(crcAt);
    // The rewritten header: no encryption record, and with tweaked checksums no CRC and no hash
    // (the layer checks the CRC itself).
    const bool stored = ((compression >> 7) & 7) == 0;
    const uint64_t padded = dataSize & ~uint64_t(15);
    uint64_t plain = padded;
    if (!scan.withData) {
      plain = 0;
    } else if (stored) {
      if (!(fflags & 8)) plain = std::min(unpacked, padded);
    } else if (Derive(keys_[size_t(file.key)]) == ViewResult::kOk) {
      plain = CompressedLength(file.key, dataPos, std::min(padded, available & ~uint64_t(15)));
    }
    uint64_t outFlags = file.tweakedCrc ? fflags & ~uint64_t(4) : fflags;
    uint64_t outCompression = scan.withData ? compression : compression & ~uint64_t(0x3C0);
    std::string body;
    PutVint(body, outFlags);
    PutVint(body, unpacked);
    PutVint(body, attributes);
    if (fflags & 2) body.append(reinterpret_cast<const char*>(timeAt), 4);
    if (outFlags & 4) body.append(reinterpret_cast<const char*>(crcAt), 4);
    PutVint(body, outCompression);
    PutVint(body, host);
    PutVint(body, nameSize);
    body.append(reinterpret_cast<const char*>(q), nameSize);
    if (!tweaked)
      for (const auto& [from, to] : hashRecords) otherRecords.append(reinterpret_cast<const char*>(from), to - from);
    body += otherRecords;
    uint64_t outHflags = (hflags & ~uint64_t(3)) | (otherRecords.empty() ? 0 : 1) | 2;
    emit(type, outHflags, body, otherRecords.size(), plain);
    files_.push_back(file);
    uint64_t ready = std::min(plain, available & ~uint64_t(15));
    AddRange(Segment::kDecrypt, dataPos, ready, file.key);
    if (ready < plain || dataSize > available) break;
    scan.pos = dataPos + dataSize;
  }
  complete_ = complete_ || scan.pos == end;
  return ViewResult::kOk;
}

}  // namespace kestrel::unrar
