// Decoder of the packed stream of a 7z folder whose coder is PPMd (method 03 04 01): a source of
// the decoded bytes, pulled piece by piece.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/ppmd_model.h"
#include "codecs/ppmd_range_decoder.h"
#include "io/stream.h"

namespace kestrel::codecs {

class CPpmdDecoder : public io::ByteSource {
 public:
  // Largest model memory taken from a coder's properties.
  static constexpr uint32_t kMaxMemorySize = uint32_t{256} << 20;
  static constexpr uint32_t kMinMemorySize = uint32_t{1} << 11;

  // Order 6 and 16 MiB until the coder's properties say otherwise.
  CPpmdDecoder();
  ~CPpmdDecoder() override;
  CPpmdDecoder(const CPpmdDecoder&) = delete;
  CPpmdDecoder& operator=(const CPpmdDecoder&) = delete;

  // The coder's five property bytes: the model order, then the memory size (little-endian).
  // Unsupported outside what the decoder takes. Changes after the first byte is decoded have no
  // effect.
  io::Status SetCoderProperties(const uint8_t* props, size_t size);

  // Starts on `unpackSize` bytes decoded from at most `packSize` bytes of `packed` (read from its
  // current position). Reads nothing yet; `packed` must outlive the reads. Once per decoder.
  io::Status Start(io::ByteSource& packed, uint64_t packSize, uint64_t unpackSize);
  // Decoded bytes, 0 at the end. Once decoding breaks, the bytes that did decode are handed out
  // and every later call fails (-1) with Failure() saying why.
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return m_failure; }

  // Start, then the whole output into OutputBuffer(); on failure it holds the leading bytes that
  // did come out.
  io::Status DecodeToBuffer(io::ByteSource& packed, uint64_t packSize, uint64_t unpackSize);
  const std::string& OutputBuffer() const { return m_output.bytes; }

  uint64_t DecodedCount() const { return m_decodedCount; }
  // -2 before the first decoding, 0 while decoding, -1 once the data ended (or broke off).
  int32_t Status() const { return m_status; }
  unsigned Order() const { return m_order; }
  uint32_t MemorySize() const { return m_memorySize; }
  uint64_t ModelRestarts() const { return m_model.Restarts(); }
  uint64_t ModelGlueRuns() const { return m_model.GlueRuns(); }
  uint64_t PackedBytesRead() const { return m_rangeDecoder.Consumed(); }

 private:
  io::Status Begin();

  CPpmdRangeDecoder m_rangeDecoder;
  CPpmdModel m_model;
  uint64_t m_decodedCount = 0;
  io::StringSink m_output;
  unsigned m_order = 6;
  uint32_t m_memorySize = 0x1000000;
  int32_t m_status = -2;
  uint64_t m_unpackSize = 0;
  io::ByteSource* m_file = nullptr;
  uint64_t m_packSize = 0;
  bool m_started = false;
  io::Status m_failure;  // what every call gives once decoding failed
};

}  // namespace kestrel::codecs
