/*
 * Turns absolute x86 branch targets back into relative operands, in place for BCJ and from four
 * separate streams for BCJ2; the in-place converter also runs the other way. BcjDecoderSource
 * fills its buffer, converts what it can and carries the unconverted tail, stream position and
 * opcode mask into the next round. Bcj2DecoderSource copies main bytes, and after a branch opcode
 * a range-coded selector bit decides whether an address is taken from the call or jump stream.
 */
#include "codecs/bcj.h"

#include <cstring>

namespace kestrel::codecs {
namespace {

// Bit k of the mask marks an unconverted opcode k + 1 bytes back. More than one mark forbids
// conversion: 1, 2 and 4 pass, while 3, 5, 6 and 7 do not.
constexpr bool kMaskToAllowed[8] = {true, true, true, false, true, false, false, false};
constexpr uint32_t kMaskToBitNumber[8] = {0, 1, 2, 2, 3, 3, 3, 3};
inline bool IsMsByte(uint8_t b) { return b == 0 || b == 0xFF; }

}  // namespace

size_t BcjX86Convert(uint8_t* data, size_t size, uint32_t position, uint32_t& state, bool encoding) {
  if (size < 5) return 0;
  uint32_t mask = state & 7;
  size_t pos = 0;
  size_t prevPos = size_t(0) - 1;  // one byte before the buffer
  const size_t limit = size - 4;
  const uint32_t ip = position + 5;
  for (;;) {
    while (pos < limit && (data[pos] & 0xFE) != 0xE8) ++pos;
    if (pos >= limit) break;
    uint8_t* p = data + pos;
    size_t distance = pos - prevPos;
    if (distance > 3) {
      mask = 0;
    } else {
      mask = (mask << (distance - 1)) & 7;
      // The byte tested is the top operand byte of that earlier opcode: with mask 1 it starts one
      // byte back, so its fourth operand byte is p[3].
      if (mask != 0 && (!kMaskToAllowed[mask] || IsMsByte(p[4 - kMaskToBitNumber[mask]]))) {
        prevPos = pos;
        mask = ((mask << 1) & 7) | 1;
        ++pos;
        continue;
      }
    }
    prevPos = pos;
    if (IsMsByte(p[4])) {
      uint32_t src = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
      uint32_t dest;
      const uint32_t here = ip + uint32_t(pos);
      // With an opcode still marked, a result whose byte at the tested place is 00 or FF would
      // make the reverse pass skip this operand. Inverting the bits from that byte down and
      // converting again avoids this, and the same loop undoes it.
      for (;;) {
        dest = encoding ? here + src : src - here;
        if (mask == 0) break;
        uint32_t index = kMaskToBitNumber[mask] * 8;
        if (!IsMsByte(uint8_t(dest >> (24 - index)))) break;
        src = dest ^ ((1u << (32 - index)) - 1);
      }
      // Bit 24 is spread over the top byte, giving 00 or FF, so the reverse pass recognises the
      // operand. Encoding E8 05 00 00 00 at offset 0 gives 5 + 5 = 10, and decoding gives 10 - 5 =
      // 5.
      p[4] = uint8_t(~(((dest >> 24) & 1) - 1));
      p[3] = uint8_t(dest >> 16);
      p[2] = uint8_t(dest >> 8);
      p[1] = uint8_t(dest);
      pos += 5;
    } else {
      mask = ((mask << 1) & 7) | 1;
      ++pos;
    }
  }
  size_t distance = pos - prevPos;
  state = distance > 3 ? 0 : ((mask << (distance - 1)) & 7);
  return pos;
}

int64_t BcjDecoderSource::Read(void* data, size_t size) {
  while (ready_ == start_) {
    // Move the unconverted tail to the front and refill behind it.
    size_t pending = end_ - start_;
    std::memmove(buf_, buf_ + start_, pending);
    start_ = ready_ = 0;
    end_ = pending;
    if (eof_) {
      ready_ = end_;  // the last bytes of the stream are never opcodes
      if (ready_ == 0) return 0;
      break;
    }
    while (end_ < sizeof buf_) {
      int64_t n = in_.Read(buf_ + end_, sizeof buf_ - end_);
      if (n < 0) return -1;
      if (n == 0) {
        eof_ = true;
        break;
      }
      end_ += size_t(n);
    }
    // With five or more bytes at least one is released, so the loop moves on; fewer than five
    // occur only at the end of the input, where the next round hands them out unconverted.
    size_t done = BcjX86Convert(buf_, end_, position_, state_, false);
    // An operand converted at the end may carry the count past the data.
    if (done > end_) done = end_;
    position_ += uint32_t(done);
    ready_ = done;
  }
  size_t got = ready_ - start_ < size ? ready_ - start_ : size;
  std::memcpy(data, buf_ + start_, got);
  start_ += got;
  return int64_t(got);
}

bool Bcj2DecoderSource::Input::Get(uint8_t& b) {
  if (pos == end) {
    if (eof || error) return false;
    int64_t n = src->Read(buf, sizeof buf);
    error = n < 0;
    if (n <= 0) {
      eof = true;
      return false;
    }
    pos = 0;
    end = size_t(n);
  }
  b = buf[pos++];
  return true;
}

Bcj2DecoderSource::Bcj2DecoderSource(io::ByteSource& main, io::ByteSource& call, io::ByteSource& jump,
                                     io::ByteSource& selector, uint64_t outSize)
    : outSize_(outSize) {
  main_.src = &main;
  call_.src = &call;
  jump_.src = &jump;
  sel_.src = &selector;
  for (uint32_t& p : probs_) p = 1024;
}

// Splits the range in proportion to prob, out of 2048, then moves prob 1/32 of the way toward the
// bit seen: 1024 becomes 1056 after a 0 and 992 after a 1.
bool Bcj2DecoderSource::DecodeBit(uint32_t& prob, int& bit) {
  if (range_ < (1u << 24)) {
    uint8_t b;
    if (!sel_.Get(b)) return false;
    range_ <<= 8;
    code_ = (code_ << 8) | b;
  }
  uint32_t bound = (range_ >> 11) * prob;
  if (code_ < bound) {
    range_ = bound;
    prob += (2048 - prob) >> 5;
    bit = 0;
  } else {
    range_ -= bound;
    code_ -= bound;
    prob -= prob >> 5;
    bit = 1;
  }
  return true;
}

int64_t Bcj2DecoderSource::Read(void* buffer, size_t size) {
  uint8_t* data = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  // A stream that fails is a failed read for good; an input's own failure is passed on.
  auto fail = [&](const Input* in) -> int64_t {
    failure_ = in && in->error ? in->src->Failure() : io::Damaged("BCJ2 streams end early");
    return -1;
  };
  if (!failure_.ok()) return -1;
  if (!started_) {
    started_ = true;
    for (int i = 0; i < 5; ++i) {
      uint8_t b;
      if (!sel_.Get(b)) return fail(&sel_);
      code_ = (code_ << 8) | b;
    }
  }
  while (got < size && produced_ < outSize_) {
    if (pendingPos_ < 4) {
      data[got++] = pending_[pendingPos_++];
      ++produced_;
      continue;
    }
    uint8_t b;
    if (!main_.Get(b)) return fail(&main_);
    data[got++] = b;
    ++produced_;
    bool opcode = (b & 0xFE) == 0xE8 || (prev_ == 0x0F && (b & 0xF0) == 0x80);
    if (!opcode || produced_ == outSize_) {
      prev_ = b;
      continue;
    }
    uint32_t& prob = b == 0xE8 ? probs_[prev_] : b == 0xE9 ? probs_[256] : probs_[257];
    int bit;
    if (!DecodeBit(prob, bit)) return fail(&sel_);
    if (bit == 0) {
      prev_ = b;
      continue;
    }
    Input& addr = b == 0xE8 ? call_ : jump_;
    uint32_t src = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t a;
      if (!addr.Get(a)) return fail(&addr);
      src = (src << 8) | a;
    }
    // The stored address is big-endian and absolute; produced_ already counts the opcode, so
    // adding 4 gives the offset after the operand. For E8 as the first output byte, address 10
    // becomes 10 - 5 = 5, handed out as 05 00 00 00.
    uint32_t dest = src - uint32_t(produced_ + 4);
    for (int i = 0; i < 4; ++i) pending_[i] = uint8_t(dest >> (8 * i));
    pendingPos_ = 0;
    prev_ = uint8_t(dest >> 24);
  }
  if (got == 0 && produced_ < outSize_) return fail(nullptr);
  return int64_t(got);
}

int DecodeBcj2(const uint8_t* main, size_t mainSize, const uint8_t* call, size_t callSize,
               const uint8_t* jump, size_t jumpSize, const uint8_t* selector, size_t selectorSize,
               uint8_t* output, size_t outputSize) {
  io::MemorySource m(main, mainSize), c(call, callSize), j(jump, jumpSize), s(selector, selectorSize);
  Bcj2DecoderSource dec(m, c, j, s, outputSize);
  if (selectorSize < 5) return 1;
  return io::ReadFull(dec, output, outputSize) == int64_t(outputSize) ? 0 : 1;
}

}  // namespace kestrel::codecs
