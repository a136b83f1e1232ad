// The methods of early PKZIP: implode, reduce and shrink.
#include <cstring>
#include <vector>

#include "codecs/gzip_decoder.h"

namespace kestrel::codecs {

// Trees of an imploded entry: a byte k, then k + 1 bytes each giving (high nibble + 1)
// consecutive symbols a code length of (low nibble + 1).
bool CGzipZipDecoder::ReadImplodeLengths(HuffmanTree& tree, int symbols) {
  uint8_t lengths[256] = {};
  int k = NextByte();
  if (k < 0) return false;
  int sym = 0;
  for (int i = 0; i <= k; ++i) {
    int b = NextByte();
    if (b < 0) return false;
    // Byte 0x35 gives 4 symbols a length of 6. Symbols past `symbols` are counted but not stored,
    // which keeps the writes inside the array.
    for (int n = (b >> 4) + 1; n > 0; --n, ++sym)
      if (sym < symbols) lengths[sym] = static_cast<uint8_t>((b & 15) + 1);
  }
  if (tree.Build(lengths, symbols) != HuffmanTree::Shape::Complete) return false;
  tree.FillTable(true);  // implode codes are sent with every bit inverted
  return true;
}

// Flag bit 4 adds a literal tree and raises the shortest match to 3; bit 2 sends 7 low distance
// bits instead of 6, for a reach of 8192 rather than 4096. Ok means that no bad code was met: the
// loop also stops when the input runs out.
CGzipZipDecoder::Status CGzipZipDecoder::Explode(uint64_t size, uint16_t flags) {
  const bool literalTree = flags & 4;
  const int lowBits = (flags & 2) ? 7 : 6;
  const uint32_t minMatch = literalTree ? 3 : 2;
  if ((literalTree && !ReadImplodeLengths(litTree_, 256)) || !ReadImplodeLengths(lenTree_, 64) ||
      !ReadImplodeLengths(distTree_, 64))
    return Status::DataError;
  while (memberOut_ < size && !PastEnd()) {
    if (ReadBits(1)) {
      int b = literalTree ? DecodeSymbol(litTree_, true) : static_cast<int>(ReadBits(8));
      if (b < 0) return Status::DataError;
      PutByte(static_cast<uint8_t>(b));
      continue;
    }
    // The stream holds the low distance bits, the distance symbol, the length symbol and, after
    // length 63, one more length byte; the reads must keep this order.
    uint32_t low = ReadBits(lowBits);
    int high = DecodeSymbol(distTree_, true);
    int len = DecodeSymbol(lenTree_, true);
    if (high < 0 || len < 0) return Status::DataError;
    uint32_t length = static_cast<uint32_t>(len);
    if (length == 63) length += ReadBits(8);
    length += minMatch;
    // With 6 low bits, high 5 and low 3 give 5 * 64 + 3 + 1 = 324.
    uint32_t distance = ((static_cast<uint32_t>(high) << lowBits) | low) + 1;
    CopyMatch(distance, std::min<uint64_t>(length, size - memberOut_));
  }
  return Status::Ok;
}

CGzipZipDecoder::Status CGzipZipDecoder::Unreduce(uint64_t size, int factor) {
  std::vector<uint8_t> followers(256 * 32);
  uint8_t counts[256];
  for (int i = 255; i >= 0; --i) {
    uint32_t n = ReadBits(6);
    counts[i] = static_cast<uint8_t>(n > 32 ? 32 : n);
    for (int j = 0; j < counts[i]; ++j) followers[i * 32 + j] = static_cast<uint8_t>(ReadBits(8));
  }
  auto indexBits = [](int n) { return n <= 0 ? 0 : n <= 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 3 : n <= 16 ? 4 : 5; };
  const uint32_t mask = 0xFFu >> factor;
  int last = 0, state = 0;
  uint32_t v = 0, length = 0;
  while (memberOut_ < size && !PastEnd()) {
    int b;
    const int n = counts[last];
    // A byte without followers has no flag bit in the stream, so the test of n must come before
    // the read.
    if (n == 0 || ReadBits(1)) {
      b = static_cast<int>(ReadBits(8));
    } else {
      uint32_t index = ReadBits(indexBits(n));
      // Three followers take 2 index bits, so an index of 3 can turn up and is refused.
      if (index >= static_cast<uint32_t>(n)) return Status::DataError;
      b = followers[last * 32 + index];
    }
    // This is the byte before expansion, escapes included, so the follower lists depend on the
    // reduced stream and not on the output.
    last = b;
    switch (state) {
      case 0:
        if (b == 0x90)
          state = 1;
        else
          PutByte(static_cast<uint8_t>(b));
        break;
      case 1:
        if (b == 0) {
          PutByte(0x90);
          state = 0;
        } else {
          v = static_cast<uint32_t>(b);
          length = v & mask;
          state = length == mask ? 2 : 3;
        }
        break;
      case 2:
        length += static_cast<uint32_t>(b);
        state = 3;
        break;
      default: {
        // With factor 2, v = 0xC5 holds length 5 in its low 6 bits and 3 above them; b = 0x10 then
        // gives distance 3 * 256 + 16 + 1 = 785 and a copy of 5 + 3 = 8 bytes. Had the low bits
        // been all ones, state 2 would first have added a byte to the length.
        uint32_t distance = ((v >> (8 - factor)) << 8) + static_cast<uint32_t>(b) + 1;
        CopyMatch(distance, std::min<uint64_t>(length + 3, size - memberOut_));
        state = 0;
      }
    }
  }
  return Status::Ok;
}

CGzipZipDecoder::Status CGzipZipDecoder::Unshrink(uint64_t size) {
  constexpr uint16_t kCodes = 8192, kFree = 8192, kControl = 256, kFirstFree = 257;
  std::vector<uint16_t> parent(kCodes, kFree);
  std::vector<uint8_t> suffix(kCodes, 0);
  std::vector<uint8_t> stack(kCodes);
  for (int c = 0; c < 256; ++c) {
    parent[c] = 0;
    suffix[c] = static_cast<uint8_t>(c);
  }
  parent[kControl] = 0;
  if (size == 0) return Status::Ok;
  int width = 9;
  uint32_t prev = ReadBits(width);
  if (PastEnd() || prev >= 256) return Status::DataError;
  PutByte(static_cast<uint8_t>(prev));
  uint32_t nextFree = kFirstFree;
  while (memberOut_ < size && !PastEnd()) {
    uint32_t code = ReadBits(width);
    if (code == kControl) {
      uint32_t sub = ReadBits(width);
      if (sub == 1) {
        if (width < 13) ++width;
      } else if (sub == 2) {
        // Partial clear: codes that are no other code's parent become free.
        std::vector<bool> isParent(kCodes, false);
        for (uint32_t c = kFirstFree; c < kCodes; ++c)
          if (parent[c] != kFree) isParent[parent[c]] = true;
        // The marks are complete before the first code is freed, so a parent outlives its last
        // child until the next clear.
        for (uint32_t c = kFirstFree; c < kCodes; ++c)
          if (!isParent[c]) parent[c] = kFree;
        nextFree = kFirstFree;
      }
      continue;
    }
    // Collect the string backwards; a free code is the previous string plus its first byte.
    const bool unknown = code >= kFirstFree && parent[code] == kFree;
    size_t sp = stack.size();
    uint32_t c = unknown ? prev : code;
    while (c >= kFirstFree) {
      // The sp test ends a walk round codes whose parents form a loop, and leaves a slot for the
      // literal stored after it.
      if (parent[c] == kFree || sp == 1) return Status::DataError;
      stack[--sp] = suffix[c];
      c = parent[c];
    }
    if (c == kControl) return Status::DataError;
    stack[--sp] = static_cast<uint8_t>(c);
    const uint8_t first = stack[sp];
    while (nextFree < kCodes && parent[nextFree] != kFree) ++nextFree;
    // The new entry needs the first byte of the current string, so it is made only now. If code 65
    // is followed by 257, still free, 257 puts out 65 twice and is entered as 65 plus 65.
    if (nextFree < kCodes) {
      parent[nextFree] = static_cast<uint16_t>(prev);
      suffix[nextFree] = first;
      ++nextFree;
    }
    for (; sp < stack.size() && memberOut_ < size; ++sp) PutByte(stack[sp]);
    if (unknown && memberOut_ < size) PutByte(first);
    prev = code;
  }
  return Status::Ok;
}

}  // namespace kestrel::codecs
