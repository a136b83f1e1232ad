// Decoder of the packed stream of a 7z folder whose coder is PPMd (method 03 04 01).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sevenzip/engine/ppmd_model.h"
#include "sevenzip/engine/ppmd_range_decoder.h"

namespace kestrel::sevenzip {

// Results, in the values the 7z reader and decoders use.
enum PpmdResult : uint32_t {
  kPpmdOk = 0,
  kPpmdDataError = 1,  // damaged, truncated or foreign data, or a read failure
  kPpmdOutOfMemory = 0x8007000E,
  kPpmdNotSupported = 0x80004001,  // properties outside what the decoder takes
  kPpmdAborted = 0x80004004,       // stopped through the progress callback
};

// Where decoded bytes go. False from Write stops decoding (a full disk, a failed write).
class PpmdByteSink {
 public:
  virtual ~PpmdByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Called after each block of output with the bytes written and the packed bytes read so far;
// returning false stops decoding.
using PpmdProgress = std::function<bool(uint64_t unpacked, uint64_t packed)>;

class CPpmdDecoder {
 public:
  // Largest model memory taken from a coder's properties.
  static constexpr uint32_t kMaxMemorySize = uint32_t{256} << 20;
  static constexpr uint32_t kMinMemorySize = uint32_t{1} << 11;

  // Order 6 and 16 MiB until the coder's properties say otherwise.
  CPpmdDecoder();
  virtual ~CPpmdDecoder();
  CPpmdDecoder(const CPpmdDecoder&) = delete;
  CPpmdDecoder& operator=(const CPpmdDecoder&) = delete;

  // The coder's five property bytes: the model order, then the memory size (little-endian).
  // Changes after the first byte is decoded have no effect.
  uint32_t SetCoderProperties(const uint8_t* props, size_t size);
  void SetProgress(PpmdProgress progress) { m_progress = std::move(progress); }

  // Decodes unpackSize bytes of the packed stream (at most packSize bytes, read from `file`'s
  // current position) into OutputBuffer(). Anything but kPpmdOk means the output is not whole;
  // DecodedCount() then tells how many leading bytes came out.
  uint32_t DecodeToBuffer(PpmdByteSource& file, uint64_t packSize, uint64_t unpackSize);
  // The same, streaming the output to `sink` instead of keeping it.
  uint32_t Decode(PpmdByteSource& file, uint64_t packSize, uint64_t unpackSize, PpmdByteSink& sink);

  // Pulling the output piece by piece: Start once (it reads nothing yet), then Read until it gives
  // no more bytes. A failed Read leaves `*got` valid bytes and fails every later call. `file`
  // must outlive the reads.
  uint32_t Start(PpmdByteSource& file, uint64_t packSize, uint64_t unpackSize);
  uint32_t Read(uint8_t* data, size_t size, size_t* got);

  const std::vector<uint8_t>& OutputBuffer() const { return m_outputBuffer; }
  std::vector<uint8_t> TakeOutput() { return std::move(m_outputBuffer); }
  uint64_t DecodedCount() const { return m_decodedCount; }
  // -2 before the first decoding, 0 while decoding, -1 once the data ended (or broke off).
  int32_t Status() const { return m_status; }
  // What went wrong, for the caller's report; empty after success.
  const std::string& ErrorText() const { return m_errorText; }
  unsigned Order() const { return m_order; }
  uint32_t MemorySize() const { return m_memorySize; }
  uint64_t ModelRestarts() const { return m_model.Restarts(); }
  uint64_t ModelGlueRuns() const { return m_model.GlueRuns(); }
  uint64_t PackedBytesRead() const { return m_rangeDecoder.Consumed(); }

 private:
  uint32_t Fail(uint32_t code, std::string text);
  uint32_t Begin();

  CPpmdRangeDecoder m_rangeDecoder;
  CPpmdModel m_model;
  uint64_t m_decodedCount = 0;
  std::vector<uint8_t> m_outputBuffer;
  unsigned m_order = 6;
  uint32_t m_memorySize = 0x1000000;
  int32_t m_status = -2;
  uint64_t m_unpackSize = 0;
  PpmdByteSource* m_file = nullptr;
  uint64_t m_packSize = 0;
  bool m_started = false;
  uint32_t m_failure = kPpmdOk;  // the result every call gives once decoding failed
  std::string m_errorText;
  PpmdProgress m_progress;
  std::vector<uint8_t> m_outBlock;  // output gathered for the sink and the progress report
};

// What the folder decoder calls: properties, packed stream and unpack size in, bytes out.
// Returns a PpmdResult; on failure `out` holds the bytes that did decode and `errorText` says why.
uint32_t DecodePpmdStream(const uint8_t* props, size_t propsSize, PpmdByteSource& packed,
                          uint64_t packSize, uint64_t unpackSize, std::vector<uint8_t>& out,
                          std::string* errorText = nullptr, PpmdProgress progress = {});

}  // namespace kestrel::sevenzip
