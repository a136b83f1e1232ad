/*
 * Hashes messages fed in pieces with SHA-256 and SHA-1, and builds HMAC and PBKDF2 on both. The
 * contexts pass 64-byte blocks to a compression function and buffer what does not fill one;
 * SHA-256 picks between portable rounds and the processor's instructions, while SHA-1 has portable
 * rounds alone. A keyed HMAC is a pair of contexts that have absorbed the padded key, and PBKDF2
 * copies that pair for each MAC instead of hashing the key again. Final returns a context to its
 * starting state, so a keyed pair must be copied before it is finished if the key is needed again.
 */
#include "codecs/sha.h"

#include <atomic>
#include <cstring>

#include "io/endian.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KESTREL_SHA_NI 1
#endif

namespace kestrel::codecs {
namespace {

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void Sha256BlocksPortable(uint32_t st[8], const uint8_t* p, size_t blocks) {
  for (; blocks--; p += 64) {
    // The first 16 words are the block read big-endian; each later word mixes those 16, 15, 7 and
    // 2 places back.
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = io::GetBe32(p + 4 * i);
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK256[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
    st[4] += e; st[5] += f; st[6] += g; st[7] += h;
  }
}

#ifdef KESTREL_SHA_NI
// The processor's SHA extensions; the same digest as the portable rounds, several times faster.
__attribute__((target("sha,sse4.1"))) void Sha256BlocksNi(uint32_t st[8], const uint8_t* p, size_t blocks) {
  // Reverses the bytes inside each 32-bit word, because the message is big-endian and the load is
  // not: bytes 00 01 02 03 become 03 02 01 00.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[0]));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[4]));
  // The SHA instructions want the state packed as ABEF and CDGH, not in its stored order.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);            // CDAB
  s1 = _mm_shuffle_epi32(s1, 0x1B);              // EFGH
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);      // ABEF
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);           // CDGH
  for (; blocks--; p += 64) {
    __m128i a0 = s0, c0 = s1;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), mask);
    for (int r = 0; r < 16; ++r) {
      // m is a ring of the 16 newest schedule words: slot r & 3 holds words 4r to 4r+3 once
      // updated.
      __m128i& cur = m[r & 3];
      if (r >= 4) {
        // Message schedule for words 4r .. 4r+3.
        __m128i prev = m[(r + 3) & 3];
        // t holds the words seven places back: for r = 4, words 9 to 12. It must be added before
        // the msg2 step, which completes the sum.
        __m128i t = _mm_alignr_epi8(prev, m[(r + 2) & 3], 4);
        cur = _mm_sha256msg1_epu32(cur, m[(r + 1) & 3]);
        cur = _mm_add_epi32(cur, t);
        cur = _mm_sha256msg2_epu32(cur, prev);
      }
      __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK256[4 * r]));
      __m128i msg = _mm_add_epi32(cur, k);
      // Each call does two rounds with the low two words of msg and returns the new ABEF, while
      // the old ABEF serves as the new CDGH. So s1 and s0 trade roles here and trade back in the
      // second call, which uses the upper two words moved down.
      s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
    }
    s0 = _mm_add_epi32(s0, a0);
    s1 = _mm_add_epi32(s1, c0);
  }
  tmp = _mm_shuffle_epi32(s0, 0x1B);             // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);              // DCHG
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);           // DCBA
  s1 = _mm_alignr_epi8(s1, tmp, 8);              // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[0]), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[4]), s1);
}

// Besides SHA itself (leaf 7), leaf 1 must report SSE4.1 (bit 19) and SSSE3 (bit 9), which the
// blend, byte shuffle and alignr need. The answer is found once and kept.
bool HaveShaNi() {
  static const bool have = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    bool sha = (b >> 29) & 1;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return sha && ((c >> 19) & 1) && ((c >> 9) & 1);
  }();
  return have;
}
#endif

// The choice is made afresh on each call. Both functions take and leave st in the same form, so a
// switch in mid-message does not change the digest.
void Sha256Blocks(uint32_t st[8], const uint8_t* p, size_t blocks) {
#ifdef KESTREL_SHA_NI
  if (HardwareCryptoAllowed() && HaveShaNi()) return Sha256BlocksNi(st, p, blocks);
#endif
  Sha256BlocksPortable(st, p, blocks);
}

// `tail`, when given, receives the last 16 words of the message schedule.
void Sha1Block(uint32_t st[5], const uint8_t* p, uint32_t* tail = nullptr) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = io::GetBe32(p + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e;
  // These are words 64 to 79 as host integers; UpdateRar29 gives them their byte order.
  if (tail) std::memcpy(tail, w + 64, 16 * sizeof(uint32_t));
}

// Atomic, so that one thread can change it while another is hashing.
std::atomic<bool> gHardwareAllowed{true};

}  // namespace

void SetHardwareCryptoAllowed(bool allowed) { gHardwareAllowed = allowed; }
bool HardwareCryptoAllowed() { return gHardwareAllowed; }

void SecureWipe(void* data, size_t size) {
  // Stores through a volatile pointer must be carried out even if the memory is not read again.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  while (size--) *p++ = 0;
}

void Sha256Context::Init() {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state, kInit, sizeof state);
  count = 0;
}

void Sha256Context::Update(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The bytes waiting in the buffer follow from the total count. With count 70 and 100 new bytes,
  // fill is 6: 58 bytes complete the block, and the other 42 are buffered for later.
  size_t fill = size_t(count & 63);
  count += size;
  if (fill) {
    size_t take = 64 - fill < size ? 64 - fill : size;
    std::memcpy(buffer + fill, p, take);
    p += take;
    size -= take;
    if (fill + take < 64) return;
    Sha256Blocks(state, buffer, 1);
  }
  // Whole blocks are hashed straight from the caller's memory, in one call and without a copy.
  if (size >= 64) {
    Sha256Blocks(state, p, size / 64);
    p += size & ~size_t(63);
    size &= 63;
  }
  if (size) std::memcpy(buffer, p, size);
}

void Sha256Context::Final(uint8_t digest[32]) {
  uint64_t bits = count * 8;
  size_t fill = size_t(count & 63);
  buffer[fill++] = 0x80;
  // The last 8 bytes of the final block hold the bit length. A 55-byte message gives fill 56 and
  // still fits; a 56-byte one gives 57 and needs a second block.
  if (fill > 56) {
    std::memset(buffer + fill, 0, 64 - fill);
    Sha256Blocks(state, buffer, 1);
    fill = 0;
  }
  std::memset(buffer + fill, 0, 56 - fill);
  for (int i = 0; i < 8; ++i) buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
  Sha256Blocks(state, buffer, 1);
  for (int i = 0; i < 8; ++i) io::PutBe32(digest + 4 * i, state[i]);
  Init();
}

namespace {
// The inner and outer hashes of an HMAC, each fed its padded key: one 64-byte-block hash or another.
template <class Hash>
void HmacStart(const void* key, size_t keySize, Hash& inner, Hash& outer) {
  // A key of up to 64 bytes is padded with zeros; a longer one is replaced by its digest, padded
  // the same way.
  uint8_t block[64] = {};
  if (keySize > 64) {
    Hash hash;
    hash.Update(key, keySize);
    hash.Final(block);
  } else if (keySize) {
    std::memcpy(block, key, keySize);
  }
  for (uint8_t& b : block) b ^= 0x36;
  inner.Init();
  inner.Update(block, 64);
  // Removes the inner pad and applies the outer one in a single step, since the block already
  // carries 0x36.
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5C;
  outer.Init();
  outer.Update(block, 64);
  SecureWipe(block, sizeof block);
}

// The MAC of what `inner` was fed; `N` is the digest size.
template <size_t N, class Hash>
void HmacFinish(Hash& inner, Hash& outer, uint8_t* mac) {
  // mac holds the inner digest for a moment, so it needs room for N bytes. Both contexts come out
  // without the key.
  inner.Final(mac);
  outer.Update(mac, N);
  outer.Final(mac);
}

// PBKDF2's first round for block `index` under the started key hashes: u = t = HMAC(salt, index).
template <size_t N, class Hash>
void Pbkdf2FirstRound(const Hash& key, const Hash& keyOuter, const void* salt, size_t saltSize, uint32_t index,
                      uint8_t* u, uint8_t* t) {
  // The block index is hashed big-endian after the salt, and t starts as a copy of u for later
  // rounds to XOR into.
  const uint8_t be[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index)};
  Hash inner = key, outer = keyOuter;
  inner.Update(salt, saltSize);
  inner.Update(be, 4);
  HmacFinish<N>(inner, outer, u);
  std::memcpy(t, u, N);
  SecureWipe(&inner, sizeof inner);
  SecureWipe(&outer, sizeof outer);
}

// `rounds` more rounds: u = HMAC(u), t ^= u.
template <size_t N, class Hash>
void Pbkdf2Rounds(const Hash& key, const Hash& keyOuter, uint8_t* u, uint8_t* t, uint32_t rounds) {
  for (; rounds; --rounds) {
    // Starting from copies of the keyed pair costs two compressions a round instead of four. u is
    // absorbed before HmacFinish overwrites it.
    Hash inner = key, outer = keyOuter;
    inner.Update(u, N);
    HmacFinish<N>(inner, outer, u);
    for (size_t i = 0; i < N; ++i) t[i] ^= u[i];
  }
}
}  // namespace

void HmacSha256(const void* key, size_t keySize, const void* data, size_t size, uint8_t mac[32]) {
  Sha256Context inner, outer;
  HmacSha256Start(key, keySize, inner, outer);
  inner.Update(data, size);
  HmacFinish<32>(inner, outer, mac);
  inner.Wipe();
  outer.Wipe();
}

void HmacSha256Start(const void* key, size_t keySize, Sha256Context& inner, Sha256Context& outer) {
  HmacStart(key, keySize, inner, outer);
}

// Only block index 1 is computed. The constructor counts as the first iteration, so n iterations
// in total take Iterate(n - 1).
Pbkdf2Sha256::Pbkdf2Sha256(const void* password, size_t size, const void* salt, size_t saltSize) {
  HmacSha256Start(password, size, inner_, outer_);
  Pbkdf2FirstRound<32>(inner_, outer_, salt, saltSize, 1, u_, t_);
}

Pbkdf2Sha256::~Pbkdf2Sha256() {
  inner_.Wipe();
  outer_.Wipe();
  SecureWipe(u_, sizeof u_);
  SecureWipe(t_, sizeof t_);
}

void Pbkdf2Sha256::Iterate(uint32_t count) { Pbkdf2Rounds<32>(inner_, outer_, u_, t_, count); }

// The reset after the wipe restores the initial hash values, so the context can take a new
// message.
void Sha256Context::Wipe() {
  SecureWipe(this, sizeof *this);
  Init();
}

void Sha1Context::Init() {
  state[0] = 0x67452301;
  state[1] = 0xEFCDAB89;
  state[2] = 0x98BADCFE;
  state[3] = 0x10325476;
  state[4] = 0xC3D2E1F0;
  blocks = 0;
  pos = 0;
}

void Sha1Context::Update(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A block is compressed as soon as it fills, so pos is below 64 between calls, and Final has
    // room for its 0x80 byte.
    size_t take = 64 - pos < size ? 64 - pos : size;
    std::memcpy(buffer + pos, p, take);
    pos += uint32_t(take);
    p += take;
    size -= take;
    if (pos == 64) {
      Sha1Block(state, buffer);
      ++blocks;
      pos = 0;
    }
  }
}

// Only blocks hashed straight from data are rewritten; the bytes that complete the buffer are left
// alone, even a full 64 when pos is 0. With pos 16 and size 200, 48 bytes fill the buffer, two
// blocks are hashed and overwritten, and 24 bytes are kept for later.
void Sha1Context::UpdateRar29(uint8_t* data, size_t size) {
  size_t i = 0;
  if (pos + size > 63) {
    i = 64 - pos;
    std::memcpy(buffer + pos, data, i);
    Sha1Block(state, buffer);
    ++blocks;
    for (; i + 63 < size; i += 64) {
      uint32_t tail[16];
      Sha1Block(state, data + i, tail);
      ++blocks;
      for (int k = 0; k < 16; ++k) io::PutLe32(data + i + 4 * k, tail[k]);
    }
    pos = 0;
  }
  std::memcpy(buffer + pos, data + i, size - i);
  pos += uint32_t(size - i);
}

void Sha1Context::Final(uint8_t digest[20]) {
  // The length is taken before padding, because the padding moves pos.
  uint64_t bits = blocks * 512 + uint64_t(pos) * 8;
  buffer[pos++] = 0x80;
  if (pos > 56) {
    std::memset(buffer + pos, 0, 64 - pos);
    Sha1Block(state, buffer);
    pos = 0;
  }
  std::memset(buffer + pos, 0, 56 - pos);
  for (int i = 0; i < 8; ++i) buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
  Sha1Block(state, buffer);
  for (int i = 0; i < 5; ++i) io::PutBe32(digest + 4 * i, state[i]);
  Init();
}

void HmacSha1Start(const void* key, size_t keySize, Sha1Context& inner, Sha1Context& outer) {
  HmacStart(key, keySize, inner, outer);
}

// mac must have room for all 20 bytes, even if the caller uses fewer.
void HmacSha1Finish(Sha1Context& inner, Sha1Context& outer, uint8_t mac[20]) { HmacFinish<20>(inner, outer, mac); }

void Pbkdf2Sha1(const void* password, size_t size, const void* salt, size_t saltSize, uint32_t iterations, uint8_t* out,
                size_t outSize) {
  Sha1Context keyInner, keyOuter;
  HmacSha1Start(password, size, keyInner, keyOuter);
  uint8_t u[20], t[20];
  // Each block gives 20 bytes: an outSize of 66 takes four blocks and uses 6 bytes of the last.
  for (uint32_t block = 1; outSize > 0; ++block) {
    Pbkdf2FirstRound<20>(keyInner, keyOuter, salt, saltSize, block, u, t);
    // The first round is already done, so an iteration count of 0 gives the same result as 1.
    Pbkdf2Rounds<20>(keyInner, keyOuter, u, t, iterations > 1 ? iterations - 1 : 0);
    size_t take = outSize < 20 ? outSize : 20;
    std::memcpy(out, t, take);
    out += take;
    outSize -= take;
  }
  SecureWipe(u, sizeof u);
  SecureWipe(t, sizeof t);
  SecureWipe(&keyInner, sizeof keyInner);
  SecureWipe(&keyOuter, sizeof keyOuter);
}

}  // namespace kestrel::codecs
