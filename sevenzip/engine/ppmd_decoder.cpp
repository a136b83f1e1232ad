#include "sevenzip/engine/ppmd_decoder.h"

#include <algorithm>
#include <memory>
#include <new>

namespace kestrel::sevenzip {

namespace {

// Output is handed on in blocks of this size, and progress reported with each.
constexpr size_t kOutBlock = size_t{1} << 16;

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

uint32_t CPpmdDecoder::Fail(uint32_t code, std::string text) {
  m_errorText = std::move(text);
  return code;
}

uint32_t CPpmdDecoder::SetCoderProperties(const uint8_t* props, size_t size) {
  if (size != 5) return Fail(kPpmdNotSupported, "PPMd properties are not 5 bytes");
  unsigned order = props[0];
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
  if (sink.failed()) return Fail(kPpmdOutOfMemory, "not enough memory for the PPMd output");
  return result;
}

uint32_t CPpmdDecoder::Decode(PpmdByteSource& file, uint64_t packSize, uint64_t unpackSize, PpmdByteSink& sink) {
  m_errorText.clear();
  m_unpackSize = unpackSize;
  if (m_status == -1) return Fail(kPpmdDataError, "the PPMd data has already ended");
  if (m_status == 0) return Fail(kPpmdDataError, "the decoder has already decoded its stream");
  if (unpackSize == 0) return kPpmdOk;  // nothing to decode: read nothing, build nothing

  if (m_status == -2) {
    if (!m_rangeDecoder.Allocate() || !m_model.Allocate(m_memorySize))
      return Fail(kPpmdOutOfMemory, "not enough memory for the PPMd model");
    m_status = 0;
    if (!m_rangeDecoder.Start(file, packSize)) {
      m_status = -1;
      return Fail(kPpmdDataError, "the packed stream is not PPMd data");
    }
    m_model.Init(m_order);
  }

  try {
    if (m_outBlock.empty()) m_outBlock.resize(kOutBlock);
  } catch (const std::bad_alloc&) {
    return Fail(kPpmdOutOfMemory, "not enough memory for the PPMd output");
  }
  uint8_t* block = m_outBlock.data();
  size_t filled = 0;
  uint32_t result = kPpmdOk;
  auto flush = [&]() {
    if (filled && !sink.Write(block, filled)) {
      if (result == kPpmdOk) result = Fail(kPpmdDataError, "the decoded data could not be written");
      return false;
    }
    filled = 0;
    if (result != kPpmdOk) return false;
    if (m_progress && !m_progress(m_decodedCount, m_rangeDecoder.Consumed())) {
      result = Fail(kPpmdAborted, "stopped");
      return false;
    }
    return true;
  };

  while (m_decodedCount < unpackSize) {
    int symbol = m_model.DecodeSymbol(m_rangeDecoder);
    if (symbol >= 0) {
      // The symbol was settled before the range decoder looked for more input.
      block[filled++] = static_cast<uint8_t>(symbol);
      ++m_decodedCount;
    }
    // Bytes past the end only matter when a later symbol would depend on them.
    const bool cutShort = m_rangeDecoder.RanPastEnd() && m_decodedCount < unpackSize;
    if (symbol < 0 || cutShort || m_rangeDecoder.ReadFailed()) {
      m_status = -1;
      if (m_rangeDecoder.ReadFailed())
        result = Fail(kPpmdDataError, "the packed data could not be read");
      else if (cutShort)
        result = Fail(kPpmdDataError, "the packed data ends too early");
      else
        result = Fail(kPpmdDataError, symbol == CPpmdModel::kEndMark ? "the PPMd data ends before the expected size"
                                                                     : "the PPMd data is damaged");
      break;
    }
    if (filled == kOutBlock && !flush()) return result;
  }
  flush();
  return result;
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
    out = decoder->TakeOutput();
  } catch (const std::bad_alloc&) {
    result = kPpmdOutOfMemory;
    text = "not enough memory for the PPMd decoder";
  }
  if (errorText) *errorText = text;
  return result;
}

}  // namespace kestrel::sevenzip
