/*
 * Decodes a PPMd stream into caller buffers, a sink or a vector, with the range decoder feeding a
 * model that yields one symbol per output byte. Read does the actual decoding: DecodeToBuffer goes
 * through Decode, which starts the stream and then calls Read block by block. Properties have to
 * be set before the first non-empty Read, because that call allocates the memory and builds the
 * model. A decoder serves one stream, and once m_failure is set, later reads return it without
 * touching the input.
 */
#include "sevenzip/engine/ppmd_decoder.h"

#include <algorithm>
#include <memory>
#include <new>

namespace kestrel::sevenzip {

namespace {

// Output is handed on in blocks of this size, and progress reported with each.
constexpr size_t kOutBlock = size_t{1} << 16;

// Turns a failed vector growth into a refused write and remembers it, so that DecodeToBuffer can
// tell lack of memory from other failures.
class VectorSink : public PpmdByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : m_out(out) {}
  bool Write(const uint8_t* data, size_t size) override {
    try {
      m_out.insert(m_out.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      m_failed = true;
      return false;
    }
    return true;
  }
  bool failed() const { return m_failed; }

 private:
  std::vector<uint8_t>& m_out;
  bool m_failed = false;
};

}  // namespace

CPpmdDecoder::CPpmdDecoder() = default;
CPpmdDecoder::~CPpmdDecoder() = default;

// Records the text and passes the code through, so callers can fail in one return statement. It
// leaves m_failure alone; paths that must make later reads fail set it themselves.
uint32_t CPpmdDecoder::Fail(uint32_t code, std::string text) {
  m_errorText = std::move(text);
  return code;
}

uint32_t CPpmdDecoder::SetCoderProperties(const uint8_t* props, size_t size) {
  if (size != 5) return Fail(kPpmdNotSupported, "PPMd properties are not 5 bytes");
  unsigned order = props[0];
  // Little-endian: the bytes 00 00 00 01 give 0x01000000, which is 16 MiB. The uint32_t casts keep
  // the top byte's shift out of signed int.
  uint32_t memory = props[1] | uint32_t{props[2]} << 8 | uint32_t{props[3]} << 16 | uint32_t{props[4]} << 24;
  if (order < CPpmdModel::kMinOrder || order > CPpmdModel::kMaxOrder)
    return Fail(kPpmdNotSupported, "PPMd model order " + std::to_string(order) + " is not supported");
  if (memory < kMinMemorySize || memory > kMaxMemorySize)
    return Fail(kPpmdNotSupported, "PPMd model memory of " + std::to_string(memory) + " bytes is not supported");
  m_order = order;
  m_memorySize = memory;
  return kPpmdOk;
}

uint32_t CPpmdDecoder::DecodeToBuffer(PpmdByteSource& file, uint64_t packSize, uint64_t unpackSize) {
  m_outputBuffer.clear();
  try {
    // A damaged header may claim any size: reserve what is plausible and grow from there.
    m_outputBuffer.reserve(static_cast<size_t>(std::min<uint64_t>(unpackSize, kMaxMemorySize)));
  } catch (const std::bad_alloc&) {
    return Fail(kPpmdOutOfMemory, "not enough memory for the PPMd output");
  }
  VectorSink sink(m_outputBuffer);
  uint32_t result = Decode(file, packSize, unpackSize, sink);
  // Decode reports a refused write as a data error, so the sink's flag has to replace that with
  // the real cause.
  if (sink.failed()) return Fail(kPpmdOutOfMemory, "not enough memory for the PPMd output");
  return result;
}

uint32_t CPpmdDecoder::Start(PpmdByteSource& file, uint64_t packSize, uint64_t unpackSize) {
  if (m_started) return Fail(kPpmdDataError, "the decoder has already decoded its stream");
  m_started = true;
  m_file = &file;
  m_packSize = packSize;
  m_unpackSize = unpackSize;
  m_errorText.clear();
  return kPpmdOk;
}

// The first symbol's work: memory, the range decoder's five bytes, the model's first build.
uint32_t CPpmdDecoder::Begin() {
  if (!m_rangeDecoder.Allocate() || !m_model.Allocate(m_memorySize))
    return Fail(kPpmdOutOfMemory, "not enough memory for the PPMd model");
  m_status = 0;
  // A failed read hands back 0xFF as the first byte, which also makes Start return false;
  // ReadFailed tells the two cases apart.
  if (!m_rangeDecoder.Start(*m_file, m_packSize)) {
    m_status = -1;
    return Fail(kPpmdDataError, m_rangeDecoder.ReadFailed() ? "the packed data could not be read"
                                                            : "the packed stream is not PPMd data");
  }
  m_model.Init(m_order);
  return kPpmdOk;
}

uint32_t CPpmdDecoder::Read(uint8_t* data, size_t size, size_t* got) {
  *got = 0;
  if (!m_started) return Fail(kPpmdDataError, "the decoder was not started");
  if (m_failure != kPpmdOk) return m_failure;
  const uint64_t left = m_unpackSize - m_decodedCount;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left));
  if (want == 0) return kPpmdOk;  // the end; an empty output reads and builds nothing
  // -2 marks that Begin has not run. If its allocation fails the status stays -2, but m_failure
  // keeps a later call from trying again.
  if (m_status == -2) {
    if (uint32_t r = Begin()) return m_failure = r;
  }

  size_t n = 0;
  while (n < want) {
    int symbol = m_model.DecodeSymbol(m_rangeDecoder);
    if (symbol >= 0) {
      // The symbol was settled before the range decoder looked for more input.
      data[n++] = static_cast<uint8_t>(symbol);
      ++m_decodedCount;
    }
    if (symbol >= 0 && !m_rangeDecoder.OutOfInput()) continue;
    // Bytes past the end only matter when a later symbol would depend on them.
    const bool cutShort = m_rangeDecoder.RanPastEnd() && m_decodedCount < m_unpackSize;
    // With 10 bytes expected, running past the end while settling the tenth is accepted, as the
    // count is already 10; at the ninth, 9 < 10 makes it cutShort. A read failure ends decoding
    // even on the last symbol.
    if (symbol < 0 || cutShort || m_rangeDecoder.ReadFailed()) {
      m_status = -1;
      if (m_rangeDecoder.ReadFailed())
        Fail(kPpmdDataError, "the packed data could not be read");
      else if (cutShort)
        Fail(kPpmdDataError, "the packed data ends too early");
      else
        Fail(kPpmdDataError, symbol == CPpmdModel::kEndMark ? "the PPMd data ends before the expected size"
                                                            : "the PPMd data is damaged");
      m_failure = kPpmdDataError;
      break;
    }
  }
  *got = n;
  return m_failure;
}

uint32_t CPpmdDecoder::Decode(PpmdByteSource& file, uint64_t packSize, uint64_t unpackSize, PpmdByteSink& sink) {
  if (uint32_t r = Start(file, packSize, unpackSize)) return r;
  try {
    if (m_outBlock.empty()) m_outBlock.resize(kOutBlock);
  } catch (const std::bad_alloc&) {
    return m_failure = Fail(kPpmdOutOfMemory, "not enough memory for the PPMd output");
  }
  for (;;) {
    size_t got = 0;
    uint32_t result = Read(m_outBlock.data(), m_outBlock.size(), &got);
    // Written before the result is examined, so bytes decoded ahead of a failure still reach the
    // sink; a decoding failure also takes precedence over a failed write.
    if (got && !sink.Write(m_outBlock.data(), got)) {
      if (result == kPpmdOk) result = m_failure = Fail(kPpmdDataError, "the decoded data could not be written");
      return result;
    }
    if (result != kPpmdOk || got == 0) return result;
    if (m_progress && !m_progress(m_decodedCount, m_rangeDecoder.Consumed()))
      return m_failure = Fail(kPpmdAborted, "stopped");
  }
}

uint32_t DecodePpmdStream(const uint8_t* props, size_t propsSize, PpmdByteSource& packed, uint64_t packSize,
                          uint64_t unpackSize, std::vector<uint8_t>& out, std::string* errorText,
                          PpmdProgress progress) {
  uint32_t result;
  std::string text;
  try {
    auto decoder = std::make_unique<CPpmdDecoder>();
    result = decoder->SetCoderProperties(props, propsSize);
    if (result == kPpmdOk) {
      decoder->SetProgress(std::move(progress));
      result = decoder->DecodeToBuffer(packed, packSize, unpackSize);
    }
    text = decoder->ErrorText();
    // Taken after a failed decode too, so the caller gets the leading bytes that came out.
    out = decoder->TakeOutput();
  } catch (const std::bad_alloc&) {
    result = kPpmdOutOfMemory;
    text = "not enough memory for the PPMd decoder";
  }
  if (errorText) *errorText = text;
  return result;
}

}  // namespace kestrel::sevenzip
