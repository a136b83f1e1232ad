// The contract every archive reader implements: open over a random-access input, list the
// members, write member i into a sink. The browser lists through it, the extraction engine's
// member loop extracts through it, and the self-extractor reads its payload through it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "io/progress.h"
#include "io/status.h"
#include "io/stream.h"

namespace kestrel::formats {

struct Member {
  std::string name;            // UTF-8, separators as stored
  uint64_t packedSize = 0;     // as the list shows it
  uint64_t size = 0;
  bool isFolder = false;
  bool encrypted = false;
  bool undecryptable = false;  // encrypted in a way this build cannot undo: the archive is refused
  bool listed = true;          // false: extracted but not shown in the list
  bool extracted = true;       // false: shown but never written (a folder the format makes no
                               // folder for, a link)
  bool readOnly = false;
  bool isLink = false;         // a symbolic or hard link: never created as one; its data is the
                               // link's target text, written as a small file that holds it
  bool isFifo = false;         // a named pipe: made as one, with no data
  std::string unsupported;     // not empty: listed and counted, but refused before any output
                               // (the reason; the run ends with the unsupported-format message)
  int64_t mtime = 0;           // last-write time, Unix seconds (UTC), for the written file
  int mode = -1;               // Unix permission bits the archive records; -1: none recorded
  SYSTEMTIME listTime{};       // the time the list shows (local)
};

struct OpenOptions {
  std::string archivePath;     // the file behind the input: neighbours of a set, display
  std::string archiveName;     // the name as the user gave it (single-file outputs are named from it)
  int codePage = 949;          // for names in legacy code pages, chosen per archive by the caller
  io::ProgressFn progress;     // input bytes consumed while the archive is scanned
};

// Told each member as a sequential reader reaches it, with its bytes (read them or not: what is
// left is passed over); returns false to stop.
using MemberVisitor = std::function<bool(const Member& member, io::ByteSource& data)>;

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  // Reads the member list. The input outlives the reader. On a failure, Members() holds what
  // was read before it (listed and extracted, then the failure reported) or nothing.
  virtual io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) = 0;
  virtual const std::vector<Member>& Members() const = 0;
  // Hands the member list over, for a caller that keeps the list and is done with the reader (a
  // listing): a large list then is not copied.
  virtual std::vector<Member> TakeMembers() { return Members(); }
  // A reader that keeps only its directory can make the members one at a time from it, for a
  // caller that keeps its own list of them (a listing): the whole list is then never held beside
  // that one. Each is told to `take`, which may take it apart; false from `take` stops. Others
  // hand over their list with TakeMembers.
  virtual bool MakesMembersOneByOne() const { return false; }
  virtual io::Status ForEachMadeMember(const std::function<bool(Member& member)>& /*take*/) {
    return io::Unsupported("members are kept as a list");
  }
  virtual size_t MemberCount() const { return Members().size(); }
  // The archive's password, given before the first encrypted member is extracted.
  virtual void SetPassword(const std::string& /*password*/) {}
  // Whether the password given fits, where the reader can tell before anything is written (a
  // wrong one then ends the archive); Ok where it cannot tell.
  virtual io::Status CheckPassword() { return io::Ok(); }
  // True when an Open that ends encrypted can be run again after SetPassword (encrypted names):
  // the listing then asks for the password.
  virtual bool NamesTakePassword() const { return false; }
  // True when a member that fails ends the archive: the format cannot go on past it.
  virtual bool FailureEndsArchive() const { return false; }
  // True when what the reader says holds even with nothing read (it knows its own archives): a
  // data fault is then a damaged archive, and one that opens with no members an empty archive,
  // listed without a message. Otherwise both are taken as no archive of this type.
  virtual bool SureOfItsType() const { return false; }
  // How member `index` will fail, when that is known before it is tried (the solid block it sits
  // in already broke): it is then passed over without questions about its file. Ok otherwise.
  virtual io::Status KnownFailure(size_t /*index*/) const { return io::Ok(); }
  // Writes member `index` into `sink`; `progress` counts input bytes consumed. Members are
  // extracted in increasing order fastest; any order works.
  virtual io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) = 0;

  // Sequential readers (a compressed tar) can also read the archive once from its start and hand
  // out every member with its bytes as they come, in place of Open and Extract: nothing is staged
  // and the archive is decoded once. `options.progress` counts the input consumed. The status is
  // what Open's would be; members handed out before a failure stand. Such readers have no
  // passwords and no unsupported members.
  virtual bool Streams(const OpenOptions& /*options*/) const { return false; }
  virtual io::Status ForEachMember(const io::RandomAccessInput& /*input*/, const OpenOptions& /*options*/,
                                   const MemberVisitor& /*visitor*/) {
    return io::Unsupported("not a sequential reader");
  }
};

using ReaderFactory = std::unique_ptr<ArchiveReader> (*)();

}  // namespace kestrel::formats
