/*
 * Decodes gzip members one after another, or a single zip entry, and checks the CRC and size of
 * the result. Decode picks the format from the first bytes, the format's method reads the header,
 * and the method's decoder writes into a ring window that FlushWindow sums and passes to the sink.
 * Finish must run before crc_ is compared, because crc_ covers flushed bytes only. A stop or a
 * refused write sets a flag and cuts the input, so the decoding loops run dry and unwind, and the
 * flags then decide the status.
 */
#include "codecs/gzip_decoder.h"

#include <algorithm>
#include <cstring>

#include "io/crc32.h"
#include "io/endian.h"

namespace kestrel::codecs {
namespace {

constexpr uint32_t kZipLocalSig = 0x04034b50;
constexpr uint32_t kZipDescriptorSig = 0x08074b50;

}  // namespace

// ---- prefix codes ----

HuffmanTree::Shape HuffmanTree::Build(const uint8_t* lengths, int count) {
  // A child below 0x8000 is a symbol, one with the top bit set is the index of another node, and
  // kNoCode marks a path that no code takes.
  int perLength[17] = {};
  codes_ = maxLength_ = 0;
  nodes_.clear();
  for (int i = 0; i < count; ++i) {
    if (lengths[i] > 16) return Shape::Oversubscribed;
    if (lengths[i]) {
      ++perLength[lengths[i]];
      ++codes_;
      maxLength_ = std::max<int>(maxLength_, lengths[i]);
    }
  }
  if (codes_ == 0) {
    FillTable(false);
    return Shape::Empty;
  }
  // Counts the codes still free at each length: it doubles per bit and loses those used. Lengths
  // 1, 2, 2 give 1, then 0, a complete code; lengths 1, 1, 1 give -1, more codes than one bit can
  // hold.
  int32_t left = 1;
  for (int len = 1; len <= 16; ++len) {
    left = left * 2 - perLength[len];
    if (left < 0) return Shape::Oversubscribed;
  }
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    // The first code of a length follows the last one of the length before, with a bit added.
    // Lengths 2, 1, 2 for symbols 0 to 2 give the codes 10, 0 and 11.
    code = (code + perLength[len - 1]) << 1;
    next[len] = code;
  }
  nodes_.reserve(static_cast<size_t>(codes_) + 1);
  nodes_.push_back({{kNoCode, kNoCode}});
  for (int sym = 0; sym < count; ++sym) {
    int len = lengths[sym];
    if (!len) continue;
    uint32_t c = next[len]++;
    size_t node = 0;
    for (int bit = len - 1; bit > 0; --bit) {
      int b = (c >> bit) & 1;
      uint16_t e = nodes_[node].child[b];
      if (e == kNoCode) {
        nodes_.push_back({{kNoCode, kNoCode}});
        e = static_cast<uint16_t>(0x8000 | (nodes_.size() - 1));
        nodes_[node].child[b] = e;
      }
      node = e & 0x7FFF;
    }
    nodes_[node].child[c & 1] = static_cast<uint16_t>(sym);
  }
  FillTable(false);
  return left > 0 ? Shape::Incomplete : Shape::Complete;
}

void HuffmanTree::FillTable(bool inverted) {
  // A table index holds the next input bits with the first one lowest, so code 10 fills each slot
  // whose index ends in binary 01 and records 2 bits used. A code longer than kTableBits leaves
  // the node reached, marked by the 1 in the last field, for the walk to go on from.
  for (uint32_t p = 0; p < table_.size(); ++p) {
    Slot slot{kNoCode, 1, 0};
    if (!nodes_.empty()) {
      size_t node = 0;
      for (int i = 0; i < kTableBits; ++i) {
        int b = static_cast<int>((p >> i) & 1) ^ (inverted ? 1 : 0);
        uint16_t e = nodes_[node].child[b];
        if (e == kNoCode || e < 0x8000) {
          slot = {e, static_cast<uint8_t>(i + 1), 0};
          break;
        }
        node = e & 0x7FFF;
        if (i == kTableBits - 1) slot = {static_cast<uint16_t>(node), kTableBits, 1};
      }
    }
    table_[p] = slot;
  }
}

// ---- decoder ----

CGzipZipDecoder::CGzipZipDecoder()
    : inBuf_(new uint8_t[kInputBufferSize]), window_(new uint8_t[kRingSize + kRingSlack]) {}

CGzipZipDecoder::~CGzipZipDecoder() = default;

int CGzipZipDecoder::ReadByteSlow() {
  if (inPos_ < inLen_ || inEnd_) return -1;  // at the entry's limit, or finished
  // consumed_ counts what the source gave, not what was decoded, so the difference is what may
  // still be read before the limit.
  uint64_t room = inputLimit_ - consumed_;
  if (room == 0) return -1;
  int64_t n = in_->Read(inBuf_.get(), static_cast<size_t>(std::min<uint64_t>(kInputBufferSize, room)));
  if (n <= 0) {
    if (n < 0) readFailed_ = true;
    inEnd_ = true;
    inPos_ = inLen_ = inAvail_ = 0;
    return -1;
  }
  consumed_ += static_cast<uint64_t>(n);
  inPos_ = 0;
  inLen_ = inAvail_ = static_cast<size_t>(n);
  if (!io::Report(progress_, static_cast<uint64_t>(n))) {
    stopped_ = true;
    CutInput();
    return -1;
  }
  return inBuf_[inPos_++];
}

// Later reads stop after `bytesFromHere` more bytes (the compressed size of a zip entry).
void CGzipZipDecoder::SetInputLimit(uint64_t bytesFromHere) {
  // With 100 bytes unread in the buffer, a limit of 40 hides the other 60 and stops further reads,
  // while a limit of 250 opens all 100 and lets 150 more be read. Bytes already in the bit buffer
  // are not counted, so it must be empty here; DecodeZip reads its header bytewise and leaves it
  // so.
  uint64_t buffered = inLen_ - inPos_;
  if (bytesFromHere <= buffered) {
    inAvail_ = inPos_ + static_cast<size_t>(bytesFromHere);
    inputLimit_ = consumed_;  // nothing more from the source
  } else {
    inAvail_ = inLen_;
    inputLimit_ = consumed_ + (bytesFromHere - buffered);
  }
}

void CGzipZipDecoder::CutInput() {
  // Moving both ends to inPos_ makes the buffer look used up, and inEnd_ keeps ReadByteSlow from
  // asking the source again. Bits already loaded stay usable.
  inEnd_ = true;
  inAvail_ = inPos_;
  inLen_ = inPos_;
}

// Bits above bitCount_ stay zero, so a refill only ORs whole bytes in.
void CGzipZipDecoder::Refill(int n) {
  if (inAvail_ - inPos_ >= 8) {
    // Fills up to 56 to 63 bits: with 10 held, 53 >> 3 = 6 bytes are taken, which makes 58. At
    // most 7 bytes are taken, so the mask's shift stays below 64.
    unsigned take = static_cast<unsigned>(63 - bitCount_) >> 3;  // whole bytes that fit
    uint64_t word = io::GetLe64(inBuf_.get() + inPos_) & ((uint64_t(1) << (take * 8)) - 1);
    bitBuffer_ |= word << bitCount_;
    inPos_ += take;
    bitCount_ += static_cast<int>(take * 8);
    return;
  }
  while (bitCount_ < n) {
    int c = ReadByte();
    if (c < 0) {
      c = 0xFF;  // past the end every bit reads as 1; PastEnd() tells once one is used
      phantomBits_ += 8;
    }
    bitBuffer_ |= static_cast<uint64_t>(c) << bitCount_;
    bitCount_ += 8;
  }
}

// Bytes are loaded whole, so the count modulo 8 is what is left of a byte already begun: of 21
// bits 5 are dropped, and two full bytes remain.
void CGzipZipDecoder::ResetBits() { DropBits(bitCount_ & 7); }

// Needs a byte boundary: with 1 to 7 bits left over, it would return the next input byte ahead of
// them. ResetBits comes first after a bitwise decoder.
int CGzipZipDecoder::NextByte() {
  if (bitCount_ >= 8) {
    // The made-up bits lie above the real ones, so once they are as many as the bits held, no real
    // byte is left.
    if (phantomBits_ >= bitCount_) return -1;
    int b = static_cast<int>(bitBuffer_ & 0xFF);
    DropBits(8);
    return b;
  }
  return ReadByte();
}

bool CGzipZipDecoder::ReadLE(int bytes, uint64_t& value) {
  value = 0;
  for (int i = 0; i < bytes; ++i) {
    int b = NextByte();
    if (b < 0) return false;
    value |= static_cast<uint64_t>(b) << (8 * i);
  }
  return true;
}

bool CGzipZipDecoder::Skip(uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (NextByte() < 0) return false;
  return true;
}

// Copies `size` bytes of input as they stand: the bits still buffered, then straight from the
// input buffer.
bool CGzipZipDecoder::CopyInput(uint64_t size) {
  while (size > 0) {
    if (bitCount_ == 0 && inPos_ < inAvail_) {
      // One copy ends at the first of three limits: the bytes asked for, the bytes in the buffer,
      // or the ring's end. The bytewise path below empties the bit buffer and also triggers the
      // next read from the source.
      size_t n = static_cast<size_t>(std::min<uint64_t>({size, inAvail_ - inPos_, kRingSize - windowPos_}));
      std::memcpy(window_.get() + windowPos_, inBuf_.get() + inPos_, n);
      inPos_ += n;
      windowPos_ += n;
      memberOut_ += n;
      size -= n;
      if (windowPos_ == kRingSize) FlushWindow();
      continue;
    }
    int b = NextByte();
    if (b < 0) return false;
    PutByte(static_cast<uint8_t>(b));
    --size;
  }
  return true;
}

void CGzipZipDecoder::ResetWindow() {
  // The older formats read zeros before the start; those reads land at the ring's end.
  std::memset(window_.get() + kRingSize - kWindowSize, 0, kWindowSize);
  // Drops whatever was not flushed, so Finish has to come before the next member's reset.
  // totalOut_ is left alone and runs on over all members.
  windowPos_ = windowFlushed_ = 0;
  memberOut_ = 0;
  crc_ = 0;
}

void CGzipZipDecoder::FlushWindow() {
  size_t n = windowPos_ - windowFlushed_;
  if (n) {
    const uint8_t* p = window_.get() + windowFlushed_;
    crc_ = io::Crc32Update(crc_, p, n);
    totalOut_ += n;
    // After a refused write nothing more is offered to the sink, and cutting the input brings the
    // decoder to its end.
    if (!writeFailed_ && !out_->Write(p, n)) {
      writeFailed_ = true;
      CutInput();
    }
  }
  // The position wraps only after the bytes up to the ring's end have gone out. The old bytes stay
  // in place for later matches to read.
  if (windowPos_ == kRingSize) windowPos_ = 0;
  windowFlushed_ = windowPos_;
  Poll();
}

void CGzipZipDecoder::CopyMatch(uint32_t distance, uint64_t length) {
  constexpr size_t kMask = kRingSize - 1;
  uint8_t* w = window_.get();
  while (length > 0) {
    // The mask wraps a distance that reaches back past the ring's start: position 2 with distance
    // 5 reads from kRingSize - 3. This needs kRingSize to be a power of two.
    size_t src = (windowPos_ - distance) & kMask;
    size_t run = static_cast<size_t>(std::min<uint64_t>(length, kRingSize - std::max(src, windowPos_)));
    if (src >= windowPos_) {
      std::memmove(w + windowPos_, w + src, run);  // older bytes, read before they are overwritten
    } else if (distance == 1) {
      std::memset(w + windowPos_, w[src], run);
    } else {
      // Distance 3 and length 10 copy 3, 3, 3 and 1 bytes, so source and target of a memcpy never
      // overlap and each round repeats what the last one wrote.
      run = std::min<size_t>(run, windowPos_ - src);  // a repeating copy goes one period at a time
      std::memcpy(w + windowPos_, w + src, run);
    }
    windowPos_ += run;
    memberOut_ += run;
    length -= run;
    if (windowPos_ == kRingSize) FlushWindow();
  }
}

bool CGzipZipDecoder::Poll() {
  // A report of 0 bytes only asks whether to go on, so a long output from little input can still
  // be stopped.
  if (!stopped_ && !io::Report(progress_, 0)) {
    stopped_ = true;
    CutInput();
  }
  return !stopped_;
}

CGzipZipDecoder::Status CGzipZipDecoder::Finish(Status s) {
  FlushWindow();
  // The flags come before `s`, because a stop or a refused write cuts the input and the decoder
  // then sees only broken data. An Ok that used bits past the end of input becomes a data error.
  if (stopped_) return Status::Stopped;
  if (writeFailed_) return Status::WriteError;
  if (readFailed_) return Status::DataError;
  if (s == Status::Ok && PastEnd()) return Status::DataError;
  return s;
}

io::Status CGzipZipDecoder::Result(Status s) const {
  if (stopped_) return io::Stopped();
  switch (s) {
    case Status::Ok: return io::Ok();
    case Status::Stopped: return io::Stopped();
    case Status::CannotStart: return io::Unsupported("no gzip member or zip entry this decoder reads");
    case Status::WriteError: return io::WriteFailed();
    case Status::DataError: break;
  }
  // A failed read also arrives here as a data error, and the source's own status says more than
  // "broken".
  if (readFailed_) return in_->Failure();
  return io::Damaged("broken or cut compressed data");
}

io::Status CGzipZipDecoder::Decode(io::ByteSource& input, io::ByteSink& output) {
  in_ = &input;
  out_ = &output;
  inPos_ = inLen_ = inAvail_ = 0;
  inEnd_ = readFailed_ = writeFailed_ = stopped_ = nothing_ = false;
  consumed_ = 0;
  inputLimit_ = UINT64_MAX;
  bitBuffer_ = 0;
  bitCount_ = phantomBits_ = 0;
  totalOut_ = 0;
  ResetWindow();

  int b0 = NextByte(), b1 = NextByte();
  Status s;
  if (b0 == 0x1F && b1 == 0x8B) {
    s = DecodeGzip();
  } else {
    uint32_t sig = static_cast<uint32_t>(b0 & 0xFF) | static_cast<uint32_t>(b1 & 0xFF) << 8;
    bool haveSig = false;
    if (b0 == 'P' && b1 == 'K') {
      int b2 = NextByte(), b3 = NextByte();
      if ((b2 == 1 && b3 == 2) || (b2 == 0x30 && b3 == 0x30)) {
        // An input that opens with one of these two signatures counts as holding nothing to
        // decode: the result is Ok with no output.
        nothing_ = true;
        return io::Ok();
      }
      haveSig = b2 == 3 && b3 == 4;
      sig |= static_cast<uint32_t>(b2 & 0xFF) << 16 | static_cast<uint32_t>(b3 & 0xFF) << 24;
    }
    // Anything else (a self-extractor stub, say): look for the first local header.
    if (!haveSig && b0 >= 0 && b1 >= 0) {
      for (int c; !haveSig && (c = NextByte()) >= 0;) {
        sig = (sig >> 8) | static_cast<uint32_t>(c) << 24;
        haveSig = sig == kZipLocalSig;
      }
    }
    if (b0 < 0 || b1 < 0)
      s = Status::DataError;  // empty or one-byte input: neither gzip nor zip
    else if (!haveSig)
      s = stopped_ ? Status::Stopped : Status::CannotStart;
    else
      s = DecodeZip();
  }
  return Result(s);
}

CGzipZipDecoder::Status CGzipZipDecoder::DecodeGzip() {
  for (bool first = true;; first = false) {
    // ID1 ID2 are read; the rest of the header follows.
    uint8_t header[10] = {0x1F, 0x8B};
    for (int i = 2; i < 10; ++i) {
      int b = NextByte();
      if (b < 0) return stopped_ ? Status::Stopped : Status::DataError;
      header[i] = static_cast<uint8_t>(b);
    }
    // In a later member this is damage, not an unsupported file, since the first member has
    // already been decoded and written.
    if (header[2] != 8) return first ? Status::CannotStart : Status::DataError;
    const int flags = header[3];
    uint32_t headerCrc = io::Crc32Update(0, header, 10);
    // Reads a header byte and adds it to the header's checksum. The stored checksum itself is read
    // with ReadLE, as it must not be part of the sum.
    auto take = [&](int& b) {
      b = NextByte();
      if (b < 0) return false;
      uint8_t c = static_cast<uint8_t>(b);
      headerCrc = io::Crc32Update(headerCrc, &c, 1);
      return true;
    };
    int b = 0;
    if (flags & 4) {
      int lo, hi;
      if (!take(lo) || !take(hi)) return stopped_ ? Status::Stopped : Status::DataError;
      for (int n = lo | hi << 8; n > 0; --n)
        if (!take(b)) return stopped_ ? Status::Stopped : Status::DataError;
    }
    for (int field : {8, 16}) {  // name, comment
      if (!(flags & field)) continue;
      do {
        if (!take(b)) return stopped_ ? Status::Stopped : Status::DataError;
      } while (b != 0);
    }
    if (flags & 2) {
      uint64_t stored;
      if (!ReadLE(2, stored)) return stopped_ ? Status::Stopped : Status::DataError;
      if (stored != (headerCrc & 0xFFFF)) return Status::DataError;
    }
    ResetWindow();
    // Finish flushes the window, which completes crc_ for the comparison with the trailer below.
    Status s = Finish(Inflate());
    if (s != Status::Ok) return s;
    // Deflate data can end inside a byte, while the trailer starts at the next whole one.
    ResetBits();
    uint32_t crc, isize;
    if (!ReadLE32(crc) || !ReadLE32(isize)) return Status::DataError;
    // The trailer holds the size modulo 2^32, so a member of 4 GiB and 5 bytes stores 5 and only
    // the low 32 bits are compared.
    if (crc != crc_ || isize != static_cast<uint32_t>(memberOut_)) return Status::DataError;
    // Further members follow as gzip -d reads them; anything else after a member is ignored.
    int n0 = NextByte();
    if (n0 != 0x1F || NextByte() != 0x8B) return stopped_ ? Status::Stopped : Status::Ok;
  }
}

CGzipZipDecoder::Status CGzipZipDecoder::DecodeZip() {
  // The signature has been read, so the header goes on with the version field. The name is
  // skipped, but the extra field is kept because it may hold the sizes.
  uint64_t version, flags, method, dosTime, compressed, size, nameLen, extraLen;
  uint32_t crc;
  if (!ReadLE(2, version) || !ReadLE(2, flags) || !ReadLE(2, method) || !ReadLE(4, dosTime) ||
      !ReadLE32(crc) || !ReadLE(4, compressed) || !ReadLE(4, size) || !ReadLE(2, nameLen) ||
      !ReadLE(2, extraLen) || !Skip(nameLen))
    return stopped_ ? Status::Stopped : Status::DataError;
  std::vector<uint8_t> extra(extraLen);
  for (auto& e : extra) {
    int b = NextByte();
    if (b < 0) return stopped_ ? Status::Stopped : Status::DataError;
    e = static_cast<uint8_t>(b);
  }
  // Zip64: the real sizes are in extra block 1, uncompressed first.
  if (size == 0xFFFFFFFF || compressed == 0xFFFFFFFF) {
    for (size_t p = 0; p + 4 <= extra.size();) {
      unsigned id = extra[p] | extra[p + 1] << 8, len = extra[p + 2] | extra[p + 3] << 8;
      if (id == 1) {
        size_t q = p + 4;
        auto take64 = [&](uint64_t& v) {
          // A value that would pass the end of the block or of the field is not taken, and `v`
          // keeps what the header gave.
          if (q + 8 > p + 4 + len || q + 8 > extra.size()) return;
          v = 0;
          for (int i = 7; i >= 0; --i) v = v << 8 | extra[q + i];
          q += 8;
        };
        // The block holds only the sizes that the header marks with 0xFFFFFFFF, so if just the
        // compressed size is marked, it comes first. `q` moves on only past a value that was
        // taken.
        if (size == 0xFFFFFFFF) take64(size);
        if (compressed == 0xFFFFFFFF) take64(compressed);
        break;
      }
      p += 4 + len;
    }
  }
  if (flags & 1) return Status::CannotStart;  // encrypted: no decryption here
  const bool descriptor = flags & 8;
  // Counts from the first byte of data, so the whole header must have been read. With a descriptor
  // the sizes come after the data, and the decoder has to find the end itself.
  if (!descriptor) SetInputLimit(compressed);
  ResetWindow();
  Status s;
  switch (method) {
    case 0: s = StoredCopy(descriptor ? 0 : compressed); break;
    case 1: s = Unshrink(size); break;
    // Methods 2 to 5 are the four levels of one format and pass 1 to 4.
    case 2: case 3: case 4: case 5: s = Unreduce(size, static_cast<int>(method) - 1); break;
    case 6: s = Explode(size, static_cast<uint16_t>(flags)); break;
    case 8: s = Inflate(); break;
    default: return Status::CannotStart;
  }
  s = Finish(s);
  if (s != Status::Ok) return s;
  if (descriptor) {
    inputLimit_ = UINT64_MAX;
    ResetBits();
    uint32_t first;
    if (!ReadLE32(first)) return Status::DataError;
    // The descriptor's signature is optional: the first word is either that, and the CRC follows,
    // or already the CRC.
    if (first == kZipDescriptorSig && !ReadLE32(first)) return Status::DataError;
    uint32_t descCompressed, descSize;
    if (!ReadLE32(descCompressed) || !ReadLE32(descSize)) return Status::DataError;
    crc = first;
    size = descSize;
  }
  if (crc_ != crc || static_cast<uint32_t>(memberOut_) != static_cast<uint32_t>(size))
    return Status::DataError;
  return Status::Ok;
}

CGzipZipDecoder::Status CGzipZipDecoder::StoredCopy(uint64_t size) {
  return CopyInput(size) ? Status::Ok : Status::DataError;
}

uint64_t CGzipZipDecoder::GetDecodedSize(const std::string& inputPath, io::Status* status) {
  io::InputFile file;
  io::Status r = io::Unsupported("cannot open the file");
  io::CountingSink sink;
  if (file.Open(inputPath)) {
    // Runs a full Decode on this object, which replaces its counters and window, and keeps only
    // the byte count. A failure returns 0 as an empty result does, so `status` is needed to tell
    // them apart.
    io::RangeSource source(file, 0);
    r = Decode(source, sink);
  }
  if (status) *status = r;
  return r.ok() ? sink.count : 0;
}

}  // namespace kestrel::codecs
