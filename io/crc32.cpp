#include "io/crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestrel::io {
namespace {

// zlib's table-driven CRC-32, fed in pieces below 4 GiB: short inputs, the tail, other CPUs.
uint32_t TableCrc(uint32_t crc, const uint8_t* p, size_t size) {
  while (size > 0) {
    uInt piece = uInt(std::min<size_t>(size, 1u << 30));
    crc = uint32_t(::crc32(crc, p, piece));
    p += piece;
    size -= piece;
  }
  return crc;
}

#if defined(__x86_64__)
// Long inputs are folded with carry-less multiplies, 64 bytes a step, several times faster than
// the tables. A 16-byte register holds the data in stream order: its first byte's low bit is the
// highest power of x. Folding a register across D bits of later data multiplies its first eight
// bytes by x^(64+D) and its last eight by x^D, both taken mod the polynomial, so the products
// land in a register that is XORed into the data D bits further on.

constexpr uint64_t kPoly = 0x104C11DB7ull;  // x^32 + ..., highest power in the high bit

// x^n mod P, one power in each bit.
constexpr uint64_t PowerModP(unsigned n) {
  uint64_t v = 1;
  for (unsigned i = 0; i < n; ++i) {
    v <<= 1;
    if (v & (1ull << 32)) v ^= kPoly;
  }
  return v;
}

// The multiplier for x^n in the register's bit order. The product of two 64-bit halves lands one
// power low, so the factor taken is x * (x^(n-1) mod P), of degree 1 to 32, power d in bit 64 - d.
constexpr uint64_t FoldFactor(unsigned n) {
  uint64_t v = PowerModP(n - 1) << 1;
  uint64_t out = 0;
  for (unsigned d = 1; d <= 32; ++d)
    if (v & (1ull << d)) out |= 1ull << (64 - d);
  return out;
}

constexpr uint64_t kAcross512First = FoldFactor(64 + 512), kAcross512Last = FoldFactor(512);
constexpr uint64_t kAcross128First = FoldFactor(64 + 128), kAcross128Last = FoldFactor(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i factors, __m128i next) {
  __m128i first = _mm_clmulepi64_si128(x, factors, 0x00);
  __m128i last = _mm_clmulepi64_si128(x, factors, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, last), next);
}

// At least 64 bytes.
__attribute__((target("pclmul,sse2"))) uint32_t FoldedCrc(uint32_t crc, const uint8_t* p, size_t size) {
  auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // The running value enters as the first four bytes' complement, as the tables' start does.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(~crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  size -= 64;
  const __m128i across512 = _mm_set_epi64x(int64_t(kAcross512Last), int64_t(kAcross512First));
  while (size >= 64) {
    x0 = Fold(x0, across512, load(p));
    x1 = Fold(x1, across512, load(p + 16));
    x2 = Fold(x2, across512, load(p + 32));
    x3 = Fold(x3, across512, load(p + 48));
    p += 64;
    size -= 64;
  }
  const __m128i across128 = _mm_set_epi64x(int64_t(kAcross128Last), int64_t(kAcross128First));
  __m128i x = Fold(x0, across128, x1);
  x = Fold(x, across128, x2);
  x = Fold(x, across128, x3);
  while (size >= 16) {
    x = Fold(x, across128, load(p));
    p += 16;
    size -= 16;
  }
  // The register as 16 message bytes from a zero start gives the running value; the rest follows.
  alignas(16) uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
  return TableCrc(TableCrc(0xFFFFFFFFu, folded, 16), p, size);
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  auto p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (size >= 256 && HasClmul()) return FoldedCrc(crc, p, size);
#endif
  return TableCrc(crc, p, size);
}

}  // namespace kestrel::io
