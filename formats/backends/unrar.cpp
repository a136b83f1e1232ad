#include "formats/backends/unrar.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "codecs/blake2sp.h"
#include "codecs/sha.h"
#include "formats/backends/unrar_view.h"
#include "io/crc32.h"
#include "io/endian.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/shared_library.h"

namespace kestrel::unrar {

namespace {

// libarchive, loaded at the first RAR archive: its many libraries cost every program's start
// otherwise.
#define LIBARCHIVE_ENTRY_POINTS(X) X(archive_entry_filetype) X(archive_entry_hardlink) \
  X(archive_entry_is_data_encrypted) X(archive_entry_mtime) X(archive_entry_pathname) X(archive_entry_perm) \
  X(archive_entry_size) X(archive_entry_size_is_set) X(archive_entry_symlink) \
  X(archive_filter_bytes) X(archive_read_append_callback_data) X(archive_read_data) \
  X(archive_read_data_skip) X(archive_read_free) X(archive_read_header_position) X(archive_read_new) \
  X(archive_read_next_header) X(archive_read_open1) X(archive_read_set_callback_data) \
  X(archive_read_set_close_callback) X(archive_read_set_open_callback) X(archive_read_set_read_callback) \
  X(archive_read_set_seek_callback) X(archive_read_set_skip_callback) X(archive_read_support_format_rar) \
  X(archive_read_support_format_rar5) X(archive_set_error)

KESTREL_SHARED_LIBRARY(LibArchive, LoadLibArchive, "libarchive.so.13", LIBARCHIVE_ENTRY_POINTS)

// Callers have checked LoadLibArchive().
const LibArchive& Lib() { return *LoadLibArchive(); }

// What libarchive does not report of a file header: its packed size, and the checks of its data
// (libarchive checks no stored file).
struct FileFacts {
  uint64_t packed = 0;
  bool found = false;
  bool split = false;  // continued from or in another volume: the check is not of the whole file
  bool splitBefore = false, splitAfter = false;
  uint64_t dataEnd = 0;  // where the part's data ends, in the volumes taken as one stream
  bool sizeKnown = false;
  uint64_t unpacked = 0;
  bool hasCrc = false;
  uint32_t crc = 0;
  bool hasHash = false;  // RAR 5's BLAKE2sp of the data
  uint8_t hash[32] = {};
  std::string copyOf;  // RAR 5: a copy of the earlier member of this name, with no data of its own
};

}  // namespace

// One volume as libarchive reads it: a position over a random-access input.
struct RarVolume {
  const io::RandomAccessInput* input = nullptr;
  uint64_t pos = 0;
  std::vector<char> buffer;
};

struct RarArchive {
  archive* a = nullptr;               // opened at the first header when read through the view
  archive_entry* entry = nullptr;                     // owned by `a`
  std::vector<std::unique_ptr<io::InputFile>> files;  // volumes the layer opened itself
  std::vector<RarVolume> volumes;
  const io::RandomAccessInput* first = nullptr;       // the first volume
  unsigned mode = kRarOmList;
  std::unique_ptr<RarView> view;  // an encrypted archive: what libarchive reads instead
  bool viewBuilt = false;         // false: encrypted names wait for the password
  const ViewFile* file = nullptr;  // the current header's file in the view
  bool rar5 = false;
  FileFacts facts;  // of the current header, read from the archive (or the view)
  bool haveHeader = false;
  bool processed = true;
  int64_t reported = 0;  // archive bytes already told to a progress callback
  RARHeaderDataEx header;
  std::string password;

  ~RarArchive() {
    if (a) Lib().archive_read_free(a);
    codecs::SecureWipe(password.data(), password.size());
  }
};

namespace {

std::atomic<bool> g_unrarMissing{false};

// libarchive turns stored Unicode names into the thread's locale charset: make that UTF-8
// for the duration of each call, whatever the process locale is.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() {
    static locale_t utf8 = [] {
      locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
      return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    }();
    if (utf8) old_ = uselocale(utf8);
  }
  ~ScopedUtf8Locale() {
    if (old_) uselocale(old_);
  }

 private:
  locale_t old_ = locale_t(0);
};

bool ParseVint(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  uint64_t v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    uint8_t b = *p++;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Reads `size` bytes at an offset of the volumes taken as one stream.
size_t ReadAt(const RarArchive& h, uint64_t offset, uint8_t* buf, size_t size) {
  for (const RarVolume& v : h.volumes) {
    if (offset >= v.input->Size()) {
      offset -= v.input->Size();
      continue;
    }
    int64_t n = v.input->ReadAt(offset, buf, size);
    return n > 0 ? size_t(n) : 0;
  }
  return 0;
}

// RAR 5's file fields after the block's sizes: flags (directory 1, time 2, CRC 4, unknown size
// 8), unpacked size, attributes, [time], [CRC]; the extra area's hash record (type 2, BLAKE2sp 0)
// and redirection record (type 5; kind 5 is a file copy: flags, name length, name).
void ReadRar5FileFacts(const uint8_t* p, const uint8_t* extra, const uint8_t* end, FileFacts& f) {
  uint64_t flags, unpacked, attributes;
  if (!ParseVint(p, extra, &flags) || !ParseVint(p, extra, &unpacked) || !ParseVint(p, extra, &attributes)) return;
  f.sizeKnown = !(flags & 8);
  f.unpacked = unpacked;
  if (flags & 2) p += 4;
  if ((flags & 4) && extra - p >= 4) {
    f.hasCrc = true;
    f.crc = io::GetLe32(p);
  }
  for (const uint8_t* r = extra; r < end;) {
    uint64_t size, type, hashType;
    if (!ParseVint(r, end, &size) || size > uint64_t(end - r)) return;
    const uint8_t* next = r + size;
    if (!ParseVint(r, next, &type)) return;
    if (type == 2 && ParseVint(r, next, &hashType) && hashType == 0 && next - r >= 32) {
      f.hasHash = true;
      std::memcpy(f.hash, r, 32);
    }
    uint64_t kind, redirFlags, length;
    if (type == 5 && ParseVint(r, next, &kind) && kind == 5 && ParseVint(r, next, &redirFlags) &&
        ParseVint(r, next, &length) && length > 0 && length <= uint64_t(next - r))
      f.copyOf.assign(reinterpret_cast<const char*>(r), size_t(length));
    r = next;
  }
}

// Reads the file header at or after the position libarchive gives (the first entry's position is
// the start of the archive).
FileFacts FileFactsAt(const RarArchive& h, int64_t headerPos) {
  constexpr uint64_t kMaxFileHeader = 1 << 16;
  FileFacts f;
  if (headerPos < 0) return f;
  uint64_t pos = uint64_t(headerPos);
  bool rar5 = h.rar5;
  std::vector<uint8_t> bytes(512);
  for (int block = 0; block < 16; ++block) {
    size_t n = ReadAt(h, pos, bytes.data(), bytes.size());
    const uint8_t* buf = bytes.data();
    if (n >= 8 && std::memcmp(buf, "Rar!\x1a\x07", 6) == 0) {
      rar5 = buf[6] == 0x01;
      pos += rar5 ? 8 : 7;
      continue;
    }
    if (!rar5) {
      if (n < 7) return f;
      uint16_t flags = io::GetLe16(buf + 3);
      uint16_t size = io::GetLe16(buf + 5);
      uint64_t add = (flags & 0x8000) && n >= 11 ? io::GetLe32(buf + 7) : 0;
      if (buf[2] == 0x74) {
        // Pack size 7, unpacked size 11, CRC 16, high sizes 32 and 36 (flag 0x100).
        if (n < 32) return f;
        f.found = true;
        f.split = flags & 0x03;
        f.splitBefore = flags & 0x01;
        f.splitAfter = flags & 0x02;
        f.sizeKnown = true;
        f.unpacked = io::GetLe32(buf + 11);
        if ((flags & 0x100) && n >= 40) {
          add |= uint64_t(io::GetLe32(buf + 32)) << 32;
          f.unpacked |= uint64_t(io::GetLe32(buf + 36)) << 32;
        }
        f.packed = add;
        f.dataEnd = pos + size + add;
        f.hasCrc = true;
        f.crc = io::GetLe32(buf + 16);
        return f;
      }
      if (size < 7) return f;
      pos += size + add;
      continue;
    }
    // RAR 5: CRC32, header size, type (2: file), flags, extra size when flagged, data size when flagged.
    const uint8_t* p = buf + 4;
    const uint8_t* end = buf + n;
    uint64_t size, type, flags, extra = 0, data = 0;
    if (n < 7 || !ParseVint(p, end, &size)) return f;
    uint64_t headerEnd = pos + uint64_t(p - buf) + size;
    if (size > uint64_t(end - p) && size <= kMaxFileHeader && n == bytes.size()) {
      // A long name: the whole header, for the hash record at its end.
      bytes.resize(size_t(headerEnd - pos));
      --block;
      continue;
    }
    const uint8_t* blockEnd = size <= uint64_t(end - p) ? p + size : nullptr;
    if (!ParseVint(p, end, &type) || !ParseVint(p, end, &flags)) return f;
    if ((flags & 1) && !ParseVint(p, end, &extra)) return f;
    if ((flags & 2) && !ParseVint(p, end, &data)) return f;
    if (type == 2) {
      f.found = true;
      f.packed = data;
      f.split = flags & (0x08 | 0x10);
      f.splitBefore = flags & 0x08;
      f.splitAfter = flags & 0x10;
      f.dataEnd = headerEnd + data;
      // A header longer than the buffer gives its size alone.
      if (blockEnd && extra <= uint64_t(blockEnd - p)) ReadRar5FileFacts(p, blockEnd - extra, blockEnd, f);
      return f;
    }
    pos = headerEnd + data;
  }
  return f;
}

// The checks of a member split across volumes, from its first part: its last part's header holds
// the CRC-32 and BLAKE2sp of the whole member (the parts before it check their own bytes only).
// Not found when a part is missing or is another member's.
FileFacts WholeFileFacts(const RarArchive& h, const FileFacts& first) {
  FileFacts part = first;
  for (size_t volume = 1; volume < h.volumes.size() && part.splitAfter; ++volume) {
    part = FileFactsAt(h, int64_t(part.dataEnd));
    if (!part.found || !part.splitBefore || part.sizeKnown != first.sizeKnown || part.unpacked != first.unpacked)
      return FileFacts();
  }
  if (part.splitAfter) return FileFacts();
  FileFacts whole = part;
  whole.split = whole.splitBefore = false;
  whole.packed = first.packed;
  return whole;
}

// Whether the archive's blocks run past its end, or a RAR 5 archive ends without its end block:
// libarchive takes a cut inside a header for the end of the archive. Archives that do not start
// with the signature, and headers that are themselves encrypted, are left to libarchive. The
// view of an encrypted archive ends where its scan met damage or a cut.
bool CutShort(const RarArchive& h) {
  if (h.view) return !h.view->Complete();
  uint64_t total = 0;
  for (const RarVolume& v : h.volumes) total += v.input->Size();
  uint64_t pos = 0;
  bool rar5 = false, ended = true;
  while (pos < total) {
    uint8_t buf[40];
    size_t n = ReadAt(h, pos, buf, sizeof buf);
    if (n >= 8 && std::memcmp(buf, "Rar!\x1a\x07", 6) == 0) {
      rar5 = buf[6] == 0x01;
      pos += rar5 ? 8 : 7;
      ended = false;
      continue;
    }
    if (ended) return false;  // not a signature where an archive or a volume starts
    if (!rar5) {
      if (n < 7) return true;
      const uint8_t type = buf[2];
      const uint16_t flags = io::GetLe16(buf + 3), size = io::GetLe16(buf + 5);
      if (size < 7 || (type == 0x73 && (flags & 0x80))) return false;
      if ((flags & 0x8000) && n < 11) return true;
      uint64_t add = (flags & 0x8000) ? io::GetLe32(buf + 7) : 0;
      if ((type == 0x74 || type == 0x7A) && (flags & 0x100)) {
        if (n < 36) return true;
        add |= uint64_t(io::GetLe32(buf + 32)) << 32;
      }
      if (add > total) return true;
      ended = type == 0x7B;
      pos += size + add;
      continue;
    }
    const uint8_t* p = buf + 4;
    const uint8_t* end = buf + n;
    uint64_t size, type, flags, extra = 0, data = 0;
    if (n < 5 || !ParseVint(p, end, &size)) return n < sizeof buf;
    if (size > total) return true;
    const uint64_t headerEnd = pos + uint64_t(p - buf) + size;
    if (!ParseVint(p, end, &type) || !ParseVint(p, end, &flags) || ((flags & 1) && !ParseVint(p, end, &extra)) ||
        ((flags & 2) && !ParseVint(p, end, &data)))
      return headerEnd > total;
    if (type == 4) return false;
    if (data > total) return true;
    ended = type == 5;
    pos = headerEnd + data;
  }
  return pos > total || (rar5 && !ended);
}

// A DOS date and time word pair of the local time, as the DLL reports file times.
uint32_t LocalDosTime(int64_t unixSeconds) {
  time_t t = time_t(unixSeconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (1 << 5 | 1) << 16;  // 1980-01-01
  uint32_t date = uint32_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  uint32_t clock = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | clock;
}

std::string EntryName(archive_entry* e) {
  // A name stored without its Unicode form comes as raw bytes of the legacy code page.
  const char* raw = Lib().archive_entry_pathname(e);
  return raw ? cp::LegacyToUtf8(raw, cp::AnsiCodePage()) : std::string();
}

int PasswordResult(ViewResult r) {
  switch (r) {
    case ViewResult::kOk: return kRarOk;
    case ViewResult::kMissingPassword: return kRarMissingPassword;
    case ViewResult::kBadPassword: return kRarBadPassword;
    case ViewResult::kUnsupported: break;
  }
  return kRarEncrypted;
}

// Data that does not decode or check. Whether the file is encrypted is what its header said (an
// encrypted file the layer cannot decrypt never gets here), never a guess from the library's
// message: a file in the clear is damaged.
int DataError(RarArchive* h) {
  if (!h->file || !h->file->encrypted) return kRarBadData;
  // Without a check value a wrong password shows only as such data, unless the password has been
  // proved right or the archive ends inside the file.
  const bool damage = h->file->checkValue || h->file->cut || h->view->PasswordProven();
  return damage ? kRarBadData : kRarBadPassword;
}

// libarchive's client callbacks over one volume.
la_ssize_t ReadVolume(archive* a, void* data, const void** out) {
  auto* v = static_cast<RarVolume*>(data);
  int64_t n = v->input->ReadAt(v->pos, v->buffer.data(), v->buffer.size());
  if (n < 0) {
    Lib().archive_set_error(a, EIO, "read error");
    return -1;
  }
  v->pos += uint64_t(n);
  *out = v->buffer.data();
  return la_ssize_t(n);
}

la_int64_t SkipVolume(archive*, void* data, la_int64_t request) {
  auto* v = static_cast<RarVolume*>(data);
  uint64_t left = v->input->Size() - std::min(v->pos, v->input->Size());
  uint64_t step = std::min<uint64_t>(uint64_t(std::max<la_int64_t>(request, 0)), left);
  v->pos += step;
  return la_int64_t(step);
}

la_int64_t SeekVolume(archive*, void* data, la_int64_t offset, int whence) {
  auto* v = static_cast<RarVolume*>(data);
  int64_t base = whence == SEEK_CUR ? int64_t(v->pos) : whence == SEEK_END ? int64_t(v->input->Size()) : 0;
  int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  v->pos = std::min<uint64_t>(uint64_t(target), v->input->Size());
  return la_int64_t(v->pos);
}

int OpenVolume(archive*, void* data) {
  static_cast<RarVolume*>(data)->pos = 0;
  return ARCHIVE_OK;
}

int CloseVolume(archive*, void*) { return ARCHIVE_OK; }

// Tells `progress` of the archive bytes read since the last call; false when it says stop.
bool ReportRead(RarArchive* h, const io::ProgressFn& progress) {
  int64_t now = Lib().archive_filter_bytes(h->a, -1);
  if (now <= h->reported) return true;
  uint64_t step = uint64_t(now - h->reported);
  h->reported = now;
  return io::Report(progress, step);
}

bool OpenLibrary(RarArchive* h, const std::vector<const io::RandomAccessInput*>& inputs) {
  h->volumes.resize(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    h->volumes[i].input = inputs[i];
    h->volumes[i].buffer.resize(64 * 1024);
  }
  h->a = Lib().archive_read_new();
  Lib().archive_read_support_format_rar(h->a);
  Lib().archive_read_support_format_rar5(h->a);
  Lib().archive_read_set_open_callback(h->a, OpenVolume);
  Lib().archive_read_set_read_callback(h->a, ReadVolume);
  Lib().archive_read_set_skip_callback(h->a, SkipVolume);
  Lib().archive_read_set_seek_callback(h->a, SeekVolume);
  Lib().archive_read_set_close_callback(h->a, CloseVolume);
  Lib().archive_read_set_callback_data(h->a, &h->volumes[0]);
  for (size_t i = 1; i < h->volumes.size(); ++i) Lib().archive_read_append_callback_data(h->a, &h->volumes[i]);
  if (Lib().archive_read_open1(h->a) == ARCHIVE_OK) return true;
  Lib().archive_read_free(h->a);
  h->a = nullptr;
  return false;
}

// Opens libarchive over the view once the view can be built (encrypted names need the password).
int OpenView(RarArchive* h) {
  if (h->a) return kRarOk;
  if (!h->view) return kRarBadCall;
  if (!h->viewBuilt) {
    int r = PasswordResult(h->view->Build(*h->first, h->password, h->mode == kRarOmExtract));
    if (r != kRarOk) return r;
    h->viewBuilt = true;
  }
  return OpenLibrary(h, {h->view.get()}) ? int(kRarOk) : int(kRarBadArchive);
}

}  // namespace

std::vector<std::string> FindRarVolumes(const std::string& first) {
  std::vector<std::string> volumes{first};
  std::string lower = first;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  size_t part = lower.rfind(".part");
  if (part != std::string::npos && lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".rar") == 0) {
    size_t digits = part + 5, digitsEnd = lower.size() - 4;
    if (digitsEnd > digits && lower.find_first_not_of("0123456789", digits) == digitsEnd) {
      size_t width = digitsEnd - digits;
      unsigned long n = std::strtoul(first.substr(digits, width).c_str(), nullptr, 10);
      for (;;) {
        std::string num = std::to_string(++n);
        if (num.size() < width) num.insert(0, width - num.size(), '0');
        std::string next = first.substr(0, digits) + num + first.substr(digitsEnd);
        if (!fs::Exists(next)) break;
        volumes.push_back(next);
      }
    }
    return volumes;
  }
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".rar") == 0) {
    std::string stem = first.substr(0, first.size() - 4);
    bool upper = first.back() == 'R';
    for (int i = 0; i < 1000; ++i) {
      char ext[8];
      std::snprintf(ext, sizeof ext, upper ? ".R%02d" : ".r%02d", i);
      std::string next = stem + ext;
      if (!fs::Exists(next)) break;
      volumes.push_back(next);
    }
  }
  return volumes;
}

RarHandle RAROpenArchiveEx(RAROpenArchiveDataEx* data) {
  if (!LoadLibArchive()) {
    data->OpenResult = kRarOpenFailed;
    return nullptr;
  }
  ScopedUtf8Locale utf8Names;
  auto h = std::make_unique<RarArchive>();
  std::vector<std::string> names = data->ArcName.empty() ? std::vector<std::string>{} : FindRarVolumes(data->ArcName);
  std::vector<const io::RandomAccessInput*> inputs;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 0 && data->Input) continue;
    auto file = std::make_unique<io::InputFile>();
    if (!file->Open(names[i])) {
      if (i == 0) {
        data->OpenResult = kRarOpenFailed;
        return nullptr;
      }
      break;
    }
    inputs.push_back(file.get());
    h->files.push_back(std::move(file));
  }
  if (data->Input) inputs.insert(inputs.begin(), data->Input);
  if (inputs.empty()) {
    data->OpenResult = kRarOpenFailed;
    return nullptr;
  }
  h->first = inputs[0];
  h->mode = data->OpenMode;
  uint8_t signature[8] = {};
  h->rar5 = inputs[0]->ReadAt(0, signature, 8) == 8 && std::memcmp(signature, "Rar!\x1a\x07\x01\x00", 8) == 0;
  if (inputs.size() == 1) {
    // An encrypted archive is read through the view. It is built again with the password when
    // the first header is read: encrypted names need it, and so does the length of encrypted
    // RAR 5 compressed data. A listing of names in the clear needs no key.
    auto view = std::make_unique<RarView>();
    ViewResult r = view->Build(*inputs[0], std::string(), false);
    if (r == ViewResult::kMissingPassword || (r == ViewResult::kOk && view->Encrypted())) {
      h->viewBuilt = r == ViewResult::kOk && h->mode == kRarOmList;
      h->view = std::move(view);
      data->OpenResult = kRarOk;
      return h.release();
    }
  }
  if (!OpenLibrary(h.get(), inputs)) {
    data->OpenResult = kRarBadArchive;
    return nullptr;
  }
  data->OpenResult = kRarOk;
  return h.release();
}

int RARReadHeaderEx(RarHandle h, RARHeaderDataEx* out) {
  ScopedUtf8Locale utf8Names;
  if (!h) return kRarBadCall;
  h->haveHeader = false;
  if (int opened = h->view ? OpenView(h) : int(kRarOk); opened != kRarOk) return opened;
  int r = Lib().archive_read_next_header(h->a, &h->entry);
  if (r == ARCHIVE_EOF) return CutShort(*h) ? kRarBadArchive : kRarEndArchive;
  if (r < ARCHIVE_WARN) return kRarBadArchive;
  archive_entry* e = h->entry;
  RARHeaderDataEx hd;
  hd.FileName = EntryName(e);
  hd.IsDirectory = Lib().archive_entry_filetype(e) == AE_IFDIR;
  const char* hardTarget = Lib().archive_entry_hardlink(e);
  hd.IsLink = Lib().archive_entry_filetype(e) == AE_IFLNK || hardTarget != nullptr;
  if (hd.IsLink) {
    const char* target = hardTarget ? hardTarget : Lib().archive_entry_symlink(e);
    hd.LinkTarget = target ? target : "";
  }
  uint64_t size = Lib().archive_entry_size_is_set(e) ? uint64_t(Lib().archive_entry_size(e)) : 0;
  if (hd.IsDirectory) size = 0;
  if (hd.IsLink) size = hd.LinkTarget.size();
  int64_t position = Lib().archive_read_header_position(h->a);
  h->file = h->view ? h->view->FileAt(uint64_t(std::max<int64_t>(position, 0))) : nullptr;
  h->facts = FileFactsAt(*h, position);
  if (h->facts.splitAfter && !h->facts.splitBefore && !h->file) h->facts = WholeFileFacts(*h, h->facts);
  // A file copy has no data here; its size is the copied file's, as its header states.
  hd.CopyOf = h->facts.copyOf;
  if (!hd.CopyOf.empty() && h->facts.sizeKnown && !hd.IsDirectory) size = h->facts.unpacked;
  uint64_t packed = h->file ? h->file->packedSize : h->facts.packed;
  hd.UnpSize = uint32_t(size);
  hd.UnpSizeHigh = uint32_t(size >> 32);
  hd.PackSize = uint32_t(packed);
  hd.PackSizeHigh = uint32_t(packed >> 32);
  hd.ModTime = Lib().archive_entry_mtime(e);
  hd.FileTime = LocalDosTime(hd.ModTime);
  if (hd.IsDirectory) hd.Flags |= kRarFlagDirectory;
  bool encrypted = h->file ? h->file->encrypted : Lib().archive_entry_is_data_encrypted(e) > 0;
  if (encrypted) hd.Flags |= kRarFlagEncrypted;
  hd.CannotDecrypt = encrypted && (!h->file || h->file->undecryptable);
  hd.FileAttr = hd.IsDirectory ? 0x10 : 0x20;
  if (!(Lib().archive_entry_perm(e) & 0222)) hd.FileAttr |= 0x01;
  hd.Mode = int(Lib().archive_entry_perm(e) & 07777);
  h->header = hd;
  h->haveHeader = true;
  h->processed = false;
  *out = std::move(hd);
  return kRarOk;
}

int RARReadHeader(RarHandle h, RARHeaderData* out) {
  RARHeaderDataEx ex;
  int r = RARReadHeaderEx(h, &ex);
  if (r != kRarOk) return r;
  out->FileName = ex.FileName;
  out->Flags = ex.Flags;
  out->PackSize = ex.PackSize;
  out->UnpSize = ex.UnpSize;
  out->FileTime = ex.FileTime;
  out->FileAttr = ex.FileAttr;
  return kRarOk;
}

void RARSetPassword(RarHandle h, const std::string& password) {
  if (!h) return;
  codecs::SecureWipe(h->password.data(), h->password.size());
  h->password = password;
  // Before the first header the view is built with it; after, it serves the data not yet read.
  if (h->view && h->a) h->view->SetPassword(password);
}

int RARCheckPassword(RarHandle h) {
  if (!h) return kRarBadCall;
  if (!h->view) return kRarOk;
  if (int opened = OpenView(h); opened != kRarOk) return opened;
  const ViewFile* file = h->view->FirstCheckedFile();
  return file ? PasswordResult(h->view->PrepareKey(*file)) : int(kRarOk);
}

int RARProcessFile(RarHandle h, int operation, io::ByteSink* sink, const io::ProgressFn& progress) {
  ScopedUtf8Locale utf8Names;
  if (!h || !h->haveHeader || h->processed) return kRarBadCall;
  h->processed = true;
  const RARHeaderDataEx& hd = h->header;
  auto skip = [&](int result) -> int {
    if (Lib().archive_read_data_skip(h->a) < ARCHIVE_WARN && result == kRarOk) return DataError(h);
    if (!ReportRead(h, progress) && result == kRarOk) return int(kRarAborted);
    return result;
  };
  if (operation != kRarTest) return skip(kRarOk);
  if (hd.IsLink) {
    // Never created as a link: its data is the path it points to.
    if (sink && !sink->Write(hd.LinkTarget.data(), hd.LinkTarget.size())) return skip(kRarWriteFailed);
    return skip(kRarOk);
  }
  if (hd.IsDirectory) return skip(kRarOk);
  if (hd.Flags & kRarFlagEncrypted) {
    if (hd.CannotDecrypt) return skip(kRarEncrypted);
    if (int key = PasswordResult(h->view->PrepareKey(*h->file)); key != kRarOk) return skip(key);
  }
  // Every file's data is checked here: libarchive checks no stored file and no tweaked CRC, and
  // it may end a member it cuts short without an error.
  const bool encrypted = h->file && h->file->encrypted;
  const FileFacts& f = h->facts;
  const uint64_t declared = uint64_t(hd.UnpSizeHigh) << 32 | hd.UnpSize;
  const bool sizeKnown = Lib().archive_entry_size_is_set(h->entry);
  // The header read must be this file's: a split file's check covers only its last part.
  const bool sameFile = f.found && !f.split && (!f.sizeKnown || !sizeKnown || f.unpacked == declared);
  const bool checkCrc = encrypted ? h->file->crcKnown : sameFile && f.hasCrc;
  const bool checkHash = !encrypted && sameFile && !f.hasCrc && f.hasHash;
  io::Crc32 crc;
  codecs::Blake2sp hash;
  uint64_t total = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    la_ssize_t n = Lib().archive_read_data(h->a, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) return DataError(h);
    total += uint64_t(n);
    if (checkCrc) crc.Update(buf.data(), size_t(n));
    if (checkHash) hash.Update(buf.data(), size_t(n));
    if (sink && !sink->Write(buf.data(), size_t(n))) return kRarWriteFailed;
    if (!ReportRead(h, progress)) return kRarAborted;
  }
  if (sizeKnown && total != declared) return DataError(h);
  if (checkCrc) {
    uint32_t value = encrypted && h->file->tweakedCrc ? h->view->TweakCrc(*h->file, crc.Value()) : crc.Value();
    if (value != (encrypted ? h->file->storedCrc : f.crc)) return DataError(h);
    // Decrypted data that checks proves the password for the files after it.
    if (encrypted) h->view->NoteProven();
  }
  if (checkHash) {
    uint8_t digest[32];
    hash.Final(digest);
    if (std::memcmp(digest, f.hash, sizeof digest) != 0) return DataError(h);
  }
  return kRarOk;
}

int RARCloseArchive(RarHandle h) {
  ScopedUtf8Locale utf8Names;
  if (!h) return kRarBadCall;
  delete h;
  return kRarOk;
}

const UnrarLibrary* LoadUnrarLibrary() {
  static const UnrarLibrary library{&RAROpenArchiveEx, &RARReadHeader,    &RARReadHeaderEx, &RARProcessFile,
                                    &RARSetPassword,   &RARCheckPassword, &RARCloseArchive};
  const char* env = std::getenv("KESTREL_UNRAR_MISSING");
  if (g_unrarMissing || (env && std::strcmp(env, "1") == 0) || !LoadLibArchive()) return nullptr;
  return &library;
}

void SetUnrarMissingForTest(bool missing) { g_unrarMissing = missing; }

}  // namespace kestrel::unrar
