/*
 * Hashes a message by dealing it out to eight BLAKE2s leaves and hashing their digests, in leaf
 * order, with a root node. Input may arrive in pieces of any size, because fed_ picks the leaf and
 * each node buffers up to one block. A node needs Init before Update and Final, and Final uses it
 * up; the tree's Final starts its leaves afresh for the next message.
 */
#include "codecs/blake2sp.h"

#include <algorithm>
#include <cstring>

#include "io/endian.h"

namespace kestrel::codecs {
namespace {

constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(Blake2sNode& s, const uint8_t block[64], bool last) {
  uint32_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = io::GetLe32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = s.h[i], v[i + 8] = kIv[i];
  v[12] ^= s.t[0];
  v[13] ^= s.t[1];
  // v[14] is inverted for a node's final block, and v[15] as well when the node is the last at its
  // depth, here leaf 7 and the root.
  if (last) v[14] = ~v[14];
  if (last && s.lastNode) v[15] = ~v[15];
  auto g = [&v](int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] += v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = Rotr(v[b] ^ v[c], 12);
    v[a] += v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = Rotr(v[b] ^ v[c], 7);
  };
  for (const uint8_t* s8 : kSigma) {
    g(0, 4, 8, 12, m[s8[0]], m[s8[1]]);
    g(1, 5, 9, 13, m[s8[2]], m[s8[3]]);
    g(2, 6, 10, 14, m[s8[4]], m[s8[5]]);
    g(3, 7, 11, 15, m[s8[6]], m[s8[7]]);
    g(0, 5, 10, 15, m[s8[8]], m[s8[9]]);
    g(1, 6, 11, 12, m[s8[10]], m[s8[11]]);
    g(2, 7, 8, 13, m[s8[12]], m[s8[13]]);
    g(3, 4, 9, 14, m[s8[14]], m[s8[15]]);
  }
  for (int i = 0; i < 8; ++i) s.h[i] ^= v[i] ^ v[i + 8];
}

void AddCount(Blake2sNode& s, size_t n) {
  s.t[0] += uint32_t(n);
  // A sum smaller than what was added has wrapped: 0xFFFFFFC0 plus 64 gives 0, which carries into
  // t[1].
  if (s.t[0] < n) ++s.t[1];
}

}  // namespace

void Blake2sNode::Init(uint64_t nodeOffset, uint8_t nodeDepth, bool last) {
  // The parameter block: 32-byte digest, no key, fanout 8, depth 2, no leaf length, the node's
  // offset and depth, 32-byte inner digests, no salt or personalisation.
  uint8_t p[32] = {32, 0, 8, 2};
  for (int i = 0; i < 6; ++i) p[8 + i] = uint8_t(nodeOffset >> (8 * i));
  p[14] = nodeDepth;
  p[15] = 32;
  for (int i = 0; i < 8; ++i) h[i] = kIv[i] ^ io::GetLe32(p + 4 * i);
  t[0] = t[1] = 0;
  filled = 0;
  lastNode = last;
}

void Blake2sNode::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    // A full buffer is compressed only once another byte is at hand, since the final block needs
    // its flag: after 128 bytes one block is compressed and 64 bytes wait.
    if (filled == sizeof buffer) {
      AddCount(*this, filled);
      Compress(*this, buffer, false);
      filled = 0;
    }
    size_t n = std::min(sizeof buffer - filled, size);
    std::memcpy(buffer + filled, data, n);
    filled += n;
    data += n;
    size -= n;
  }
}

void Blake2sNode::Final(uint8_t digest[32]) {
  // Counts only real bytes, before the zero padding; a node that got none still compresses one
  // zero block with count 0.
  AddCount(*this, filled);
  std::memset(buffer + filled, 0, sizeof buffer - filled);
  Compress(*this, buffer, true);
  for (int i = 0; i < 8; ++i) io::PutLe32(digest + 4 * i, h[i]);
}

void Blake2sp::Init() {
  for (int i = 0; i < kLeaves; ++i) leaves_[i].Init(uint64_t(i), 0, i == kLeaves - 1);
  fed_ = 0;
}

void Blake2sp::Update(const void* data, size_t size) {
  // The message goes to the leaves in 64-byte stripes, in turn.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Stops at the stripe's edge: with 100 bytes fed, at most 28 more go to leaf 1, and offset 512
    // starts on leaf 0 again.
    size_t n = std::min<size_t>(64 - fed_ % 64, size);
    leaves_[(fed_ / 64) % kLeaves].Update(p, n);
    fed_ += n;
    p += n;
    size -= n;
  }
}

void Blake2sp::Final(uint8_t digest[32]) {
  Blake2sNode root;
  root.Init(0, 1, true);
  for (Blake2sNode& leaf : leaves_) {
    uint8_t inner[32];
    leaf.Final(inner);
    // Leaves that got no data still add their digest, so the root always hashes 8 * 32 = 256
    // bytes.
    root.Update(inner, sizeof inner);
  }
  root.Final(digest);
  Init();
}

}  // namespace kestrel::codecs
