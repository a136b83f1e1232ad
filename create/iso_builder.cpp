// The image is laid out completely before the first byte is written (directory sizes, then
// extents), so it goes to the file in one sequential pass: system area, volume descriptors,
// path tables, directories, then the files in directory order.
#include "create/iso_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "common/unique_name.h"
#include "io/endian.h"
#include "io/stream.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel::create {
namespace {

constexpr uint32_t kSector = CIsoImageBuilder::kSector;
constexpr size_t kReadChunk = 512 * 1024;
constexpr size_t kWriteBuffer = 1024 * 1024;
constexpr uint32_t kFirstPathTableSector = 18;
constexpr char kSystemId[] = "Win32";
constexpr char kApplicationId[] =
    "KESTREL ARCHIVER - ISO 9660 IMAGE BUILDER - LONG NAMES AS THEY ARE, TIMES IN UTC";

uint64_t SectorsFor(uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

void Both16(uint8_t* p, uint16_t v) {
  io::PutLe16(p, v);
  io::PutBe16(p + 2, v);
}

void Both32(uint8_t* p, uint32_t v) {
  io::PutLe32(p, v);
  io::PutBe32(p + 4, v);
}

size_t RecordLength(size_t idLength) { return 33 + idLength + (idLength % 2 == 0 ? 1 : 0); }

// Where a record of `length` bytes starts in a directory at `offset`: never across a sector.
uint64_t RecordStart(uint64_t offset, size_t length) {
  if (offset % kSector + length > kSector) return SectorsFor(offset) * kSector;
  return offset;
}

// The space-padded text of a fixed field.
void PutText(uint8_t* field, size_t size, std::string_view text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

struct Dir {
  int entry = -1;   // its folder entry; -1 for the root
  size_t parent = 0;  // index in the directory list (the root is its own parent)
  std::vector<size_t> files;
  std::vector<size_t> subdirs;
  uint64_t length = 0;  // whole sectors
  uint64_t extent = 0;
};

// Collects the image and hands it to the file in large writes.
class ImageWriter {
 public:
  explicit ImageWriter(fs::SafeOutputFile& file) : file_(file) { buf_.reserve(kWriteBuffer); }
  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      size_t n = std::min(size, kWriteBuffer - buf_.size());
      buf_.append(p, n);
      p += n, size -= n;
      if (buf_.size() == kWriteBuffer && !Flush()) return false;
    }
    return true;
  }
  bool Write(std::string_view s) { return Write(s.data(), s.size()); }
  bool Zeros(uint64_t count) {
    static const char kZero[kSector] = {};
    for (; count > 0; count -= std::min<uint64_t>(count, kSector))
      if (!Write(kZero, size_t(std::min<uint64_t>(count, kSector)))) return false;
    return true;
  }
  bool Flush() {
    bool ok = buf_.empty() || file_.Write(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
  }

 private:
  fs::SafeOutputFile& file_;
  std::string buf_;
};

struct Stamp {
  std::tm utc{};
  static Stamp Of(std::time_t t) {
    Stamp s;
    gmtime_r(&t, &s.utc);
    return s;
  }
  // The 7 bytes of a directory record: UTC, offset 0. Its year byte counts from 1900 up to
  // 2155; a time outside is held to the nearest end, not wrapped.
  std::string Record() const {
    if (utc.tm_year < 0) return {0, 1, 1, 0, 0, 0, 0};
    if (utc.tm_year > 255) return {char(255), 12, 31, 23, 59, 59, 0};
    return {char(utc.tm_year), char(utc.tm_mon + 1), char(utc.tm_mday), char(utc.tm_hour), char(utc.tm_min),
            char(utc.tm_sec), 0};
  }
  std::string Volume() const {  // the 17 bytes of a descriptor date
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", (utc.tm_year + 1900) % 10000, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(text, 16) + '\0';
  }
};

std::string Record(std::string_view id, uint32_t extent, uint32_t length, uint8_t flags, const Stamp& stamp) {
  std::string r(RecordLength(id.size()), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(r.data());
  p[0] = uint8_t(r.size());
  Both32(p + 2, extent);
  Both32(p + 10, length);
  std::string t = stamp.Record();
  std::memcpy(p + 18, t.data(), 7);
  p[25] = flags;
  Both16(p + 28, 1);
  p[32] = uint8_t(id.size());
  std::memcpy(p + 33, id.data(), id.size());
  return r;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of an entry in the image, in the OEM code page; empty with `why` set when it cannot be.
std::string Identifier(const IsoBuildEntry& e, std::string* why) {
  std::string name = LastComponent(e.path);
  if (!e.folder) {
    size_t dot = name.rfind('.');
    name = dot == std::string::npos ? name + "." : name.substr(0, dot) + "." + name.substr(dot + 1);
  }
  if (name.empty() || name == "." || name == "..") {
    *why = "no name for the image";
    return {};
  }
  if (std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x20; })) {
    *why = "the name holds control characters";
    return {};
  }
  std::string id = name;
  if (!cp::IsAscii(name)) {
    int page = cp::OemCodePage();
    id = cp::IsValidUtf8(name) ? cp::FromUtf8(name, page) : std::string();
    if (id.empty() || cp::ToUtf8(id, page) != name) {
      *why = "the name cannot be written in code page " + std::to_string(page);
      return {};
    }
  }
  if (id.size() > CIsoImageBuilder::kMaxIdentifier) {
    *why = "the name is longer than " + std::to_string(CIsoImageBuilder::kMaxIdentifier) + " bytes";
    return {};
  }
  return id;
}

}  // namespace

size_t CIsoImageBuilder::AllocEntries(size_t n) {
  entries_.assign(n, IsoBuildEntry{});
  return n;
}

std::string CIsoImageBuilder::VolumeIdFor(const std::string& targetPath) {
  std::string name = LastComponent(targetPath);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  std::string id = cp::IsAscii(name) || !cp::IsValidUtf8(name) ? name : cp::FromUtf8(name, cp::AnsiCodePage());
  // Double-byte characters stay whole: a lead byte is 0x81 or above.
  size_t keep = 0;
  while (keep < id.size()) {
    size_t step = uint8_t(id[keep]) >= 0x81 && keep + 1 < id.size() ? 2 : 1;
    if (keep + step > 32) break;
    keep += step;
  }
  return id.substr(0, keep);
}

io::Status CIsoImageBuilder::Build(const std::string& target) {
  leftOut_.clear();
  failedEntry_.reset();
  volumeSectors_ = firstFileSector_ = 0;
  const size_t n = entries_.size();
  for (IsoBuildEntry& e : entries_) e.added = false;

  // The tree must hold together: a parent is an earlier folder. Depths are counted along the
  // parents (an entry without a parent is at the root whatever depth it was given).
  std::vector<int> depth(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const IsoBuildEntry& e = entries_[i];
    bool ok = e.parent == -1 || (e.parent >= 0 && size_t(e.parent) < i && entries_[size_t(e.parent)].folder);
    if (!ok) return io::Damaged("entry " + std::to_string(i) + " (" + e.path + ") has no parent folder before it");
    depth[i] = e.parent < 0 ? 0 : depth[size_t(e.parent)] + 1;
  }

  // Names, and what stays out: a folder whose name cannot be written takes its contents with it.
  std::vector<std::string> ids(n);
  std::vector<std::string> outReason(n);
  std::vector<uint8_t> out(n, 0);
  auto leaveOut = [&](size_t i, std::string reason) {
    out[i] = 1;
    if (!entries_[i].folder) leftOut_.push_back({i, entries_[i].path, reason});
    outReason[i] = std::move(reason);
  };
  std::vector<uint64_t> sizes(n, 0);
  // Each record carries its file's or folder's own time; the volume's dates are the build's.
  const std::time_t now = buildTime_.value_or(std::time(nullptr));
  std::vector<std::time_t> times(n, now);
  for (size_t i = 0; i < n; ++i)
    if (entries_[i].mtime) times[i] = *entries_[i].mtime;
  for (size_t i = 0; i < n; ++i) {
    const IsoBuildEntry& e = entries_[i];
    if (e.parent >= 0 && out[size_t(e.parent)]) {
      leaveOut(i, outReason[size_t(e.parent)]);
      continue;
    }
    if (!e.folder && e.leaveOut) {
      out[i] = 1;
      continue;
    }
    std::string why;
    ids[i] = Identifier(e, &why);
    if (ids[i].empty()) {
      leaveOut(i, e.folder ? "folder " + LastComponent(e.path) + ": " + why : why);
      continue;
    }
    if (e.folder) continue;
    int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a fifo must not block
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      leaveOut(i, std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
      leaveOut(i, "not a regular file");
    } else if (uint64_t(st.st_size) > kMaxFileSize) {
      leaveOut(i, "4 GiB or more: too large for a file of the image");
    } else {
      sizes[i] = uint64_t(st.st_size);
      if (!e.mtime) times[i] = st.st_mtime;
    }
    if (fd >= 0) ::close(fd);
  }
  // Names that meet in one folder ("noext" and "noext." both become "noext.") are told apart
  // by a count, as extracted files are.
  std::map<int, std::set<std::string>> taken;  // by parent
  for (size_t i = 0; i < n; ++i) {
    if (out[i]) continue;
    if (entries_[i].parent >= 0 && out[size_t(entries_[i].parent)]) {
      leaveOut(i, outReason[size_t(entries_[i].parent)]);
      continue;
    }
    std::set<std::string>& names = taken[entries_[i].parent];
    if (names.count(ids[i])) {
      ids[i] = MakeUniqueName(ids[i], [&](const std::string& id) { return names.count(id) > 0; });
      if (ids[i].size() > kMaxIdentifier) {
        leaveOut(i, "the name is taken, and longer than " + std::to_string(kMaxIdentifier) + " bytes once counted");
        continue;
      }
    }
    names.insert(ids[i]);
  }

  // Folders get their place in the order files need them, level by level: the folder of a file
  // at depth j before any folder first needed at depth j + 1; a folder that holds no file at any
  // depth gets none. A file's ancestors are given theirs first.
  int maxDepth = 0;
  for (size_t i = 0; i < n; ++i)
    if (!out[i]) maxDepth = std::max(maxDepth, depth[i]);
  std::vector<std::vector<size_t>> filesAtDepth(size_t(maxDepth) + 1);
  for (size_t i = 0; i < n; ++i)
    if (!out[i] && !entries_[i].folder) filesAtDepth[size_t(depth[i])].push_back(i);
  std::vector<size_t> folderOrder;  // in the order they were given a place
  std::vector<std::vector<size_t>> filesIn(n + 1);  // by folder entry + 1; 0 is the root
  for (const std::vector<size_t>& level : filesAtDepth) {
    for (size_t f : level) {
      int p = entries_[f].parent;
      if (p >= 0 && !entries_[size_t(p)].added) {
        for (int a = entries_[size_t(p)].parent; a >= 0 && !entries_[size_t(a)].added; a = entries_[size_t(a)].parent) {
          entries_[size_t(a)].added = true;
          folderOrder.push_back(size_t(a));
        }
        entries_[size_t(p)].added = true;
        folderOrder.push_back(size_t(p));
      }
      filesIn[size_t(p + 1)].push_back(f);
    }
  }
  // A parent comes before its folders in the list, so it has its place by the time they do.
  if (keepEmpty_)
    for (size_t i = 0; i < n; ++i)
      if (entries_[i].folder && !out[i] && !entries_[i].added) {
        entries_[i].added = true;
        folderOrder.push_back(i);
      }
  std::vector<std::vector<size_t>> foldersIn(n + 1);
  for (size_t f : folderOrder) foldersIn[size_t(entries_[f].parent + 1)].push_back(f);

  // Directories breadth first: the root, then each folder's subfolders in the order above.
  std::vector<Dir> dirs(1);
  for (size_t k = 0; k < dirs.size(); ++k) {
    size_t slot = size_t(dirs[k].entry + 1);
    dirs[k].files = filesIn[slot];
    for (size_t f : foldersIn[slot]) {
      dirs[k].subdirs.push_back(dirs.size());
      dirs.push_back(Dir{int(f), k, {}, {}, 0, 0});
    }
  }
  if (dirs.size() > 0xFFFF) return io::Unsupported("more than 65,535 folders: more than a path table can number");

  // Sizes: two dot records, the files, then the subfolders.
  for (Dir& d : dirs) {
    uint64_t offset = 2 * RecordLength(1);
    auto add = [&](size_t idLength) { offset = RecordStart(offset, RecordLength(idLength)) + RecordLength(idLength); };
    for (size_t f : d.files) add(ids[f].size());
    for (size_t s : d.subdirs) add(ids[size_t(dirs[s].entry)].size());
    d.length = SectorsFor(offset) * kSector;
  }
  uint64_t pathTableSize = 0;
  for (const Dir& d : dirs) {
    size_t idLength = d.entry < 0 ? 1 : ids[size_t(d.entry)].size();
    pathTableSize += 8 + idLength + idLength % 2;
  }
  const uint64_t pathTableSectors = SectorsFor(pathTableSize);
  uint64_t next = kFirstPathTableSector + 2 * pathTableSectors;
  for (Dir& d : dirs) {
    d.extent = next;
    next += d.length / kSector;
  }
  const uint64_t firstFile = next;
  std::vector<uint64_t> extents(n, 0);
  for (const Dir& d : dirs)
    for (size_t f : d.files) {
      extents[f] = next;
      next += SectorsFor(sizes[f]);
    }
  if (next > 0xFFFFFFFFull) return io::Unsupported("the image would be larger than ISO 9660 can number");
  firstFileSector_ = uint32_t(firstFile);
  volumeSectors_ = uint32_t(next);

  // The bytes of everything before the files.
  const Stamp stamp = Stamp::Of(now);
  auto dirRecord = [&](size_t k, std::string_view id) {
    const Stamp own = dirs[k].entry < 0 ? stamp : Stamp::Of(times[size_t(dirs[k].entry)]);
    return Record(id, uint32_t(dirs[k].extent), uint32_t(dirs[k].length), 2, own);
  };

  std::string pvd(kSector, '\0');
  {
    uint8_t* p = reinterpret_cast<uint8_t*>(pvd.data());
    p[0] = 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    PutText(p + 8, 32, kSystemId);
    PutText(p + 40, 32, VolumeIdFor(target));
    Both32(p + 80, volumeSectors_);
    Both16(p + 120, 1);
    Both16(p + 124, 1);
    Both16(p + 128, uint16_t(kSector));
    Both32(p + 132, uint32_t(pathTableSize));
    io::PutLe32(p + 140, kFirstPathTableSector);
    io::PutBe32(p + 148, uint32_t(kFirstPathTableSector + pathTableSectors));
    std::string root = dirRecord(0, std::string_view("\0", 1));
    std::memcpy(p + 156, root.data(), root.size());
    PutText(p + 190, 128, " ");
    PutText(p + 318, 128, " ");
    PutText(p + 446, 128, " ");
    PutText(p + 574, 128, kApplicationId);
    PutText(p + 702, 37, " ");
    PutText(p + 739, 37, " ");
    PutText(p + 776, 37, " ");
    std::string date = stamp.Volume();
    std::memcpy(p + 813, date.data(), 17);
    std::memcpy(p + 830, date.data(), 17);
    std::memcpy(p + 847, "0000000000000000", 16);
    std::memcpy(p + 864, date.data(), 17);
    p[881] = 1;
  }
  std::string terminator(kSector, '\0');
  terminator[0] = char(0xFF);
  std::memcpy(terminator.data() + 1, "CD001", 5);
  terminator[6] = 1;

  std::string lTable, mTable;
  for (const Dir& d : dirs) {
    std::string id = d.entry < 0 ? std::string(1, '\0') : ids[size_t(d.entry)];
    std::string head(8, '\0');
    head[0] = char(id.size());
    std::string l = head, m = head;
    io::PutLe32(l.data() + 2, uint32_t(d.extent));
    io::PutLe16(l.data() + 6, uint16_t(d.parent + 1));
    io::PutBe32(m.data() + 2, uint32_t(d.extent));
    io::PutBe16(m.data() + 6, uint16_t(d.parent + 1));
    std::string tail = id + std::string(id.size() % 2, '\0');
    lTable += l + tail;
    mTable += m + tail;
  }
  lTable.resize(pathTableSectors * kSector, '\0');
  mTable.resize(pathTableSectors * kSector, '\0');

  fs::SafeOutputFile file;
  if (!file.Open(target)) return io::WriteFailed(file.Error());
  ImageWriter image(file);
  auto writeFailed = [&] { return io::WriteFailed(file.Error().empty() ? "write failed" : file.Error()); };
  if (observer_ && !observer_->Progress(0)) return io::Stopped();
  if (!image.Zeros(16 * uint64_t(kSector)) || !image.Write(pvd) || !image.Write(terminator) || !image.Write(lTable) ||
      !image.Write(mTable))
    return writeFailed();

  for (size_t k = 0; k < dirs.size(); ++k) {
    const Dir& d = dirs[k];
    std::string buf(d.length, '\0');
    uint64_t offset = 0;
    auto put = [&](const std::string& record) {
      offset = RecordStart(offset, record.size());
      std::memcpy(buf.data() + offset, record.data(), record.size());
      offset += record.size();
    };
    put(dirRecord(k, std::string_view("\0", 1)));
    put(dirRecord(d.parent, std::string_view("\1", 1)));
    for (size_t f : d.files) put(Record(ids[f], uint32_t(extents[f]), uint32_t(sizes[f]), 0, Stamp::Of(times[f])));
    for (size_t s : d.subdirs) put(dirRecord(s, ids[size_t(dirs[s].entry)]));
    if (!image.Write(buf)) return writeFailed();
  }

  // The files, each exactly the size it was given: one that grew or shrank since cannot be
  // written as it was laid out and fails as changed.
  std::vector<char> chunk(kReadChunk);
  for (const Dir& d : dirs) {
    for (size_t f : d.files) {
      const std::string& path = entries_[f].path;
      if (observer_ && !observer_->BeginFile(path)) return io::Stopped();
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        failedEntry_ = f;
        return io::Damaged(path + ": " + std::strerror(errno));
      }
      uint64_t left = sizes[f];
      while (left > 0) {
        size_t want = size_t(std::min<uint64_t>(left, kReadChunk)), got = 0;
        while (got < want) {
          ssize_t r = ::read(fd, chunk.data() + got, want - got);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) {
            int err = errno;
            ::close(fd);
            failedEntry_ = f;
            return io::Damaged(path + ": " + std::strerror(err));
          }
          if (r == 0) {
            ::close(fd);
            failedEntry_ = f;
            return io::Truncated(path + ": the file became shorter");
          }
          got += size_t(r);
        }
        if (!image.Write(chunk.data(), want)) {
          ::close(fd);
          return writeFailed();
        }
        left -= want;
        if (observer_ && !observer_->Progress(want)) {
          ::close(fd);
          return io::Stopped();
        }
      }
      const bool grew = io::GrewPast(fd, sizes[f]);
      ::close(fd);
      if (grew) {
        failedEntry_ = f;
        return io::Truncated(path + ": the file grew while it was packed");
      }
      if (!image.Zeros((kSector - sizes[f] % kSector) % kSector)) return writeFailed();
      if (observer_) observer_->FileDone(path);
    }
  }
  if (observer_ && !observer_->Progress(0)) return io::Stopped();
  if (!image.Flush() || !file.Commit()) return writeFailed();
  return io::Ok();
}

}  // namespace kestrel::create
