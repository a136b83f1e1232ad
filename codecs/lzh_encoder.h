// The LZH encoder of -lh5- (8 KiB dictionary) and -lh6- (32 KiB) members: LZ77 with one-step
// lazy matching over chains of 15-bit rolling keys, matches of 3 to 256 bytes, and blocks that
// each carry their own static Huffman codes. Bytes come from a byte source and go to a byte sink; what the
// decoder in lzh_decoder.h reads back.
#pragma once
#include <cstdint>
#include <memory>

#include "io/progress.h"
#include "io/status.h"
#include "io/stream.h"

namespace kestrel::codecs {

// Code lengths of at most 16 bits for `n` symbols (n up to 510): a complete code over the
// symbols with a non-zero frequency, rarer symbols getting the longer codes. Returns how many
// symbols are used; with fewer than 2 every length is 0.
unsigned LzhCodeLengths(const uint32_t* freq, unsigned n, uint8_t* lengths);

class CLzhEncoder {
 public:
  // `methodChar` is '5' or '6' (anything else is taken as '5').
  explicit CLzhEncoder(char methodChar);
  ~CLzhEncoder();
  CLzhEncoder(const CLzhEncoder&) = delete;
  CLzhEncoder& operator=(const CLzhEncoder&) = delete;

  // Packs `size` bytes of `input` into `output`. At most `maxPacked` bytes are written: when the
  // packed data would be longer, encoding ends early, Unpackable() is set and the status is ok
  // (the caller stores the bytes instead). Truncated when the input ends before `size` bytes,
  // write failed when the sink refuses, stopped when `progress` (told the input bytes read)
  // says so.
  io::Status Encode(io::ByteSource& input, uint64_t size, io::ByteSink& output, uint64_t maxPacked,
                    const io::ProgressFn& progress = {});
  // Of the last Encode: bytes handed to the sink, and whether the data would not fit.
  uint64_t Packed() const;
  bool Unpackable() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace kestrel::codecs
