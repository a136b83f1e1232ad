// The static-Huffman LZ block decoder of LZH members (-lh4- to -lh7-), also used for ARJ methods
// 1 to 3 and zoo's method 2. Bytes come from a byte source and go to a byte sink.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/file_source.h"
#include "codecs/huffman_table.h"

namespace kestrel {

// How one family of streams differs from the others.
struct LzhStreamFormat {
  unsigned positionCountBits = 4;  // 4: -lh4-, -lh5-; 5: -lh6-, -lh7-, ARJ
  unsigned positionSymbols = 17;
  unsigned charSymbols = 511;
  bool completeCodes = false;   // ARJ refuses a table whose codes do not fill the code space
  bool endOnZeroBlock = false;  // zoo: a block size of 0 ends the data
  bool strictDistance = false;  // a match reaching before the first byte is an error, not skipped
  uint8_t fillByte = 0xFF;      // what input past the member's data reads as
};

// Dictionary bits of an LZH method character: '1' 12, '2' 13, '3' 13, '4' 12, '5' 12, '6' 15,
// '7' 16, others 0.
int GetLzhDictionaryBits(char methodChar);
// The stream format of methods 4 to 7 (wider position count above 13 dictionary bits).
LzhStreamFormat LzhFormatForMethod(char methodChar);
LzhStreamFormat ArjStreamFormat();
LzhStreamFormat ZooLh5StreamFormat();

enum class DecodeStatus { Ok, DataError, Stopped, WriteError };

struct DecodeResult {
  DecodeStatus status = DecodeStatus::Ok;
  uint64_t produced = 0;  // bytes decoded
  uint64_t written = 0;   // bytes given to the sink: all of them on success, else what had been flushed
};

class CLzhDecoder {
 public:
  explicit CLzhDecoder(const LzhStreamFormat& format);
  ~CLzhDecoder();
  CLzhDecoder(const CLzhDecoder&) = delete;
  CLzhDecoder& operator=(const CLzhDecoder&) = delete;

  // Decodes until `outSize` bytes are produced, the data ends (zoo's end mark) or an error.
  // At most `packedSize` bytes are taken from `input`; past them the input reads as the fill
  // byte, and a long run of it is taken as damage. Output is never longer than `outSize`.
  // After a failure the last, partial window is not written.
  DecodeResult Decode(IByteSource& input, uint64_t packedSize, IByteSink& output,
                      uint64_t outSize, const io::ProgressFn& progress = {});

 private:
  struct State;
  LzhStreamFormat format_;
  std::unique_ptr<State> s_;
};

}  // namespace kestrel
