#include "codecs/bz2_parallel.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codecs/bz2_stream.h"
#include "codecs/job_pool.h"
#include "codecs/ordered_jobs.h"

namespace kestrel::codecs {
namespace {

constexpr uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090;
constexpr size_t kReadSize = 1 << 20;
// A block of 900,000 bytes packs into little more than that; a piece far longer is no block.
constexpr uint64_t kMaxPieceBits = uint64_t(4) << 23;
// What a worker unpacks of one block before it hands over; a block of long runs unpacks to far
// more, and the reader goes on with it when it gets there.
constexpr size_t kOutputCap = 2 << 20;

// For each byte value, the (magic, bit shift) pairs whose second and third bytes it can be: a
// magic at bit 8i+s covers bytes i+1 and i+2 whole.
struct MagicTables {
  uint16_t second[256] = {}, third[256] = {};
  MagicTables() {
    const uint64_t magics[2] = {kBlockMagic, kEndMagic};
    for (int m = 0; m < 2; ++m)
      for (int s = 0; s < 8; ++s) {
        second[(magics[m] >> (32 + s)) & 0xFF] |= uint16_t(1u << (m * 8 + s));
        third[(magics[m] >> (24 + s)) & 0xFF] |= uint16_t(1u << (m * 8 + s));
      }
  }
};
const MagicTables kTables;

uint32_t Rotl1(uint32_t v) { return (v << 1) | (v >> 31); }

uint64_t BigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

enum JobState { kWaiting, kDone, kMore, kFailed };

}  // namespace

// One block as a stream of its own: the stream's header, the block's bits, and an end whose
// combined CRC is the block's; libbz2 then checks the block's CRC for us.
struct ParallelBzip2Source::Job {
  std::vector<uint8_t> bits;  // the bytes that hold the block, its first bit at `shift`
  int shift = 0, level = 9;
  uint64_t length = 0;  // in bits
  uint32_t crc = 0;
  std::vector<uint8_t> stream;
  std::unique_ptr<uint8_t[]> out;  // kOutputCap bytes, `made` of them unpacked, `taken` handed on
  size_t made = 0, taken = 0;
  bz_stream bz{};
  bool open = false;
  std::atomic<int> state{kWaiting};

  ~Job() {
    if (open) BZ2_bzDecompressEnd(&bz);
  }

  void Run() {
    BuildStream();
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
      state = kFailed;
      return;
    }
    open = true;
    bz.next_in = reinterpret_cast<char*>(stream.data());
    bz.avail_in = unsigned(stream.size());
    DecodeSome();
  }

  void BuildStream() {
    const uint64_t whole = length / 8;
    const uint8_t* b = bits.data();
    stream.reserve(whole + 16);
    stream = {'B', 'Z', 'h', uint8_t('0' + level)};
    stream.resize(4 + whole);
    uint8_t* to = stream.data() + 4;
    if (shift == 0)
      std::memcpy(to, b, whole);
    else
      for (uint64_t k = 0; k < whole; ++k) to[k] = uint8_t(b[k] << shift | b[k + 1] >> (8 - shift));
    uint64_t acc = 0;
    int have = 0;
    auto put = [&](uint64_t value, int count) {
      acc = (acc << count) | (value & ((uint64_t(1) << count) - 1));
      for (have += count; have >= 8; have -= 8) stream.push_back(uint8_t(acc >> (have - 8)));
    };
    if (int rest = int(length % 8)) {
      uint32_t two = uint32_t(b[whole]) << 8 | (whole + 1 < bits.size() ? b[whole + 1] : 0);
      put(two >> (16 - shift - rest), rest);
    }
    put(kEndMagic >> 24, 24);
    put(kEndMagic, 24);
    put(crc, 32);
    if (have) put(0, 8 - have);
    std::vector<uint8_t>().swap(bits);
  }

  // Unpacks on into `out` (emptied first) until the block ends or the output is full.
  void DecodeSome() {
    if (!out) out.reset(new uint8_t[kOutputCap]);
    taken = 0;
    bz.next_out = reinterpret_cast<char*>(out.get());
    bz.avail_out = unsigned(kOutputCap);
    // One call unpacks until the block ends, the output is full, or the piece runs out.
    int next = kMore;
    int rc = BZ2_bzDecompress(&bz);
    if (rc == BZ_STREAM_END)
      next = bz.avail_in == 0 ? kDone : kFailed;  // anything left: the boundary was wrong
    else if (rc != BZ_OK || bz.avail_out > 0)
      next = kFailed;
    made = next == kFailed ? 0 : kOutputCap - bz.avail_out;
    if (next != kMore) {
      BZ2_bzDecompressEnd(&bz);
      open = false;
      std::vector<uint8_t>().swap(stream);
    }
    state = next;
  }
};

struct ParallelBzip2Source::Entry {
  // A block; the end of a stream (its stored CRC, where the next may start); a doubt that only
  // the decoder in order can settle; the end of the data.
  enum Kind { kBlock, kStreamEnd, kDoubt, kEnd } kind;
  std::shared_ptr<Job> job;
  uint32_t crc = 0;
  uint64_t next = 0;
};

ParallelBzip2Source::ParallelBzip2Source(const io::RandomAccessInput& input, uint64_t offset, io::ProgressFn progress)
    : ParallelBzip2Source(input, offset, std::move(progress), Options{JobPool::ForThisMachine(), {}}) {}

ParallelBzip2Source::ParallelBzip2Source(const io::RandomAccessInput& input, uint64_t offset, io::ProgressFn progress,
                                         Options options)
    : input_(input), base_(offset), progress_(std::move(progress)), options_(std::move(options)) {
  std::sort(options_.falseMagicAt.begin(), options_.falseMagicAt.end());
  if (options_.threads == 0) FallBack();
}

ParallelBzip2Source::~ParallelBzip2Source() { pool_.reset(); }

io::Status ParallelBzip2Source::Failure() const {
  if (!failure_.ok() || !inOrder_) return failure_;
  return inOrder_->Failure();
}

int64_t ParallelBzip2Source::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  if (inOrder_) return ReadInOrder(buffer, size);
  for (;;) {
    if (!Pump()) return -1;
    Entry& e = entries_.front();
    switch (e.kind) {
      case Entry::kEnd:
        return 0;
      case Entry::kDoubt:
        FallBack();
        return ReadInOrder(buffer, size);
      case Entry::kStreamEnd:
        if (e.crc != combinedCrc_) {
          FallBack();
          return ReadInOrder(buffer, size);
        }
        stream_ = e.next;
        deliveredInStream_ = 0;
        combinedCrc_ = 0;
        entries_.pop_front();
        break;
      case Entry::kBlock: {
        Job& job = *e.job;
        pool_->WaitUntil([&job] { return job.state != kWaiting; });
        if (job.taken < job.made) {
          size_t n = std::min(size, job.made - job.taken);
          std::memcpy(buffer, job.out.get() + job.taken, n);
          job.taken += n;
          deliveredInStream_ += n;
          return int64_t(n);
        }
        if (job.state == kMore) {
          job.DecodeSome();
        } else if (job.state == kFailed) {
          FallBack();
          return ReadInOrder(buffer, size);
        } else {
          combinedCrc_ = Rotl1(combinedCrc_) ^ job.crc;
          entries_.pop_front();
          --blocksQueued_;
        }
        break;
      }
    }
  }
}

// Keeps a block per worker and two spare found and posted ahead of the reader: more only holds
// more decoded blocks in memory, the workers are busy already.
bool ParallelBzip2Source::Pump() {
  const size_t ahead = size_t(options_.threads) + 2;
  while (!scanDone_ && blocksQueued_ < ahead && entries_.size() < 4 * ahead)
    if (!ScanStep()) return false;
  return true;
}

bool ParallelBzip2Source::ScanStep() {
  auto settle = [this](Entry::Kind kind) {
    entries_.push_back({kind, nullptr});
    scanDone_ = true;
    return true;
  };
  if (scan_ == Scan::kStreamStart) {
    if (readTo_ < scanStream_ + 4 && !inputEnded_) return Fetch();
    const uint64_t have = readTo_ > scanStream_ ? readTo_ - scanStream_ : 0;
    const uint8_t* p = buffer_.get() + (scanStream_ - bufferAt_);
    const bool magic = have >= 3 && std::memcmp(p, "BZh", 3) == 0;
    // After the first stream, bytes that start none end the data.
    if (!magic && !firstStream_) return settle(Entry::kEnd);
    if (!magic || have < 4 || p[3] < '1' || p[3] > '9') return settle(Entry::kDoubt);
    level_ = p[3] - '0';
    firstStream_ = false;
    searchFrom_ = (scanStream_ + 4) * 8;
    blockFrom_ = UINT64_MAX;
    scan_ = Scan::kInStream;
    return true;
  }
  const uint64_t first = (scanStream_ + 4) * 8;
  uint64_t at = 0;
  bool end = false;
  if (!FindMagic(searchFrom_, &at, &end)) {
    const bool lost = blockFrom_ == UINT64_MAX ? searchFrom_ > first : searchFrom_ - blockFrom_ > kMaxPieceBits;
    if (inputEnded_ || lost) return settle(Entry::kDoubt);
    return Fetch();
  }
  if (end && at + 80 > readTo_ * 8) {
    if (inputEnded_) return settle(Entry::kDoubt);
    searchFrom_ = at;
    return Fetch();
  }
  if (blockFrom_ == UINT64_MAX) {
    if (at != first) return settle(Entry::kDoubt);
  } else {
    if (at < blockFrom_ + 80 || at - blockFrom_ > kMaxPieceBits) return settle(Entry::kDoubt);
    PostBlock(blockFrom_, at);
  }
  if (!end) {
    blockFrom_ = at;
    searchFrom_ = at + 48;
    return true;
  }
  const uint64_t next = (at + 80 + 7) / 8;
  entries_.push_back({Entry::kStreamEnd, nullptr, uint32_t(BitsAt(at + 48, 32)), next});
  scanStream_ = next;
  scan_ = Scan::kStreamStart;
  return true;
}

// Reads on; the buffer keeps the block in hand (or the stream's start) and 8 zero bytes past the
// data, so the search can look 8 bytes ahead everywhere.
bool ParallelBzip2Source::Fetch() {
  const uint64_t keep = blockFrom_ != UINT64_MAX && scan_ == Scan::kInStream ? blockFrom_ / 8 : scanStream_;
  size_t held = size_t(readTo_ - bufferAt_);
  if (keep > bufferAt_ && keep - bufferAt_ >= held / 2) {
    const size_t drop = size_t(keep - bufferAt_);
    std::memmove(buffer_.get(), buffer_.get() + drop, held - drop);
    bufferAt_ = keep;
    held -= drop;
  }
  if (held + kReadSize + 8 > bufferSize_) {
    const size_t size = std::max(bufferSize_ * 2, held + kReadSize + 8);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[size]);
    if (held) std::memcpy(bigger.get(), buffer_.get(), held);
    buffer_ = std::move(bigger);
    bufferSize_ = size;
  }
  int64_t n = input_.ReadAt(base_ + readTo_, buffer_.get() + held, kReadSize);
  if (n < 0) {
    // The decoder in order meets the same failure and names it.
    n = 0;
    entries_.push_back({Entry::kDoubt, nullptr});
    scanDone_ = true;
  }
  std::memset(buffer_.get() + held + n, 0, 8);
  if (n == 0) inputEnded_ = true;
  readTo_ += uint64_t(n);
  reportedTo_ = readTo_;
  if (n > 0 && !io::Report(progress_, uint64_t(n))) {
    failure_ = io::Stopped();
    return false;
  }
  return true;
}

// Looks for either magic at bit `from` or later in what has been read. True with its position;
// false when there is none there, `from` moved on to where the search goes on.
bool ParallelBzip2Source::FindMagic(uint64_t& from, uint64_t* at, bool* end) {
  const uint64_t start = from;
  // Byte positions to try: each needs the 8 bytes from it, past the end only the zero padding.
  const uint64_t stop = inputEnded_ ? readTo_ : (readTo_ >= 8 ? readTo_ - 7 : 0);
  const uint8_t* p = buffer_.get();
  uint64_t i = start / 8;
  bool found = false;
  for (; i < stop && !found; ++i) {
    const uint8_t* q = p + (i - bufferAt_);
    const uint16_t maybe = kTables.second[q[1]] & kTables.third[q[2]];
    if (!maybe) continue;
    const uint64_t w = BigEndian64(q);
    for (int s = 0; s < 8 && !found; ++s) {
      const uint64_t bit = i * 8 + uint64_t(s);
      if (bit < start || bit + 48 > readTo_ * 8) continue;
      const uint64_t got = (w >> (16 - s)) & 0xFFFFFFFFFFFFull;
      if ((maybe >> s & 1) && got == kBlockMagic) found = true, *end = false, *at = bit;
      if ((maybe >> (8 + s) & 1) && got == kEndMagic) found = true, *end = true, *at = bit;
    }
  }
  const uint64_t searched = found ? *at : std::max(start, i * 8);
  const std::vector<uint64_t>& fakes = options_.falseMagicAt;
  while (falseMagic_ < fakes.size() && fakes[falseMagic_] < start) ++falseMagic_;
  if (falseMagic_ < fakes.size() && fakes[falseMagic_] < searched) {
    *at = fakes[falseMagic_++];
    *end = false;
    return true;
  }
  if (!found) from = searched;
  return found;
}

uint64_t ParallelBzip2Source::BitsAt(uint64_t bit, int count) const {
  const uint8_t* p = buffer_.get() + (bit / 8 - bufferAt_);
  const uint64_t w = BigEndian64(p);
  return (w >> (64 - int(bit % 8) - count)) & ((uint64_t(1) << count) - 1);
}

void ParallelBzip2Source::PostBlock(uint64_t from, uint64_t to) {
  auto job = std::make_shared<Job>();
  job->shift = int(from % 8);
  job->length = to - from;
  job->level = level_;
  job->crc = uint32_t(BitsAt(from + 48, 32));
  const uint8_t* p = buffer_.get() + (from / 8 - bufferAt_);
  job->bits.assign(p, p + ((to + 7) / 8 - from / 8));
  entries_.push_back({Entry::kBlock, job});
  ++blocksQueued_;
  if (!pool_) pool_ = std::make_unique<JobPool>(options_.threads);
  pool_->Post([job] { job->Run(); });
}

// From here on the decoder in order reads, from the start of the stream in hand; what was
// delivered of that stream already is read again and dropped.
void ParallelBzip2Source::FallBack() {
  pool_.reset();
  entries_.clear();
  blocksQueued_ = 0;
  scanDone_ = true;
  buffer_.reset();
  bufferSize_ = 0;
  skip_ = deliveredInStream_;
  packed_ = std::make_unique<io::RangeSource>(input_, base_ + stream_);
  inOrder_ = std::make_unique<Bzip2Source>(*packed_, [this, pos = stream_](uint64_t n) mutable {
    // Bytes the scan read were reported then.
    const uint64_t end = pos + n, fresh = end > reportedTo_ ? end - std::max(pos, reportedTo_) : 0;
    pos = end;
    reportedTo_ = std::max(reportedTo_, end);
    return io::Report(progress_, fresh);
  });
}

int64_t ParallelBzip2Source::ReadInOrder(void* buffer, size_t size) {
  for (;;) {
    int64_t n = inOrder_->Read(buffer, size);
    if (n <= 0 || skip_ == 0) return n;
    const uint64_t drop = std::min<uint64_t>(skip_, uint64_t(n));
    skip_ -= drop;
    if (drop < uint64_t(n)) {
      std::memmove(buffer, static_cast<char*>(buffer) + drop, size_t(uint64_t(n) - drop));
      return int64_t(uint64_t(n) - drop);
    }
  }
}

// One block as a stream of its own. libbz2 takes the whole chunk into its block before it sorts,
// so the chunk's copy goes before the sort, and the output grows as it comes: a worker holds
// libbz2's working memory and the packed bytes, little more.
struct ParallelBzip2Writer::Chunk {
  std::vector<char> in;
  std::string out;
  int blockSize = 9, rc = BZ_OK;

  void Run() {
    bz_stream bz{};
    rc = BZ2_bzCompressInit(&bz, blockSize, 0, 0);
    if (rc != BZ_OK) return;
    bz.next_in = in.data();
    bz.avail_in = unsigned(in.size());
    char unused;
    bz.next_out = &unused;
    bz.avail_out = 0;
    // With no room for output, this only takes the chunk in: into one block, or two when runs of
    // four grow it past a block.
    rc = in.empty() ? BZ_RUN_OK : BZ2_bzCompress(&bz, BZ_RUN);
    if (rc == BZ_RUN_OK) {
      if (bz.avail_in == 0) std::vector<char>().swap(in);
      // Packed bytes are about a quarter of the plain ones for text; grown as needed.
      size_t made = 0;
      out.resize(std::max<size_t>(size_t(bz.total_in_lo32) / 4, 4096));
      for (;;) {
        bz.next_out = out.data() + made;
        bz.avail_out = unsigned(out.size() - made);
        rc = BZ2_bzCompress(&bz, BZ_FINISH);
        made = out.size() - bz.avail_out;
        if (rc != BZ_FINISH_OK) break;
        out.resize(out.size() + out.size() / 2);
      }
      out.resize(made);
      out.shrink_to_fit();
      if (rc == BZ_STREAM_END) rc = BZ_OK;
    }
    if (rc != BZ_OK) std::string().swap(out);
    BZ2_bzCompressEnd(&bz);
    std::vector<char>().swap(in);
  }
};

ParallelBzip2Writer::ParallelBzip2Writer(io::ByteSink& out, int blockSize100k, unsigned threads)
    : out_(out),
      blockSize_(blockSize100k),
      // libbz2 fills a block with 19 bytes fewer than its size: a chunk of that many is one
      // block, not a full one and a sliver.
      chunkSize_(size_t(blockSize100k) * 100000 - 19),
      // Two chunks waiting for a worker keep every one busy while the next fills; a finished chunk
      // that waits for a slower one before it holds only its packed bytes.
      chunks_(std::make_unique<OrderedJobs<Chunk>>(
          threads, 2 * std::max(threads, 1u) + 1, [this](Chunk& c) { return Take(c); }, threads + 2)) {}

ParallelBzip2Writer::~ParallelBzip2Writer() = default;

bool ParallelBzip2Writer::Write(const void* data, size_t size) {
  if (failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (current_.empty()) current_.reserve(chunkSize_);
    const size_t take = std::min(size, chunkSize_ - current_.size());
    current_.insert(current_.end(), p, p + take);
    p += take, size -= take;
    if (current_.size() == chunkSize_ && !Submit()) return false;
  }
  return true;
}

bool ParallelBzip2Writer::Finish() {
  if (failed_) return false;
  if ((!current_.empty() || !submitted_) && !Submit()) return false;
  if (!chunks_->Drain()) return failed_ = true, false;
  return true;
}

bool ParallelBzip2Writer::Submit() {
  auto chunk = std::make_unique<Chunk>();
  chunk->in.swap(current_);
  chunk->blockSize = blockSize_;
  submitted_ = true;
  if (!chunks_->Post(std::move(chunk))) return failed_ = true, false;
  return true;
}

// A finished chunk, in order, to the file.
bool ParallelBzip2Writer::Take(Chunk& c) {
  if (c.rc != BZ_OK) {
    error_ = "bzip2 failed (" + std::to_string(c.rc) + ")";
    return false;
  }
  return out_.Write(c.out.data(), c.out.size());
}

}  // namespace kestrel::codecs
