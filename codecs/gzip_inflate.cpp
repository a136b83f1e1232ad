// Deflate (RFC 1951) for the gzip and zip decoder.
#include <cstring>

#include "codecs/gzip_decoder.h"
#include "io/endian.h"

namespace kestrel::codecs {
namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Deflate accepts complete codes, and one code of length 1 (a single used symbol).
bool Usable(HuffmanTree::Shape shape, const HuffmanTree& tree, bool emptyAllowed) {
  switch (shape) {
    case HuffmanTree::Shape::Complete: return true;
    case HuffmanTree::Shape::Incomplete: return tree.IsSingleCode();
    case HuffmanTree::Shape::Empty: return emptyAllowed;
    case HuffmanTree::Shape::Oversubscribed: return false;
  }
  return false;
}

}  // namespace

CGzipZipDecoder::Status CGzipZipDecoder::Inflate() {
  if (!fixedBuilt_) {
    uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    fixedLit_.Build(lengths, 288);
    std::memset(lengths, 5, 32);
    fixedDist_.Build(lengths, 32);
    fixedBuilt_ = true;
  }
  for (;;) {
    if (!Poll()) return Status::Stopped;
    uint32_t final = ReadBits(1);
    uint32_t type = ReadBits(2);
    if (PastEnd()) return Status::DataError;
    Status s;
    switch (type) {
      case 0: s = InflateStored(); break;
      case 1: s = InflateCodes(fixedLit_, fixedDist_); break;
      case 2:
        s = ReadDynamicTrees(litTree_, distTree_);
        if (s == Status::Ok) s = InflateCodes(litTree_, distTree_);
        break;
      default: return Status::DataError;  // block type 3 is reserved
    }
    if (s != Status::Ok) return s;
    if (final) return Status::Ok;
  }
}

CGzipZipDecoder::Status CGzipZipDecoder::InflateStored() {
  ResetBits();
  uint32_t len = ReadBits(16), nlen = ReadBits(16);
  if (PastEnd() || (len ^ 0xFFFFu) != nlen) return Status::DataError;
  return CopyInput(len) ? Status::Ok : Status::DataError;
}

CGzipZipDecoder::Status CGzipZipDecoder::ReadDynamicTrees(HuffmanTree& lit, HuffmanTree& dist) {
  const int hlit = static_cast<int>(ReadBits(5)) + 257;
  const int hdist = static_cast<int>(ReadBits(5)) + 1;
  const int hclen = static_cast<int>(ReadBits(4)) + 4;
  if (hlit > 286 || hdist > 30) return Status::DataError;
  uint8_t clLengths[19] = {};
  for (int i = 0; i < hclen; ++i) clLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(ReadBits(3));
  if (PastEnd()) return Status::DataError;
  HuffmanTree clTree;
  if (clTree.Build(clLengths, 19) != HuffmanTree::Shape::Complete) return Status::DataError;

  uint8_t lengths[286 + 30] = {};
  const int total = hlit + hdist;
  for (int n = 0; n < total;) {
    int sym = DecodeSymbol(clTree, false);
    if (sym < 0 || PastEnd()) return Status::DataError;
    if (sym < 16) {
      lengths[n++] = static_cast<uint8_t>(sym);
      continue;
    }
    int repeat;
    uint8_t value = 0;
    if (sym == 16) {
      if (n == 0) return Status::DataError;  // nothing to repeat
      value = lengths[n - 1];
      repeat = 3 + static_cast<int>(ReadBits(2));
    } else if (sym == 17) {
      repeat = 3 + static_cast<int>(ReadBits(3));
    } else {
      repeat = 11 + static_cast<int>(ReadBits(7));
    }
    if (n + repeat > total) return Status::DataError;
    std::memset(lengths + n, value, static_cast<size_t>(repeat));
    n += repeat;
  }
  if (PastEnd() || lengths[256] == 0) return Status::DataError;
  if (!Usable(lit.Build(lengths, hlit), lit, false)) return Status::DataError;
  if (!Usable(dist.Build(lengths + hlit, hdist), dist, true)) return Status::DataError;
  return Status::Ok;
}

// Decodes symbols while the input buffer holds a whole refill and the window has room for the
// longest match, with the state in locals (stores to the window would otherwise reload it).
// True when the block ended or failed (`result`); false when the careful path must go on.
bool CGzipZipDecoder::InflateFast(const HuffmanTree& lit, const HuffmanTree& dist, Status& result) {
  constexpr size_t kMaxMatch = 258;
  const uint8_t* in = inBuf_.get();
  size_t ip = inPos_, end = inAvail_;
  uint64_t bits = bitBuffer_;
  int count = bitCount_;
  uint8_t* w = window_.get();
  size_t wp = windowPos_;
  uint64_t out = memberOut_;
  auto take = [&](int n) {
    uint32_t v = static_cast<uint32_t>(bits & ((uint64_t(1) << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  };
  bool done = false;
  while (end - ip >= 8 && wp <= kRingSize - kMaxMatch) {
    // At least 56 bits: a length code, its extra bits, a distance code and its extra bits take 48.
    unsigned bytes = static_cast<unsigned>(63 - count) >> 3;
    bits |= (io::GetLe64(in + ip) & ((uint64_t(1) << (bytes * 8)) - 1)) << count;
    ip += bytes;
    count += static_cast<int>(bytes * 8);
    int sym = lit.Decode(bits, count, false);
    if (sym < 256) {
      if (sym < 0) {
        result = Status::DataError;
        done = true;
        break;
      }
      w[wp++] = static_cast<uint8_t>(sym);
      ++out;
      continue;
    }
    if (sym == 256) {
      result = Status::Ok;
      done = true;
      break;
    }
    sym -= 257;
    int d = -1;
    uint32_t length = 0, distance = 0;
    if (sym < 29) {
      length = kLengthBase[sym] + take(kLengthExtra[sym]);
      d = dist.Decode(bits, count, false);
      if (d >= 0 && d < 30) distance = kDistBase[d] + take(kDistExtra[d]);
    }
    if (distance == 0 || distance > out) {
      result = Status::DataError;
      done = true;
      break;
    }
    if (distance > wp) {  // the match starts in the window's previous lap
      inPos_ = ip;
      bitBuffer_ = bits;
      bitCount_ = count;
      windowPos_ = wp;
      memberOut_ = out;
      CopyMatch(distance, length);
      wp = windowPos_;
      out = memberOut_;
      end = inAvail_;  // a failed write cuts the input
      continue;
    }
    uint8_t* dst = w + wp;
    const uint8_t* src = dst - distance;
    if (distance >= 8) {
      // Whole words, each read after the one before it was written; the last may run up to
      // seven bytes past the match, into bytes the ring has not yet reused or into its slack.
      for (uint32_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
    } else if (distance == 1) {
      std::memset(dst, *src, length);
    } else {
      for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    wp += length;
    out += length;
  }
  inPos_ = ip;
  bitBuffer_ = bits;
  bitCount_ = count;
  windowPos_ = wp;
  memberOut_ = out;
  if (windowPos_ == kRingSize) FlushWindow();
  return done;
}

CGzipZipDecoder::Status CGzipZipDecoder::InflateCodes(const HuffmanTree& lit, const HuffmanTree& dist) {
  for (;;) {
    if (phantomBits_ == 0) {
      Status result;
      if (InflateFast(lit, dist, result)) return result;
    }
    if (PastEnd()) return Status::DataError;
    int sym = DecodeSymbol(lit, false);
    if (sym < 256) {
      if (sym < 0) return Status::DataError;
      PutByte(static_cast<uint8_t>(sym));
      continue;
    }
    if (sym == 256) return PastEnd() ? Status::DataError : Status::Ok;
    sym -= 257;
    if (sym >= 29) return Status::DataError;  // 286 and 287 are not lengths
    uint32_t length = kLengthBase[sym] + ReadBits(kLengthExtra[sym]);
    int d = DecodeSymbol(dist, false);
    if (d < 0 || d >= 30) return Status::DataError;
    uint32_t distance = kDistBase[d] + ReadBits(kDistExtra[d]);
    if (distance > memberOut_) return Status::DataError;  // before the start of the output
    CopyMatch(distance, length);
  }
}

}  // namespace kestrel::codecs
