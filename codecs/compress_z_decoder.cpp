/*
 * Decodes LZW codes packed lowest bit first, rebuilding each string from a table of prefix codes
 * and last bytes. Decode checks the three header bytes, then for each code walks the prefix chain
 * backwards onto a stack, completes the entry left open by the code before, collects the string
 * and opens a new entry. Output goes to the sink in pieces of about 64 KiB. A read error ends the
 * codes as the end of input does and is told apart only in the result.
 */
#include "codecs/compress_z_decoder.h"

namespace kestrel::codecs {

// Tops the bit buffer up to n bits; false when the input ends first.
bool CCompressZDecoder::FillBits(int n) {
  while (bitCount_ < n) {
    if (inPos_ == inLen_) {
      if (inEnd_) return false;
      int64_t got = in_->Read(inBuf_.data(), inBuf_.size());
      if (got <= 0) {
        readFailed_ = got < 0;
        inEnd_ = true;
        return false;
      }
      inPos_ = 0;
      inLen_ = static_cast<size_t>(got);
    }
    bitBuffer_ |= static_cast<uint64_t>(inBuf_[inPos_++]) << bitCount_;
    bitCount_ += 8;
  }
  return true;
}

uint32_t CCompressZDecoder::TakeBits(int n) {
  uint32_t v = static_cast<uint32_t>(bitBuffer_ & ((uint64_t(1) << n) - 1));
  bitBuffer_ >>= n;
  bitCount_ -= n;
  return v;
}

io::Status CCompressZDecoder::Decode(io::ByteSource& input, io::ByteSink& output) {
  in_ = &input;
  inBuf_.assign(16384, 0);
  inPos_ = inLen_ = 0;
  inEnd_ = readFailed_ = false;
  bitBuffer_ = 0;
  bitCount_ = 0;
  outCount_ = 0;
  const io::Status refused = io::Unsupported("not a .Z file this decoder reads");
  if (!FillBits(24)) return readFailed_ ? in_->Failure() : refused;
  uint32_t magic = TakeBits(16), flags = TakeBits(8);
  if (magic != 0x9D1F) return refused;
  const int maxBits = static_cast<int>(flags & 0x1F);
  if (maxBits < 9 || maxBits > 16 || !(flags & 0x80)) return refused;
  const uint32_t maxCodes = 1u << maxBits;
  prefix_.assign(maxCodes, 0);
  suffix_.assign(maxCodes, 0);
  stack_.assign(maxCodes, 0);
  for (uint32_t c = 0; c < 256; ++c) suffix_[c] = static_cast<uint8_t>(c);

  std::vector<uint8_t> out;
  out.reserve(65536);
  auto flush = [&]() {
    bool ok = out.empty() || output.Write(out.data(), out.size());
    outCount_ += out.size();
    out.clear();
    return ok;
  };
  int width = 9;
  uint32_t next = 257;  // next free code; entry next-1 waits for its suffix when `pending`
  bool pending = false;
  int codesInGroup = 0;  // codes come in groups of eight; a width change or clear ends a group
  auto endGroup = [&](int oldWidth) {
    if (codesInGroup == 0) return;
    // The rest of a group of eight codes is padding here: after 3 codes of 9 bits, 5 * 9 = 45 bits
    // are dropped, as 32 and then 13.
    int skip = (8 - codesInGroup) * oldWidth;
    codesInGroup = 0;
    while (skip > 0) {
      int n = skip > 32 ? 32 : skip;
      if (!FillBits(n)) {
        skip = 0;
        bitCount_ = 0;
        break;
      }
      TakeBits(n);
      skip -= n;
    }
  };
  for (;;) {
    if (!FillBits(width)) break;  // fewer bits than a code: the end
    uint32_t code = TakeBits(width);
    codesInGroup = (codesInGroup + 1) & 7;
    if (code >= next) {
      flush();
      return io::Damaged("a code that names no entry");
    }
    if (code == 256) {
      endGroup(width);
      width = 9;
      next = 257;
      pending = false;
      continue;
    }
    size_t sp = stack_.size();
    uint32_t c = code;
    // An entry's prefix is a lower code than the entry itself, so the walk ends at a literal and
    // its string fits the stack.
    while (c >= 256) {
      stack_[--sp] = suffix_[c];
      c = prefix_[c];
    }
    stack_[--sp] = static_cast<uint8_t>(c);
    const uint8_t first = stack_[sp];
    if (pending) {
      suffix_[next - 1] = first;
      // The walk above took this entry's suffix before it was known, so the last byte is set
      // again.
      if (code == next - 1) stack_.back() = first;  // the string refers to the entry just completed
    }
    out.insert(out.end(), stack_.begin() + static_cast<std::ptrdiff_t>(sp), stack_.end());
    if (out.size() >= 65536 && !flush()) return io::WriteFailed();
    if (next < maxCodes) {
      prefix_[next] = static_cast<uint16_t>(code);
      ++next;
      pending = true;
      // Entry next-1 still waits for its suffix, so 9-bit codes give way to 10 bits when next
      // reaches 513, not 512.
      if (next > (1u << width) && width < maxBits) {
        endGroup(width);
        ++width;
      }
    } else {
      // A full table takes no new entries until code 256 clears it.
      pending = false;
    }
  }
  if (!flush()) return io::WriteFailed();
  return readFailed_ ? in_->Failure() : io::Ok();
}

}  // namespace kestrel::codecs
