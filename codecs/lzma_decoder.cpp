/*
 * Turns a raw LZMA stream back into bytes on demand, keeping recent output in a circular window
 * that matches copy from. SetProperties has to come before Init, because Init sizes the
 * probability table and the window from the parsed values. Each Read picks a stretch that fits the
 * window, the caller's buffer and the bytes still owed, lets DecodeChunk fill it, and copies it
 * out. The range coder, the match history and a half-copied match stay in members between calls,
 * so decoding resumes where it stopped.
 */
#include "codecs/lzma_decoder.h"

#include <algorithm>
#include <cstring>

#include "io/endian.h"

namespace kestrel::codecs {
namespace {

constexpr uint32_t kTop = 1u << 24;
constexpr unsigned kStates = 12;
// Probability layout.
constexpr size_t kIsMatch = 0;
constexpr size_t kIsRep = kIsMatch + kStates * 16;
constexpr size_t kIsRepG0 = kIsRep + kStates;
constexpr size_t kIsRepG1 = kIsRepG0 + kStates;
constexpr size_t kIsRepG2 = kIsRepG1 + kStates;
constexpr size_t kIsRep0Long = kIsRepG2 + kStates;
constexpr size_t kPosSlot = kIsRep0Long + kStates * 16;
// The trees of slots 4 to 13 lie packed without their unused node 0: slot 4 uses entry 0 and slot
// 13 ends at entry 113.
constexpr size_t kSpecPos = kPosSlot + 4 * 64;
constexpr size_t kAlign = kSpecPos + 114;
constexpr size_t kLenCoder = kAlign + 16;
constexpr size_t kLenSize = 2 + 16 * 8 + 16 * 8 + 256;
constexpr size_t kRepLenCoder = kLenCoder + kLenSize;
constexpr size_t kLiteral = kRepLenCoder + kLenSize;
static_assert(kLiteral == 1846);
constexpr size_t kLenLow = 2, kLenMid = 2 + 128, kLenHigh = 2 + 256;

constexpr size_t kInitialWindow = size_t(1) << 20;
constexpr size_t kMinWindow = 4096;

}  // namespace

io::Status CLzmaDecoder::SetProperties(const uint8_t* props, size_t size) {
  if (size < 5 || props[0] > 224) return io::Damaged("LZMA properties");
  unsigned d = props[0];
  // Byte 93 gives lc 3 and leaves 10, which gives lp 0 and pb 2.
  lc_ = d % 9;
  d /= 9;
  lp_ = d % 5;
  pb_ = d / 5;
  dictSize_ = io::GetLe32(props + 1);
  return io::Ok();
}

void CLzmaDecoder::Init(io::ByteSource& in, uint64_t outSize) {
  in_ = &in;
  outSize_ = outSize;
  // 1024 of 2048 makes 0 and 1 equally likely. Each of the 2^(lc + lp) literal contexts takes
  // 0x300 entries, so lc 3 and lp 0 need 6144 behind the fixed part.
  probs_.assign(kLiteral + (size_t(0x300) << (lc_ + lp_)), 1024);
  uint64_t want = std::max<uint64_t>(dictSize_, kMinWindow);
  // No valid distance exceeds the output, so a 64 KiB dictionary with 1000 bytes to produce needs
  // a window of 1000. The floor of 1 keeps the size non-zero for empty output.
  want = std::min<uint64_t>(want, std::max<uint64_t>(outSize, 1));
  winMax_ = size_t(want);
  win_.clear();
  win_.shrink_to_fit();
  dicPos_ = 0;
  full_ = false;
  total_ = 0;
  range_ = 0xFFFFFFFF;
  code_ = 0;
  state_ = 0;
  std::fill(std::begin(reps_), std::end(reps_), 0);
  remainLen_ = 0;
  started_ = marker_ = inFailed_ = inDry_ = false;
  failure_ = io::Ok();
  inPos_ = inEnd_ = inBuf_;
}

// Loads the next piece of input and hands out its first byte. At the end or on a read error it
// sets inDry_ and gives zeros, so the bit decoders need no error path of their own.
uint8_t CLzmaDecoder::RefillByte() {
  if (!inDry_) {
    int64_t got = in_->Read(inBuf_, sizeof inBuf_);
    if (got > 0) {
      inPos_ = inBuf_ + 1;
      inEnd_ = inBuf_ + got;
      return inBuf_[0];
    }
    inFailed_ = got < 0;
    inDry_ = true;
  }
  // Past the end: the caller sees inDry_ and fails the stream.
  inPos_ = inEnd_ = inBuf_;
  return 0;
}

// The stored status makes every later Read return -1 as well.
int64_t CLzmaDecoder::Fail(io::Status why) {
  failure_ = std::move(why);
  return -1;
}

int64_t CLzmaDecoder::Read(void* data, size_t size) {
  if (!failure_.ok()) return -1;
  if (!in_) return Fail(io::Damaged("LZMA decoder without input"));
  if (!started_) {
    started_ = true;
    // Five bytes enter a 32-bit value, so the first is shifted out and four remain.
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | (inPos_ < inEnd_ ? *inPos_++ : RefillByte());
    if (inDry_) return Fail(inFailed_ ? in_->Failure() : io::Truncated("LZMA stream"));
  }
  if (total_ >= outSize_ || marker_ || size == 0) return 0;
  // Once full_ is set, the whole window holds earlier output and distances are checked against the
  // window size instead of the stream position.
  if (dicPos_ == winMax_) {
    dicPos_ = 0;
    full_ = true;
  }
  if (dicPos_ == win_.size()) {
    // Grow by doubling until the window reaches its full size; no wrap has happened yet.
    size_t next = std::min(winMax_, std::max(kInitialWindow, win_.size() * 2));
    try {
      win_.resize(next);
    } catch (const std::bad_alloc&) {
      return Fail(io::Unsupported("not enough memory for the LZMA window"));
    }
  }
  // The chunk stops at the end of the allocated window, so its output is one contiguous piece for
  // the memcpy. A call may therefore return fewer bytes than asked for while more follow.
  size_t limit = win_.size();
  limit = size_t(std::min<uint64_t>(limit, dicPos_ + std::min<uint64_t>(size, outSize_ - total_)));
  size_t start = dicPos_;
  io::Status r = DecodeChunk(limit);
  size_t produced = dicPos_ - start;
  if (!r.ok()) return Fail(std::move(r));
  std::memcpy(data, win_.data() + start, produced);
  total_ += produced;
  if (marker_ && total_ < outSize_) return Fail(io::Truncated("LZMA end marker before the end"));
  return int64_t(produced);
}

io::Status CLzmaDecoder::DecodeChunk(size_t limit) {
  uint8_t* const win = win_.data();
  uint16_t* const probs = probs_.data();
  const size_t winMax = winMax_;
  const uint64_t base = total_ - dicPos_;  // stream position of win[0] in this cycle
  const unsigned lc = lc_;
  const uint32_t lpMask = (1u << lp_) - 1, pbMask = (1u << pb_) - 1;
  size_t pos = dicPos_;
  uint32_t range = range_, code = code_, state = state_;
  uint32_t rep0 = reps_[0], rep1 = reps_[1], rep2 = reps_[2], rep3 = reps_[3];
  const uint8_t* ip = inPos_;
  const uint8_t* ie = inEnd_;
  bool broken = false;

  // RefillByte changes the members, so the local pointers must be reloaded after it.
  auto nextByte = [&]() -> uint8_t {
    if (ip < ie) return *ip++;
    uint8_t b = RefillByte();
    ip = inPos_;
    ie = inEnd_;
    return b;
  };
  // p is the chance of a 0 in 1/2048 and takes that share of the range. From 1024, a 0 raises it
  // to 1056 and a 1 lowers it to 992. The shift by 5 holds it within 31 to 2017, so neither share
  // becomes empty.
  auto bit = [&](uint16_t& p) -> uint32_t {
    if (range < kTop) {
      range <<= 8;
      code = (code << 8) | nextByte();
    }
    uint32_t bound = (range >> 11) * p;
    if (code < bound) {
      range = bound;
      p = uint16_t(p + ((2048 - p) >> 5));
      return 0;
    }
    range -= bound;
    code -= bound;
    p = uint16_t(p - (p >> 5));
    return 1;
  };
  // The same bit without a branch on its value: literal bits of poorly compressible data are
  // coin flips, and a mispredicted branch per bit costs more than the arithmetic.
  auto flatBit = [&](uint16_t& p) -> uint32_t {
    if (range < kTop) {
      range <<= 8;
      code = (code << 8) | nextByte();
    }
    const uint32_t prob = p;
    const uint32_t bound = (range >> 11) * prob;
    const uint32_t b = code >= bound;
    // All ones for a 1 bit, zero for a 0. With prob 1024 the update gives 1024 - (-993 >> 5) =
    // 1056 for a 0 and 1024 - 32 = 992 for a 1, as in bit().
    const uint32_t mask = 0u - b;
    range = b ? range - bound : bound;
    code -= bound & mask;
    // b == 0: prob + ((2048 - prob) >> 5); b == 1: prob - (prob >> 5).
    p = uint16_t(prob - uint32_t((int32_t(prob) - int32_t(2017 & ~mask)) >> 5));
    return b;
  };
  // The leading 1 in m numbers the node: bits 1, 0, 1 lead from node 1 through 3 and 6 to 13, and
  // taking off 8 leaves 5.
  auto tree = [&](uint16_t* p, unsigned bits) -> uint32_t {
    uint32_t m = 1;
    for (unsigned i = 0; i < bits; ++i) m = (m << 1) | flatBit(p[m]);
    return m - (1u << bits);
  };
  auto reverseTree = [&](uint16_t* p, unsigned bits) -> uint32_t {
    uint32_t m = 1, sym = 0;
    for (unsigned i = 0; i < bits; ++i) {
      uint32_t b = flatBit(p[m]);
      m = (m << 1) | b;
      sym |= b << i;
    }
    return sym;
  };
  // Gives the length less 2, from 0 to 271.
  auto decodeLen = [&](uint16_t* c, uint32_t posState) -> uint32_t {
    if (bit(c[0]) == 0) return tree(c + kLenLow + posState * 8, 3);
    if (bit(c[1]) == 0) return 8 + tree(c + kLenMid + posState * 8, 3);
    return 16 + tree(c + kLenHigh, 8);
  };
  // Distance 0 is the byte just before pos; at pos 0 in a window of 4096 that is index 4095.
  auto srcIndex = [&](uint32_t dist) -> size_t {
    return pos > dist ? pos - dist - 1 : pos + winMax - dist - 1;
  };
  // Copies what fits before limit and keeps the rest in remainLen_. A match of 10 with room for 4
  // leaves 6, which the next chunk copies from the same rep0 before it decodes a symbol.
  auto copyMatch = [&](uint32_t len) {
    size_t n = std::min<size_t>(len, limit - pos);
    remainLen_ = uint32_t(len - n);
    size_t src = srcIndex(rep0);
    uint8_t* d = win + pos;
    pos += n;
    if (src + n <= winMax) {
      const uint8_t* s = win + src;
      // Most matches are a few bytes long: copy them in 8-byte steps here rather than call
      // memmove. A source behind the destination by less than 8 bytes repeats a short run
      // and has to go byte by byte; one ahead of it (after a wrap) never overtakes.
      if (s > d || d - s >= 8) {
        for (; n >= 8; n -= 8, s += 8, d += 8) {
          uint64_t v;
          std::memcpy(&v, s, 8);
          std::memcpy(d, &v, 8);
        }
      }
      while (n--) *d++ = *s++;
      return;
    }
    while (n--) {
      *d++ = win[src++];
      if (src == winMax) src = 0;
    }
  };

  if (remainLen_ > 0) copyMatch(remainLen_);

  while (pos < limit) {
    // Bits past the end of the input are made from zeros, so no further symbol is decoded and the
    // chunk fails below.
    if (inDry_) break;
    const uint64_t now = base + pos;
    const uint32_t posState = uint32_t(now) & pbMask;
    if (bit(probs[kIsMatch + (state << 4) + posState]) == 0) {
      uint32_t prevByte = pos > 0 ? win[pos - 1] : (full_ ? win[winMax - 1] : 0);
      // With lc 3 and lp 0, a previous byte of 0x61 selects table 0x61 >> 5 = 3.
      uint16_t* lit = probs + kLiteral + 0x300 * (((uint32_t(now) & lpMask) << lc) + (prevByte >> (8 - lc)));
      uint32_t sym = 1;
      if (state < 7) {
        for (int i = 0; i < 8; ++i) sym = (sym << 1) | flatBit(lit[sym]);
      } else {
        // Bits follow the byte at rep0 while they agree with it (probabilities 0x100..0x2FF),
        // then the plain literal coder; `offs` drops to 0 at the first disagreement.
        uint32_t matchByte = win[srcIndex(rep0)];
        uint32_t offs = 0x100;
        for (int i = 0; i < 8; ++i) {
          matchByte <<= 1;
          uint32_t b = flatBit(lit[offs + (matchByte & offs) + sym]);
          sym = (sym << 1) | b;
          offs &= b ? matchByte : ~matchByte;
        }
      }
      win[pos++] = uint8_t(sym);
      // Literals step the state back towards 0: 11 goes to 5, then 2, then 0.
      state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
      continue;
    }
    uint32_t len;
    if (bit(probs[kIsRep + state]) == 0) {
      len = decodeLen(probs + kLenCoder, posState);
      state = state < 7 ? 7 : 10;
      // len is still less 2 here: lengths 2, 3 and 4 have a slot tree each, and longer ones share
      // the fourth.
      uint32_t slot = tree(probs + kPosSlot + (len < 4 ? len : 3) * 64, 6);
      uint32_t dist;
      if (slot < 4) {
        dist = slot;
      } else {
        // Slot 10 has 4 footer bits and starts at 32, so it covers 32 to 47.
        unsigned direct = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << direct;
        if (slot < 14) {
          dist += reverseTree(probs + kSpecPos + dist - slot - 1, direct);
        } else {
          // From slot 14 on, the upper footer bits are coded at even odds and the lowest four
          // through the align tree.
          uint32_t extra = 0;
          for (unsigned i = 0; i < direct - 4; ++i) {
            if (range < kTop) {
              range <<= 8;
              code = (code << 8) | nextByte();
            }
            range >>= 1;
            uint32_t b = code >= range;
            if (b) code -= range;
            extra = (extra << 1) | b;
          }
          dist += extra << 4;
          dist += reverseTree(probs + kAlign, 4);
        }
      }
      // Slot 63 with every footer bit set is the end marker. It is tested before the range check,
      // which would reject it as a distance.
      if (dist == 0xFFFFFFFF) {
        marker_ = true;
        break;
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
    } else {
      if (now == 0) {
        broken = true;
        break;
      }
      if (bit(probs[kIsRepG0 + state]) == 0) {
        if (bit(probs[kIsRep0Long + (state << 4) + posState]) == 0) {
          if (rep0 >= (full_ ? winMax : now)) {
            broken = true;
            break;
          }
          state = state < 7 ? 9 : 11;
          win[pos] = win[srcIndex(rep0)];
          ++pos;
          continue;
        }
      } else {
        uint32_t dist;
        if (bit(probs[kIsRepG1 + state]) == 0) {
          dist = rep1;
        } else {
          if (bit(probs[kIsRepG2 + state]) == 0) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        // The chosen distance moves to the front: picking rep3 turns a, b, c, d into d, a, b, c.
        rep1 = rep0;
        rep0 = dist;
      }
      len = decodeLen(probs + kRepLenCoder, posState);
      state = state < 7 ? 8 : 11;
    }
    if (rep0 >= (full_ ? winMax : now)) {
      broken = true;  // reaches before the first byte or beyond the window
      break;
    }
    copyMatch(len + 2);
  }

  dicPos_ = pos;
  range_ = range;
  code_ = code;
  state_ = state;
  reps_[0] = rep0;
  reps_[1] = rep1;
  reps_[2] = rep2;
  reps_[3] = rep3;
  inPos_ = ip;
  inEnd_ = ie;
  // A format error is reported ahead of dry input when both hold.
  if (broken) return io::Damaged("LZMA data");
  if (inDry_) return inFailed_ ? in_->Failure() : io::Truncated("LZMA stream");
  return io::Ok();
}

}  // namespace kestrel::codecs
