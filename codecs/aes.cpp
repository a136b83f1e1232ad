/*
 * Implements AES with CBC chaining, a stream decoder on top of it and the key handling of 7zAES.
 * Key setup builds the lookup tables and writes the round keys into an AesCbcContext; the caller
 * loads the IV into Chain, which carries the chaining state from block to block and call to call.
 * Encryption and decryption need different schedules, so the matching key setup must come first.
 * AES-256 can run on AES-NI, while the other key sizes use the tables. State words hold their
 * first byte in the low bits.
 */
#include "codecs/aes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "codecs/random_generator.h"
#include "codecs/sha.h"
#include "io/endian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KESTREL_AES_NI 1
#endif

namespace kestrel::codecs {
namespace {

constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// These tables are zero until BuildTablesOnce has run. Key setup sees to that, so it must come
// before any block is processed.
uint8_t gInvSbox[256];
uint32_t gT[4][256];
uint32_t gD[4][256];

// Doubles a value in the AES field; a bit shifted out at the top is folded back with 0x1B. 0x57
// gives 0xAE, and 0xAE gives 0x5C ^ 0x1B = 0x47.
inline uint8_t Xtime(uint8_t v) { return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1B : 0)); }
inline uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}
inline uint8_t B(uint32_t w, int i) { return uint8_t(w >> (8 * i)); }

// A gT entry joins SubBytes and MixColumns for one byte, a gD entry their inverses, with one table
// per row of the state. For byte 0, s is 0x63, s2 is 0xC6 and s3 is 0xA5, so gT[0][0] holds the
// bytes C6 63 63 A5. gInvSbox needs its own loop first, because the second loop reads it at every
// index.
void BuildTablesOnce() {
  for (int i = 0; i < 256; ++i) gInvSbox[kSbox[i]] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kSbox[i], s2 = Xtime(s), s3 = uint8_t(s2 ^ s);
    gT[0][i] = Word(s2, s, s, s3);
    gT[1][i] = Word(s3, s2, s, s);
    gT[2][i] = Word(s, s3, s2, s);
    gT[3][i] = Word(s, s, s3, s2);
    // The factors 9, 11, 13 and 14 of InvMixColumns are put together from doublings: 14 is 8 ^ 4 ^
    // 2.
    uint8_t c = gInvSbox[i], c2 = Xtime(c), c4 = Xtime(c2), c8 = Xtime(c4);
    uint8_t c9 = uint8_t(c8 ^ c), cB = uint8_t(c8 ^ c2 ^ c), cD = uint8_t(c8 ^ c4 ^ c),
            cE = uint8_t(c8 ^ c4 ^ c2);
    gD[0][i] = Word(cE, c9, cD, cB);
    gD[1][i] = Word(cB, cE, c9, cD);
    gD[2][i] = Word(cD, cB, cE, c9);
    gD[3][i] = Word(c9, cD, cB, cE);
  }
}

inline uint32_t SubWord(uint32_t w) {
  return Word(kSbox[B(w, 0)], kSbox[B(w, 1)], kSbox[B(w, 2)], kSbox[B(w, 3)]);
}

#ifdef KESTREL_AES_NI
bool HaveAesNi() {
  static const bool have = [] {
    unsigned a, b, c, d;
    // CPUID leaf 1 reports AES-NI in ECX bit 25 and SSE4.1 in bit 19. Both are required because
    // the functions below are compiled for both.
    return __get_cpuid(1, &a, &b, &c, &d) && ((c >> 25) & 1) && ((c >> 19) & 1);
  }();
  return have;
}

// Uses the 15 round keys of AES-256, so the caller checks for RoundPairs == 7. Blocks go one at a
// time, since each needs the ciphertext of the one before.
__attribute__((target("aes,sse4.1"))) void CbcEncryptNi(AesCbcContext& ctx, uint8_t* data, size_t blocks) {
  __m128i k[15];
  for (int i = 0; i < 15; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ctx.RoundKeys[4 * i]));
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.Chain));
  for (; blocks--; data += 16) {
    __m128i x = _mm_xor_si128(chain, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < 14; ++r) x = _mm_aesenc_si128(x, k[r]);
    chain = _mm_aesenclast_si128(x, k[14]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), chain);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx.Chain), chain);
}

// The decryption schedule is the equivalent inverse cipher's: round key 14 first.
__attribute__((target("aes,sse4.1"))) void CbcDecryptNi(AesCbcContext& ctx, uint8_t* data, size_t blocks) {
  __m128i k[15];
  for (int i = 0; i < 15; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ctx.RoundKeys[4 * i]));
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx.Chain));
  // Decrypting a block does not wait for the previous one, so four pass through the rounds
  // together and their instructions can overlap. The ciphertext is kept in c because the output
  // overwrites data while the next block still needs it for its XOR.
  while (blocks >= 4) {
    __m128i c[4], x[4];
    for (int j = 0; j < 4; ++j) {
      c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j));
      x[j] = _mm_xor_si128(c[j], k[14]);
    }
    for (int r = 13; r >= 1; --r)
      for (int j = 0; j < 4; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    for (int j = 0; j < 4; ++j) {
      x[j] = _mm_aesdeclast_si128(x[j], k[0]);
      x[j] = _mm_xor_si128(x[j], j == 0 ? chain : c[j - 1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 16 * j), x[j]);
    }
    chain = c[3];
    data += 64;
    blocks -= 4;
  }
  for (; blocks--; data += 16) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    __m128i x = _mm_xor_si128(c, k[14]);
    for (int r = 13; r >= 1; --r) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_xor_si128(_mm_aesdeclast_si128(x, k[0]), chain);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data), x);
    chain = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx.Chain), chain);
}
#endif

}  // namespace

void AesCbcContext::Wipe() { SecureWipe(this, sizeof *this); }

void BuildAesTables() {
  static std::once_flag once;
  // Threads may set keys at the same time: one builds the tables and the others wait until they
  // are complete.
  std::call_once(once, BuildTablesOnce);
}

namespace {

// FIPS-197 key expansion for a key of `nk` words (4, 6 or 8).
void ExpandKey(const uint8_t* key, int nk, AesCbcContext& ctx) {
  BuildAesTables();
  uint32_t* w = ctx.RoundKeys;
  // There are nk + 6 rounds, stored halved: 4, 6 or 8 key words give 10, 12 or 14 rounds and 5, 6
  // or 7 pairs. The schedule then takes 44, 52 or 60 words.
  ctx.RoundPairs = uint32_t(nk + 6) / 2;
  ctx.Decrypting = false;
  for (int i = 0; i < nk; ++i) w[i] = io::GetLe32(key + 4 * i);
  for (int i = nk; i < 4 * (nk + 7); ++i) {
    uint32_t t = w[i - 1];
    // The first word of each group of nk is rotated by one byte, substituted and given a round
    // constant. With the first byte in the low bits, that rotation goes right. A 256-bit key also
    // substitutes in the middle of its group.
    if (i % nk == 0)
      t = SubWord((t >> 8) | (t << 24)) ^ kRcon[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = SubWord(t);
    w[i] = w[i - nk] ^ t;
  }
}

}  // namespace

void AesSetEncryptKey(const uint8_t key[32], AesCbcContext& ctx) { ExpandKey(key, 8, ctx); }
void AesSetEncryptKey192(const uint8_t key[24], AesCbcContext& ctx) { ExpandKey(key, 6, ctx); }

namespace {

// The equivalent inverse cipher's schedule: every round key but the first and last through
// InvMixColumns.
void InvertSchedule(AesCbcContext& ctx) {
  ctx.Decrypting = true;
  for (uint32_t i = 4; i < 8 * ctx.RoundPairs; ++i) {
    uint32_t w = ctx.RoundKeys[i];
    // gD undoes the S-box before it mixes, so kSbox is applied first and only InvMixColumns
    // remains. For AES-256 this changes words 4 to 55.
    ctx.RoundKeys[i] = gD[0][kSbox[B(w, 0)]] ^ gD[1][kSbox[B(w, 1)]] ^ gD[2][kSbox[B(w, 2)]] ^
                       gD[3][kSbox[B(w, 3)]];
  }
}

}  // namespace

void AesSetDecryptKey(const uint8_t key[32], AesCbcContext& ctx) {
  AesSetEncryptKey(key, ctx);
  InvertSchedule(ctx);
}

void AesSetEncryptKey128(const uint8_t key[16], AesCbcContext& ctx) { ExpandKey(key, 4, ctx); }

void AesSetDecryptKey128(const uint8_t key[16], AesCbcContext& ctx) {
  AesSetEncryptKey128(key, ctx);
  InvertSchedule(ctx);
}

// The shifted column indices do ShiftRows: column 3 takes its row 1 byte from column 0. The input
// is read completely before output is written, so in and out may be the same buffer, as in
// AesCbcEncrypt.
void AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const uint32_t* rk, uint32_t roundPairs) {
  uint32_t s[4], t[4];
  for (int i = 0; i < 4; ++i) s[i] = io::GetLe32(in + 4 * i) ^ rk[i];
  uint32_t rounds = roundPairs * 2;
  for (uint32_t r = 1; r < rounds; ++r) {
    const uint32_t* k = rk + 4 * r;
    for (int c = 0; c < 4; ++c)
      t[c] = gT[0][B(s[c], 0)] ^ gT[1][B(s[(c + 1) & 3], 1)] ^ gT[2][B(s[(c + 2) & 3], 2)] ^
             gT[3][B(s[(c + 3) & 3], 3)] ^ k[c];
    std::memcpy(s, t, sizeof s);
  }
  // The last round has no MixColumns, so it uses the S-box directly instead of gT.
  const uint32_t* k = rk + 4 * rounds;
  for (int c = 0; c < 4; ++c)
    io::PutLe32(out + 4 * c, Word(kSbox[B(s[c], 0)], kSbox[B(s[(c + 1) & 3], 1)], kSbox[B(s[(c + 2) & 3], 2)],
                              kSbox[B(s[(c + 3) & 3], 3)]) ^ k[c]);
}

// Takes a schedule from InvertSchedule and runs from the last round key to the first. Rows shift
// the other way than in encryption, so row 1 comes from column (c + 3) & 3.
void AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const uint32_t* rk, uint32_t roundPairs) {
  uint32_t rounds = roundPairs * 2;
  uint32_t s[4], t[4];
  for (int i = 0; i < 4; ++i) s[i] = io::GetLe32(in + 4 * i) ^ rk[4 * rounds + i];
  for (uint32_t r = rounds - 1; r >= 1; --r) {
    const uint32_t* k = rk + 4 * r;
    for (int c = 0; c < 4; ++c)
      t[c] = gD[0][B(s[c], 0)] ^ gD[1][B(s[(c + 3) & 3], 1)] ^ gD[2][B(s[(c + 2) & 3], 2)] ^
             gD[3][B(s[(c + 1) & 3], 3)] ^ k[c];
    std::memcpy(s, t, sizeof s);
  }
  for (int c = 0; c < 4; ++c)
    io::PutLe32(out + 4 * c, Word(gInvSbox[B(s[c], 0)], gInvSbox[B(s[(c + 3) & 3], 1)],
                              gInvSbox[B(s[(c + 2) & 3], 2)], gInvSbox[B(s[(c + 1) & 3], 3)]) ^ rk[c]);
}

// Encrypts whole blocks in place and returns the bytes done: 40 bytes give 32, and the last 8 stay
// as they are. For 1 to 15 bytes it returns 16, more than it was given, and encrypts nothing.
size_t AesCbcEncrypt(AesCbcContext& ctx, uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (size < 16) return 16;
  size_t blocks = size / 16;
#ifdef KESTREL_AES_NI
  if (HardwareCryptoAllowed() && HaveAesNi() && ctx.RoundPairs == 7) {
    CbcEncryptNi(ctx, data, blocks);
    return blocks * 16;
  }
#endif
  for (size_t b = 0; b < blocks; ++b, data += 16) {
    for (int i = 0; i < 16; ++i) ctx.Chain[i] ^= data[i];
    AesEncryptBlock(ctx.Chain, ctx.Chain, ctx.RoundKeys, ctx.RoundPairs);
    std::memcpy(data, ctx.Chain, 16);
  }
  return blocks * 16;
}

size_t AesCbcDecrypt(AesCbcContext& ctx, uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (size < 16) return 16;
  size_t blocks = size / 16;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t plain[16];
    AesDecryptBlock(data + 16 * b, plain, ctx.RoundKeys, ctx.RoundPairs);
    for (int i = 0; i < 16; ++i) ctx.Chain[i] ^= plain[i];
  }
  return blocks * 16;
}

void AesCbcDecryptInPlace(AesCbcContext& ctx, uint8_t* data, size_t size) {
  size_t blocks = size / 16;
#ifdef KESTREL_AES_NI
  if (HardwareCryptoAllowed() && HaveAesNi() && ctx.RoundPairs == 7) return CbcDecryptNi(ctx, data, blocks);
#endif
  for (; blocks--; data += 16) {
    uint8_t cipher[16], plain[16];
    // The plaintext overwrites this block, but its ciphertext must become the next Chain, so it is
    // copied first.
    std::memcpy(cipher, data, 16);
    AesDecryptBlock(cipher, plain, ctx.RoundKeys, ctx.RoundPairs);
    for (int i = 0; i < 16; ++i) data[i] = uint8_t(plain[i] ^ ctx.Chain[i]);
    std::memcpy(ctx.Chain, cipher, 16);
  }
}

AesCbcDecoder::AesCbcDecoder(io::ByteSource& in, const uint8_t key[32], const uint8_t iv[16]) : in_(in) {
  AesSetDecryptKey(key, ctx_);
  std::memcpy(ctx_.Chain, iv, 16);
}

AesCbcDecoder::~AesCbcDecoder() {
  ctx_.Wipe();
  SecureWipe(buf_, sizeof buf_);
}

// Bytes of buf_ from pos_ to ready_ are plaintext waiting to be handed out; those from ready_ to
// end_ are ciphertext short of a full block. A refill happens only when the plaintext is used up.
// A failure is kept, so later calls return -1 too. At the end of the input the result is 0.
int64_t AesCbcDecoder::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  if (pos_ == ready_) {
    std::memmove(buf_, buf_ + ready_, end_ - ready_);
    end_ -= ready_;
    pos_ = ready_ = 0;
    while (!eof_ && end_ < sizeof buf_) {
      int64_t n = in_.Read(buf_ + end_, sizeof buf_ - end_);
      if (n < 0) {
        failure_ = in_.Failure();
        return -1;
      }
      if (n == 0) eof_ = true;
      end_ += size_t(n);
    }
    // Rounds down to whole blocks, so 40 becomes 32. The other 8 bytes wait for the next refill,
    // but at the end of the input they mean damage.
    ready_ = end_ & ~size_t(15);
    if (eof_ && ready_ != end_) {
      failure_ = io::Damaged("the encrypted data is not a whole number of blocks");
      return -1;
    }
    AesCbcDecryptInPlace(ctx_, buf_, ready_);
  }
  size_t got = std::min(size, ready_ - pos_);
  std::memcpy(buffer, buf_ + pos_, got);
  pos_ += got;
  return int64_t(got);
}

CSevenZipAesKey::~CSevenZipAesKey() {
  SecureWipe(Key, sizeof Key);
  SecureWipe(password_.data(), password_.size());
}

// Only the first 8 bytes are random and the rest stay zero. SetDecoderProperties rebuilds the same
// 16 bytes from the 8 stored ones.
void CSevenZipAesKey::GenerateIv() {
  std::memset(Iv, 0, sizeof Iv);
  IvSize = 8;
  CRandomGenerator::Instance().Generate(Iv, IvSize);
}

void CSevenZipAesKey::SetPassword(const uint8_t* bytes, size_t size) {
  // The old text is wiped before assign, which may release its storage or leave the tail of a
  // longer password behind.
  SecureWipe(password_.data(), password_.size());
  password_.assign(reinterpret_cast<const char*>(bytes), size);
}

void CSevenZipAesKey::SetPasswordUtf16Le(std::string utf16le) {
  SetPassword(reinterpret_cast<const uint8_t*>(utf16le.data()), utf16le.size());
  // The parameter is this method's own string, so its copy of the password is wiped here.
  SecureWipe(utf16le.data(), utf16le.size());
}

// The key is a single SHA-256 over 2^NumCyclesPower rounds, each made of the salt, the password
// and an 8-byte counter. A power of 19 means 524288 rounds. Salt, password and power must be set
// before the call.
void CSevenZipAesKey::DeriveKey() {
  Sha256Context sha;
  uint8_t counter[8] = {};
  // The hashed material, fed in pieces of whole rounds for speed.
  std::string round(reinterpret_cast<const char*>(Salt), SaltSize);
  round += password_;
  size_t counterAt = round.size();
  round.append(8, '\0');
  const uint64_t rounds = uint64_t(1) << NumCyclesPower;
  for (uint64_t i = 0; i < rounds; ++i) {
    std::memcpy(&round[counterAt], counter, 8);
    sha.Update(round.data(), round.size());
    // Counts up in little-endian order: when byte 0 goes from 255 to 0, the loop carries into byte
    // 1. It stops at the first byte that does not wrap.
    for (int b = 0; b < 8 && ++counter[b] == 0; ++b) {
    }
  }
  sha.Final(Key);
  SecureWipe(round.data(), round.size());
  sha.Wipe();
}

void CSevenZipAesKey::GetIv(uint8_t out[16]) const { std::memcpy(out, Iv, 16); }

// The low 6 bits of the first byte are the power; its top two bits each add one to the salt and IV
// sizes from the second byte. 0x53 0x07 gives power 19, no salt and an IV of 8, so size must be
// 10. Clearing Salt and Iv first leaves zeros behind a short IV.
io::Status CSevenZipAesKey::SetDecoderProperties(const uint8_t* props, size_t size) {
  SaltSize = 0;
  IvSize = 0;
  std::memset(Salt, 0, sizeof Salt);
  std::memset(Iv, 0, sizeof Iv);
  const io::Status bad = io::Damaged("7zAES properties");
  if (size == 0) return bad;
  uint8_t first = props[0];
  NumCyclesPower = first & 0x3F;
  if ((first & 0xC0) == 0) {
    if (size != 1) return bad;
  } else {
    if (size < 2) return bad;
    uint8_t second = props[1];
    SaltSize = ((first >> 7) & 1) + (second >> 4);
    IvSize = ((first >> 6) & 1) + (second & 0x0F);
    if (size != 2 + SaltSize + IvSize || SaltSize > 16 || IvSize > 16) return bad;
    std::memcpy(Salt, props + 2, SaltSize);
    std::memcpy(Iv, props + 2 + SaltSize, IvSize);
  }
  // The power comes from the archive, and each step up doubles the work of DeriveKey, so it is
  // limited here.
  if (NumCyclesPower > kMaxCyclesPower) return io::Unsupported("7zAES key of 2^" + std::to_string(NumCyclesPower) + " rounds");
  return io::Ok();
}

// Matches the state GenerateIv leaves: 0x40 and the 7 together say an IV of 8 bytes. No salt is
// written, so SaltSize must be 0, or a reader would derive a different key.
size_t CSevenZipAesKey::WriteProperties(uint8_t out[10]) const {
  out[0] = uint8_t(0x40 | NumCyclesPower);
  out[1] = 0x07;
  std::memcpy(out + 2, Iv, 8);
  return 10;
}

}  // namespace kestrel::codecs
