// The static-Huffman LZ block decoder of LZH members (-lh4- to -lh7-), also used for ARJ methods
// 1 to 3 and zoo's method 2, with the stored copy and the check values those formats share.
// Bytes come from a byte source and go to a byte sink.
#pragma once
#include <cstdint>
#include <memory>

#include "codecs/huffman_table.h"
#include "io/progress.h"
#include "io/status.h"
#include "io/stream.h"

namespace kestrel::codecs {

// The check value a member's bytes are tested against.
enum class CheckKind { kNone, kCrc16, kCrc32 };
// CRC-16 (reflected polynomial 0xA001, starting at 0), the check value of LZH and zoo members.
uint16_t Crc16Update(uint16_t crc, const void* data, size_t size);
// Continues a check value of the given kind over more bytes.
uint32_t UpdateCheck(CheckKind kind, uint32_t value, const void* data, size_t size);

// How one family of streams differs from the others.
struct LzhStreamFormat {
  unsigned positionCountBits = 4;  // 4: -lh4-, -lh5-; 5: -lh6-, -lh7-, ARJ
  unsigned positionSymbols = 17;
  unsigned charSymbols = 511;
  bool completeCodes = false;   // ARJ refuses a table whose codes do not fill the code space
  bool endOnZeroBlock = false;  // zoo: a block size of 0 ends the data
  bool strictDistance = false;  // a match reaching before the first byte is an error, not spaces
  uint8_t fillByte = 0xFF;      // what input past the member's data reads as
  CheckKind check = CheckKind::kCrc16;
};

// Dictionary bits of an LZH method character: '1' 12, '2' 13, '3' 13, '4' 12, '5' 12, '6' 15,
// '7' 16, others 0.
int GetLzhDictionaryBits(char methodChar);
// The stream format of methods 4 to 7 (wider position count above 13 dictionary bits).
LzhStreamFormat LzhFormatForMethod(char methodChar);
LzhStreamFormat ArjStreamFormat();
LzhStreamFormat ZooLh5StreamFormat();

// Copies `size` bytes of a stored member, continuing `check` of kind `kind` over them: ok,
// truncated when the input ends first, stopped, write failed or the input's failure.
io::Status CopyStored(io::ByteSource& input, uint64_t size, io::ByteSink& output, const io::ProgressFn& progress,
                      CheckKind kind, uint32_t& check);

class CLzhDecoder {
 public:
  explicit CLzhDecoder(const LzhStreamFormat& format);
  ~CLzhDecoder();
  CLzhDecoder(const CLzhDecoder&) = delete;
  CLzhDecoder& operator=(const CLzhDecoder&) = delete;

  // Decodes until `outSize` bytes are produced, the data ends (zoo's end mark) or an error.
  // At most `packedSize` bytes are taken from `input`; past them the input reads as the fill
  // byte, and a long run of it means the data was cut. Output is never longer than `outSize`.
  // After a failure the last, partial window is not written. `progress` gets input bytes
  // consumed and may stop the run.
  io::Status Decode(io::ByteSource& input, uint64_t packedSize, io::ByteSink& output, uint64_t outSize,
                    const io::ProgressFn& progress = {});
  // Of the last Decode: bytes decoded; of them, bytes the sink took (all of them on success);
  // and the format's check value of the bytes the sink took.
  uint64_t Produced() const;
  uint64_t Written() const;
  uint32_t CheckValue() const;

 private:
  struct State;
  LzhStreamFormat format_;
  std::unique_ptr<State> s_;
};

}  // namespace kestrel::codecs
