#include "codecs/gzip_parallel.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codecs/ordered_jobs.h"
#include "io/endian.h"

namespace kestrel::codecs {
namespace {

constexpr size_t kWindow = 32 << 10;
// No name, no time, no extra flags; operating system 11.
constexpr uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};

}  // namespace

struct ParallelGzipWriter::Block {
  std::vector<uint8_t> in, out;  // `in`: the dictionary's `dictionary` bytes, then the block
  size_t dictionary = 0, size = 0;
  bool last = false;
  int level = 6;
  uint32_t crc = 0;
  std::string error;

  void Run() {
    const uint8_t* data = in.data() + dictionary;
    size = in.size() - dictionary;
    crc = uint32_t(crc32_z(0, data, size));
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      error = "deflate could not start";
    } else {
      if (dictionary > 0 && deflateSetDictionary(&z, in.data(), uInt(dictionary)) != Z_OK) error = "deflate failed";
      // A sync flush ends on a byte boundary with an empty stored block: 5 bytes past the bound.
      out.resize(deflateBound(&z, uLong(size)) + 16);
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = uInt(size);
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      const int rc = error.empty() ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
      if (error.empty() && (last ? rc != Z_STREAM_END : rc != Z_OK || z.avail_in != 0 || z.avail_out == 0))
        error = "deflate failed";
      out.resize(error.empty() ? out.size() - z.avail_out : 0);
      deflateEnd(&z);
    }
    std::vector<uint8_t>().swap(in);
  }
};

ParallelGzipWriter::ParallelGzipWriter(io::ByteSink& out, int level, unsigned threads, size_t blockSize)
    : out_(out),
      level_(level),
      blockSize_(std::max<size_t>(blockSize, 1)),
      blocks_(std::make_unique<OrderedJobs<Block>>(threads, 2 * std::max(threads, 1u),
                                                   [this](Block& b) { return Take(b); })) {}

ParallelGzipWriter::~ParallelGzipWriter() = default;

bool ParallelGzipWriter::Write(const void* data, size_t size) {
  if (failed_ || finished_) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (current_.capacity() < dictionary_ + blockSize_) current_.reserve(dictionary_ + blockSize_);
    const size_t take = std::min(size, dictionary_ + blockSize_ - current_.size());
    current_.insert(current_.end(), p, p + take);
    p += take, size -= take;
    length_ += take;
    // A full block goes once more data shows it is not the last.
    if (current_.size() == dictionary_ + blockSize_ && size > 0 && !Submit(false)) return false;
  }
  return true;
}

bool ParallelGzipWriter::Finish() {
  if (failed_ || finished_) return false;
  finished_ = true;
  if (!Submit(true) || !blocks_->Drain()) return failed_ = true, false;
  uint8_t trailer[8];
  io::PutLe32(trailer, crc_);
  io::PutLe32(trailer + 4, uint32_t(length_));
  if (!out_.Write(trailer, sizeof trailer)) return failed_ = true, false;
  return true;
}

bool ParallelGzipWriter::Submit(bool last) {
  auto block = std::make_unique<Block>();
  block->level = level_;
  block->dictionary = dictionary_;
  block->last = last;
  block->in.swap(current_);
  // The next block starts with this one's last 32 KiB as its dictionary.
  if (!last) {
    const size_t keep = std::min(kWindow, block->in.size() - dictionary_);
    current_.reserve(keep + blockSize_);
    current_.assign(block->in.end() - ptrdiff_t(keep), block->in.end());
    dictionary_ = keep;
  }
  if (!blocks_->Post(std::move(block))) return failed_ = true, false;
  return true;
}

// A finished block, in order: its bytes to the file, its CRC into the whole one.
bool ParallelGzipWriter::Take(Block& b) {
  if (!b.error.empty()) {
    error_ = b.error;
    return false;
  }
  if (!headerWritten_) {
    if (!out_.Write(kGzipHeader, sizeof kGzipHeader)) return false;
    headerWritten_ = true;
  }
  if (!b.out.empty() && !out_.Write(b.out.data(), b.out.size())) return false;
  crc_ = uint32_t(crc32_combine(crc_, b.crc, z_off_t(b.size)));
  return true;
}

}  // namespace kestrel::codecs
