/*
 * Burns a folder or a list of files to disc as one Joliet session, measures free space and erases.
 * A recording goes in stages: the sources are listed and checked, the libisofs tree is built and
 * turned into a stream, and only then is the drive grabbed, its medium judged and the stream
 * handed to libburn. The drive is held for the length of one call and given back on return.
 * Writing and erasing run in the background inside libburn, so the code polls the drive until it
 * is idle.
 */
#include "platform/disc_master.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <libisofs/libisofs.h>
// libburn declares itself in namespace burn for C++; libisofs hands over the same C struct
// burn_source under the global name.
#include <libburn/libburn.h>

#include "platform/codepage.h"

namespace kestrel::disc {
namespace {

using namespace burn;

// Runs once per process; call_once also makes a second thread wait until the first has finished,
// so no DiscMaster is built before the set-up has been tried.
void InitLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both libraries would print their own messages; ours go to the user.
    if (burn_initialize()) burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>("kestrel"));
    if (iso_init() >= 0) iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>("kestrel"));
  });
}

constexpr const char* kStdioPrefix = "stdio:";
bool IsPseudo(const std::string& address) { return address.rfind(kStdioPrefix, 0) == 0; }

// A grabbed drive, released (with the eject flag) on every way out.
class GrabbedDrive {
 public:
  GrabbedDrive(const std::string& address, DiscMaster& master) : address_(address), master_(master) {
    std::string adr = address;
    // An address that does not fit libburn's limit leaves drive_ null, just as a failed grab does,
    // so callers must test get() before using the drive.
    if (adr.size() >= BURN_DRIVE_ADR_LEN) return;
    if (burn_drive_scan_and_grab(&infos_, adr.data(), 0) == 1 && infos_) drive_ = infos_[0].drive;
  }
  // The drive is released before onRelease hears of it, and the info array it came from is freed
  // last. A drive that was not grabbed is not reported.
  ~GrabbedDrive() {
    if (drive_) {
      burn_drive_release(drive_, eject_ ? 1 : 0);
      if (master_.onRelease) master_.onRelease(address_, eject_);
    }
    if (infos_) burn_drive_info_free(infos_);
  }
  burn_drive* get() const { return drive_; }
  void SetEject(bool eject) { eject_ = eject; }

 private:
  std::string address_;
  DiscMaster& master_;
  burn_drive_info* infos_ = nullptr;
  burn_drive* drive_ = nullptr;
  bool eject_ = false;
};

uint64_t SpaceBlocks(burn_drive* d, const std::optional<uint64_t>& pseudo, bool isPseudo) {
  burn_write_opts* o = burn_write_opts_new(d);
  off_t bytes = burn_disc_available_space(d, o);
  burn_write_opts_free(o);
  // A part block does not count: 5,000 bytes give 2 blocks. Zero or a negative answer gives 0, and
  // the configured capacity can only lower the figure, for pseudo drives alone.
  uint64_t blocks = bytes > 0 ? uint64_t(bytes) / kBlockSize : 0;
  if (isPseudo && pseudo) blocks = std::min(blocks, *pseudo);
  return blocks;
}

bool Writable(burn_drive* d) {
  burn_disc_status s = burn_disc_get_status(d);
  return s == BURN_DISC_BLANK || s == BURN_DISC_APPENDABLE;
}

// Written sequential media say so; overwritable media (and pseudo drives) always look blank, so
// a volume descriptor at block 16 tells that they hold a file system.
bool HoldsData(burn_drive* d) {
  if (burn_disc_get_status(d) != BURN_DISC_BLANK) return true;
  char block[kBlockSize];
  off_t got = 0;
  // Block 16 starts at byte 32,768. A failed read counts as no file system, which is what an empty
  // pseudo-drive file gives; the identifier follows the descriptor's one-byte type, hence the
  // compare at offset 1.
  if (burn_read_data(d, off_t(16 * kBlockSize), block, off_t(sizeof block), &got, 2 | 4) != 1) return false;
  return got == off_t(sizeof block) && std::memcmp(block + 1, "CD001", 5) == 0;
}

// The tree to burn: folders and files, checked before anything is written.
struct SourceFile {
  std::string diskPath;
  std::vector<std::string> parts;  // path inside the disc
  bool folder = false;
};

// The entry's path on the disc names it in messages: a staging folder's path means nothing to
// the user.
std::string DiscPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Looks at the last part alone, because the callers check each level as they reach it. The length
// is in UTF-16 units: a Hangul syllable counts 1, a character beyond the basic plane 2.
DiscResult CheckName(const std::vector<std::string>& parts) {
  if (cp::Utf8ToUtf16(parts.back()).size() > kJolietNameMax) return {DiscError::kNameTooLong, DiscPath(parts)};
  return {};
}

// Walks depth first and lists a folder before its contents; BuildTree relies on that order to find
// each parent already made. Names are sorted because readdir promises no order. On an error, out
// keeps the entries found so far.
DiscResult Walk(const std::string& folder, std::vector<std::string> parts, std::vector<SourceFile>& out,
                const std::function<bool()>& stopped) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {DiscError::kSourceUnreadable, folder};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (stopped && stopped()) return {DiscError::kCancelled, {}};
    std::string path = folder + "/" + name;
    auto sub = parts;
    sub.push_back(name);
    if (auto r = CheckName(sub); !r.ok()) return r;
    struct stat st;
    // stat follows links, so a link to a folder is walked as a folder. This matches the
    // follow_symlinks setting Record gives the libisofs tree.
    if (::stat(path.c_str(), &st) != 0) return {DiscError::kSourceUnreadable, path};
    if (S_ISDIR(st.st_mode)) {
      out.push_back({path, sub, true});
      if (auto r = Walk(path, sub, out, stopped); !r.ok()) return r;
    } else {
      out.push_back({path, sub, false});
    }
  }
  return {};
}

DiscResult CheckReadable(const SourceFile& f) {
  if (f.folder) return {};
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat check below
  // then refuses whatever is not a regular file.
  int fd = ::open(f.diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {DiscError::kSourceUnreadable, f.diskPath};
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char probe;
  // Reading one byte finds files that open but cannot be read. An empty file has no byte to give
  // and passes on its size.
  bool readable = regular && (st.st_size == 0 || ::read(fd, &probe, 1) == 1);
  ::close(fd);
  return readable ? DiscResult{} : DiscResult{DiscError::kSourceUnreadable, f.diskPath};
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct ImageHandle {
  IsoImage* image = nullptr;
  ~ImageHandle() {
    if (image) iso_image_unref(image);
  }
};

// Adds the entries to the image in list order. File contents are not copied here: libisofs gets
// the disk path and reads the data when the stream is produced.
DiscResult BuildTree(IsoImage* image, const std::vector<SourceFile>& files, IBurnProgress* progress,
                     const std::function<bool()>& stopped) {
  IsoDir* root = iso_image_get_root(image);
  std::vector<std::pair<std::vector<std::string>, IsoDir*>> dirs;  // made folders, by path
  auto parentOf = [&](const std::vector<std::string>& parts) -> IsoDir* {
    // One part means the entry sits at the root. For a/b/c.txt the lookup key is a/b, which must
    // already be in dirs.
    if (parts.size() <= 1) return root;
    std::vector<std::string> parent(parts.begin(), parts.end() - 1);
    for (auto& [p, d] : dirs)
      if (p == parent) return d;
    return nullptr;
  };
  int64_t done = 0, total = int64_t(files.size());
  for (const SourceFile& f : files) {
    if (stopped && stopped()) return {DiscError::kCancelled, {}};
    IsoDir* parent = parentOf(f.parts);
    if (!parent) return {DiscError::kSourceUnreadable, f.diskPath};
    const std::string& name = f.parts.back();
    int rc;
    if (f.folder) {
      IsoDir* made = nullptr;
      rc = iso_tree_add_new_dir(parent, name.c_str(), &made);
      if (rc >= 0) dirs.push_back({f.parts, made});
    } else {
      rc = iso_tree_add_new_node(image, parent, name.c_str(), f.diskPath.c_str(), nullptr);
    }
    // Happens when listed files from different folders share a name: x/a.txt and y/a.txt would
    // both become a.txt at the root.
    if (rc == int(ISO_NODE_NAME_NOT_UNIQUE)) return {DiscError::kNameCollision, f.diskPath};
    if (rc < 0) return {DiscError::kSourceUnreadable, f.diskPath};
    if (progress) progress->NotifyAddProgress(++done, total);
  }
  return {};
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// The cut steps back while the first dropped byte is a continuation byte. Eleven Hangul syllables
// take 33 bytes; byte 32 is inside the last one, so n goes from 32 to 30 and ten whole syllables
// remain.
std::string ClampVolumeId(const std::string& name) {
  if (name.size() <= kVolumeIdMax) return name;
  size_t n = kVolumeIdMax;
  while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) --n;  // not inside a character
  return name.substr(0, n);
}

DiscMaster::DiscMaster() {
  InitLibraries();
  // Unset or empty leaves pseudoMediaBlocks without a value, which means no cap.
  if (const char* v = std::getenv("KESTREL_PSEUDO_MEDIA_BLOCKS"); v && *v) pseudoMediaBlocks = std::strtoull(v, nullptr, 10);
}

DiscMaster::~DiscMaster() = default;

// Grabs the drive just for this question and releases it without ejecting. On failure the caller
// finds 0 in blocks.
DiscResult DiscMaster::AvailableBlocks(const std::string& address, uint64_t* blocks) {
  *blocks = 0;
  GrabbedDrive drive(address, *this);
  if (!drive.get()) return {DiscError::kNoDrive, address};
  if (!Writable(drive.get())) return {DiscError::kNoBlankMedia, address};
  *blocks = SpaceBlocks(drive.get(), pseudoMediaBlocks, IsPseudo(address));
  return {};
}

// The space must cover the last part block too: 5 blocks hold 10,240 bytes, so 10,241 bytes are
// refused. The bytes are compared as given, with nothing added for the file system's own
// structures; Record compares the finished image size.
DiscResult DiscMaster::CheckCapacity(const std::string& address, uint64_t bytes) {
  uint64_t blocks = 0;
  DiscResult r = AvailableBlocks(address, &blocks);
  if (!r.ok()) return r;
  // 64-bit all the way: blocks x 2,048 never wraps for any medium.
  if (blocks * kBlockSize < bytes) return {DiscError::kTooSmall, {}};
  return {};
}

DiscResult DiscMaster::Record(const std::string& address, const BurnSource& source, bool ejectAfter,
                              IBurnProgress* progress, const std::function<bool()>& stopped) {
  // Everything is checked before the drive is touched: names, readability, collisions.
  std::vector<SourceFile> files;
  // The folder is used only when no files are listed; with both set, the files win. Its contents
  // start at the root because the walk begins with empty parts.
  if (!source.folder.empty() && source.files.empty()) {
    if (auto r = Walk(source.folder, {}, files, stopped); !r.ok()) return r;
  } else {
    for (const std::string& path : source.files) {
      std::string name = BaseNameOf(path);
      if (auto r = CheckName({name}); !r.ok()) return r;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) return {DiscError::kSourceUnreadable, path};
      if (S_ISDIR(st.st_mode)) {
        files.push_back({path, {name}, true});
        // A folder in the list keeps its own name on the disc, so its contents go below that name
        // and not directly at the root.
        if (auto r = Walk(path, {name}, files, stopped); !r.ok()) return r;
      } else {
        files.push_back({path, {name}, false});
      }
    }
  }
  // Readability is tested for the whole list now, since an unreadable file found during the burn
  // could spoil the disc.
  for (const SourceFile& f : files)
    if (auto r = CheckReadable(f); !r.ok()) return r;

  // Names on disk are UTF-8 whatever the process locale says; libisofs would otherwise take
  // the locale's character set and write underscores for every Hangul letter.
  iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
  // Declared before the drive, so on return the drive is released first and this reference to the
  // image is dropped afterwards.
  ImageHandle image;
  if (iso_image_new(ClampVolumeId(source.volumeId).c_str(), &image.image) < 0) return {DiscError::kWriteFailed, "libisofs"};
  iso_tree_set_follow_symlinks(image.image, 1);
  if (auto r = BuildTree(image.image, files, progress, stopped); !r.ok()) return r;

  IsoWriteOpts* opts = nullptr;
  if (iso_write_opts_new(&opts, 0) < 0) return {DiscError::kWriteFailed, "libisofs"};
  iso_write_opts_set_iso_level(opts, 2);
  iso_write_opts_set_joliet(opts, 1);
  // Raises the Joliet limit from 64 to 103 characters, the same limit CheckName applies; without
  // it, names that passed the check could be shortened.
  iso_write_opts_set_joliet_long_names(opts, 1);
  iso_write_opts_set_joliet_longer_paths(opts, 1);
  iso_write_opts_set_relaxed_vol_atts(opts, 1);  // the volume id as given, blanks included
  iso_write_opts_set_always_gmt(opts, 1);
  ::burn_source* isoSource = nullptr;
  int rc = iso_image_create_burn_source(image.image, opts, &isoSource);
  iso_write_opts_free(opts);
  if (rc < 0 || !isoSource) return {DiscError::kWriteFailed, "libisofs"};
  auto* src = reinterpret_cast<burn::burn_source*>(isoSource);
  // The size is known before any data flows because libisofs lays out the whole image when it
  // creates the source. It includes directories and descriptors, so it exceeds the sum of the
  // files.
  const uint64_t imageBytes = uint64_t(src->get_size(src));

  // From here until the track takes the source, each early return must free src itself; the drive
  // is released by its destructor.
  GrabbedDrive drive(address, *this);
  if (!drive.get()) {
    burn_source_free(src);
    return {DiscError::kNoDrive, address};
  }
  if (!Writable(drive.get())) {
    burn_source_free(src);
    return {DiscError::kNoBlankMedia, address};
  }
  // A single-session recording onto written media would replace what it holds.
  if (HoldsData(drive.get())) {
    burn_source_free(src);
    return {DiscError::kNotBlank, address};
  }
  // Refused before writing when it cannot fit.
  if (imageBytes > SpaceBlocks(drive.get(), pseudoMediaBlocks, IsPseudo(address)) * kBlockSize) {
    burn_source_free(src);
    return {DiscError::kTooSmall, {}};
  }

  burn_disc* disc = burn_disc_create();
  burn_session* session = burn_session_create();
  burn_disc_add_session(disc, session, BURN_POS_END);
  burn_track* track = burn_track_create();
  burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
  burn_track_set_source(track, src);
  burn_session_add_track(session, track, BURN_POS_END);
  burn_source_free(src);  // the disc holds its own references to source, track and session
  burn_track_free(track);
  burn_session_free(session);

  burn_write_opts* wo = burn_write_opts_new(drive.get());
  burn_write_opts_set_perform_opc(wo, 0);
  // No multi-session: the medium is closed after this recording and takes no further session where
  // it is of a sequential kind.
  burn_write_opts_set_multi(wo, 0);
  burn_write_opts_set_underrun_proof(wo, 1);
  char reasons[BURN_REASONS_LEN] = {};
  DiscResult result;
  // libburn picks a write type that suits both the medium and this disc layout. When none fits,
  // reasons holds its explanation and nothing has been written.
  if (burn_write_opts_auto_write_type(wo, disc, reasons, 0) == BURN_WRITE_NONE) {
    result = {DiscError::kWriteFailed, reasons};
  } else {
    // Only starts the job in the background. The wait that follows lets it get going before its
    // progress is read.
    burn_disc_write(wo, disc);
    while (burn_drive_get_status(drive.get(), nullptr) == BURN_DRIVE_SPAWNING) Sleep(5);
    bool closing = false;
    burn_progress p{};
    for (;;) {
      burn_drive_status st = burn_drive_get_status(drive.get(), &p);
      if (st == BURN_DRIVE_IDLE) break;
      // Cancelling is a request, so the loop goes on until the drive is idle; releasing it while
      // it still works would be wrong. Repeating the request on later rounds is harmless.
      if (stopped && stopped()) burn_drive_cancel(drive.get());
      if (progress) {
        if (st == BURN_DRIVE_CLOSING_TRACK || st == BURN_DRIVE_CLOSING_SESSION) {
          // Announced once, although track and session closing may each be seen over many rounds.
          // Once closing is set, block progress stops, which keeps the order IBurnProgress
          // promises.
          if (!closing) progress->NotifyClosingDisc(0);
          closing = true;
        } else if (!closing && p.sectors > 0) {
          progress->NotifyBlockProgress(p.sector, p.sectors);
        }
      }
      Sleep(20);
    }
    // The stop request is tested first, so a cancelled recording is reported as cancelled and not
    // as a write failure.
    if (stopped && stopped()) {
      result = {DiscError::kCancelled, {}};
    } else if (!burn_drive_wrote_well(drive.get())) {
      result = {DiscError::kWriteFailed, address};
    } else if (progress) {
      // Polling every 20 ms can miss the last blocks and the closing state, so both are reported
      // here if needed. The block count rounds up: 5,000 bytes make 3 blocks.
      int64_t blocks = int64_t((imageBytes + kBlockSize - 1) / kBlockSize);
      progress->NotifyBlockProgress(blocks, blocks);
      if (!closing) progress->NotifyClosingDisc(0);
    }
  }
  burn_write_opts_free(wo);
  burn_disc_free(disc);
  // Takes effect when drive is destroyed on return. A failed or cancelled recording leaves the
  // disc in the drive.
  drive.SetEject(ejectAfter && result.ok());
  return result;
}

DiscResult DiscMaster::Erase(const std::string& address) {
  if (IsPseudo(address)) {
    // A pseudo drive has no rewritable medium: blanking its file is the erase.
    std::string path = address.substr(std::strlen(kStdioPrefix));
    // Without O_CREAT a missing file is an error and is not created; O_NOFOLLOW refuses a path
    // whose last part is a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {DiscError::kEraseFailed, std::strerror(errno)};
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return ok ? DiscResult{} : DiscResult{DiscError::kEraseFailed, std::strerror(err)};
  }
  GrabbedDrive drive(address, *this);
  if (!drive.get()) return {DiscError::kNoDrive, address};
  // Starts a fast blanking in the background and returns no result. The loops below wait for it to
  // end, and the medium's status afterwards tells whether it worked.
  burn_disc_erase(drive.get(), 1);
  while (burn_drive_get_status(drive.get(), nullptr) == BURN_DRIVE_SPAWNING) Sleep(5);
  while (burn_drive_get_status(drive.get(), nullptr) != BURN_DRIVE_IDLE) Sleep(100);
  if (burn_disc_get_status(drive.get()) != BURN_DISC_BLANK) return {DiscError::kEraseFailed, address};
  return {};
}

}  // namespace kestrel::disc
