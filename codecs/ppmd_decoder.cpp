/*
 * Serves PPMd-decoded bytes on demand. Start only records the source and the sizes; the first Read
 * that wants bytes runs Begin, which allocates memory by the properties in force at that moment.
 * Read then takes one symbol at a time from the model until the request or m_unpackSize is met.
 * The first error stays in m_failure and makes every later Read fail. DecodeToBuffer drives the
 * same path into a string.
 */
#include "codecs/ppmd_decoder.h"

#include <algorithm>
#include <new>

#include "io/endian.h"

namespace kestrel::codecs {

CPpmdDecoder::CPpmdDecoder() = default;
CPpmdDecoder::~CPpmdDecoder() = default;

io::Status CPpmdDecoder::SetCoderProperties(const uint8_t* props, size_t size) {
  if (size != 5) return io::Unsupported("PPMd properties are not 5 bytes");
  unsigned order = props[0];
  uint32_t memory = io::GetLe32(props + 1);
  if (order < CPpmdModel::kMinOrder || order > CPpmdModel::kMaxOrder)
    return io::Unsupported("PPMd model order " + std::to_string(order) + " is not supported");
  if (memory < kMinMemorySize || memory > kMaxMemorySize)
    return io::Unsupported("PPMd model memory of " + std::to_string(memory) + " bytes is not supported");
  // Stored only after both checks, so refused properties leave the earlier ones in force. Bytes 06
  // 00 00 00 01 mean order 6 and 0x01000000 bytes of memory.
  m_order = order;
  m_memorySize = memory;
  return io::Ok();
}

io::Status CPpmdDecoder::Start(io::ByteSource& packed, uint64_t packSize, uint64_t unpackSize) {
  if (m_started) return io::Damaged("the decoder has already decoded its stream");
  m_started = true;
  m_file = &packed;
  m_packSize = packSize;
  m_unpackSize = unpackSize;
  return io::Ok();
}

// The first symbol's work: memory, the range decoder's five bytes, the model's first build.
io::Status CPpmdDecoder::Begin() {
  // When memory is short m_status stays -2, but m_failure keeps Read from trying again.
  if (!m_rangeDecoder.Allocate() || !m_model.Allocate(m_memorySize))
    return io::Unsupported("not enough memory for the PPMd model");
  m_status = 0;
  if (!m_rangeDecoder.Start(*m_file, m_packSize)) {
    m_status = -1;
    return m_rangeDecoder.ReadFailed() ? m_file->Failure() : io::Damaged("the packed stream is not PPMd data");
  }
  m_model.Init(m_order);
  return io::Ok();
}

int64_t CPpmdDecoder::Read(void* buffer, size_t size) {
  if (!m_failure.ok()) return -1;
  if (!m_started) {
    m_failure = io::Damaged("the decoder was not started");
    return -1;
  }
  // Cutting each request to what is left keeps m_decodedCount from passing m_unpackSize, so the
  // subtraction cannot wrap.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, m_unpackSize - m_decodedCount));
  if (want == 0) return 0;  // the end; an empty output reads and builds nothing
  if (m_status == -2) {
    m_failure = Begin();
    if (!m_failure.ok()) return -1;
  }

  uint8_t* data = static_cast<uint8_t*>(buffer);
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
    if (symbol < 0 || cutShort || m_rangeDecoder.ReadFailed()) {
      m_status = -1;
      // An error of the source takes precedence over the short or damaged data it may look like.
      if (m_rangeDecoder.ReadFailed())
        m_failure = m_file->Failure();
      else if (cutShort)
        m_failure = io::Truncated("the packed data ends too early");
      else
        m_failure = io::Damaged(symbol == CPpmdModel::kEndMark ? "the PPMd data ends before the expected size"
                                                               : "the PPMd data is damaged");
      break;
    }
  }
  // If 10 bytes came out before the error, this call returns 10 and the next one -1.
  return n > 0 || m_failure.ok() ? int64_t(n) : -1;
}

io::Status CPpmdDecoder::DecodeToBuffer(io::ByteSource& packed, uint64_t packSize, uint64_t unpackSize) {
  // Emptied before Start, so a second call, which Start refuses, does not leave the first call's
  // bytes behind.
  m_output.bytes.clear();
  if (io::Status s = Start(packed, packSize, unpackSize); !s.ok()) return s;
  try {
    // A damaged header may claim any size: reserve what is plausible and grow from there.
    m_output.bytes.reserve(static_cast<size_t>(std::min<uint64_t>(unpackSize, kMaxMemorySize)));
    return io::Copy(*this, m_output);
  } catch (const std::bad_alloc&) {
    return io::Unsupported("not enough memory for the PPMd output");
  }
}

}  // namespace kestrel::codecs
