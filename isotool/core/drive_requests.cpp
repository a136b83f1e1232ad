/*
 * Hands mount and eject requests to the virtual-drive component and picks the drive a mount should
 * use. Send checks the path, writes the request in the form the OS code calls for, and only then
 * starts the component's programs, so the request is in place when they run. ChooseDrive stands
 * apart from this: it works on the library's records alone and sends nothing.
 */
#include "isotool/core/drive_requests.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "common/os_version.h"
#include "isotool/core/platter_files.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "platform/process.h"

namespace kestrel::platter {
namespace {

// Stores the low byte first whatever the machine's byte order, and needs no alignment: 276 becomes
// 14 01 00 00 in hex.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string Format(const char* format, const std::string& arg) {
  std::string f = format;
  size_t at = f.find("%s");
  return at == std::string::npos ? f : f.replace(at, 2, arg);
}

}  // namespace

// The layout is command at 0, drive number at 4, letter at 8, path from 9 to 271 and a last word
// at 272. The block must hold kMountRequestSize bytes. The path is checked before the first write,
// so a refused request leaves the block untouched.
bool EncodeMountRequest(const MountRequest& request, uint8_t* block) {
  if (request.command == DriveCommand::kMount) {
    // The added 1 is the NUL, so the longest path has 262 bytes. A NUL inside the path would end
    // it early for whoever reads the field as a C string.
    if (request.path.size() + 1 > kMountPathField || request.path.find('\0') != std::string::npos) return false;
    std::memcpy(block + 9, request.path.data(), request.path.size());
    block[9 + request.path.size()] = 0;
    block[8] = uint8_t(request.Letter());
    PutU32(block, uint32_t(request.command));
  } else {
    PutU32(block, uint32_t(request.command));
    block[8] = uint8_t(request.Letter());
  }
  PutU32(block + 272, 0);
  PutU32(block + 4, request.driveNumber);
  return true;
}

std::string RequestFileText(const MountRequest& request) {
  std::string out = std::to_string(uint32_t(request.command)) + "\r\n" + std::to_string(request.driveNumber) + "\r\n" +
                    std::to_string(int(uint8_t(request.Letter()))) + "\r\n";
  if (request.command == DriveCommand::kMount) out += request.path + "\r\n";
  return out;
}

bool IDriveHost::StartProgram(const std::vector<std::string>& argv, std::string* error) {
  return proc::StartDetached(argv, error);
}

void IDriveHost::Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

DriveRequester::DriveRequester(IDriveHost& host, int osCode, std::string programFolder, std::string requestFile)
    : host_(host), osCode_(osCode), programFolder_(std::move(programFolder)), requestFile_(std::move(requestFile)) {}

DriveRequester::DriveRequester(IDriveHost& host)
    : DriveRequester(host, GetOsVersionCode(), proc::SelfFolder(), StateFile(kRequestFileName)) {}

// Tells two kinds of failure apart: noComponent is set when the block cannot be used, and left
// alone when the request itself does not fit. The caller must therefore set it to false
// beforehand.
bool DriveRequester::WriteSharedBlock(const MountRequest& request, bool* noComponent) {
  // The drive component owns the block: it is never created here, and one owned by another
  // user is not written to.
  int fd = ::shm_open(kDriveSharedMemory, O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) {
    *noComponent = true;
    return false;
  }
  struct stat st;
  // The size is checked because writing to mapped pages beyond the end of the object would kill
  // the process with SIGBUS.
  bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && uint64_t(st.st_size) >= kMountRequestSize;
  if (!ok) {
    ::close(fd);
    *noComponent = true;
    return false;
  }
  // The mapping stays valid after the descriptor is closed.
  void* view = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (view == MAP_FAILED) {
    *noComponent = true;
    return false;
  }
  bool written = EncodeMountRequest(request, static_cast<uint8_t*>(view));
  ::munmap(view, size_t(st.st_size));
  return written;
}

bool DriveRequester::StartDrivePrograms() {
  std::string folder = programFolder_;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  bool first = true;
  for (const char* name : {"pltist", "pltrsh"}) {
    // The pause lies between the two starts only; a failed first start returns without waiting.
    if (!first) host_.Sleep(1000);
    first = false;
    std::string error;
    if (!host_.StartProgram({folder + name}, &error)) {
      // The component is not installed, or broken: one message in the window's language, and
      // the second program is not tried.
      bool missing = ::access((folder + name).c_str(), F_OK) != 0;
      ShowMessage(missing ? std::string(kDriveProgramMissingText) : Format(kProgramStartFailedFormat, name),
                  kErrorCaption, MB_OK | MB_ICONERROR);
      return false;
    }
  }
  return true;
}

RequestResult DriveRequester::Send(const MountRequest& request) {
  // Checked ahead of both forms, so the file form keeps the block's limit too, although its lines
  // have no fixed width.
  if (request.command == DriveCommand::kMount && request.path.size() + 1 > kMountPathField) {
    ShowMessage(kMountPathTooLongText, kErrorCaption, MB_OK | MB_ICONERROR);
    return RequestResult::kFailed;
  }
  if (osCode_ == 6) {
    // The component reads the file line by line: a line break in the path would make it mount
    // whatever the first line names.
    bool breaksLine =
        request.command == DriveCommand::kMount && request.path.find_first_of("\r\n") != std::string::npos;
    // Evaluated left to right: a path with a line break or a missing file name never reaches the
    // write. Mode 0600 keeps the request readable to its owner only.
    if (breaksLine || requestFile_.empty() || !fs::WriteFileAtomic(requestFile_, RequestFileText(request), 0600)) {
      ShowMessage(kRequestWriteFailedText, kErrorCaption, MB_OK | MB_ICONERROR);
      return RequestResult::kFailed;
    }
  } else {
    bool noComponent = false;
    if (!WriteSharedBlock(request, &noComponent)) {
      // No message here: the caller learns that the component is absent and decides what to say.
      if (noComponent) return RequestResult::kNoComponent;
      ShowMessage(kRequestWriteFailedText, kErrorCaption, MB_OK | MB_ICONERROR);
      return RequestResult::kFailed;
    }
  }
  return StartDrivePrograms() ? RequestResult::kSent : RequestResult::kFailed;
}

// One pass gathers the letters and numbers in use and remembers the first record of this image
// that once had a drive. The choice waits until the pass is over, because a later record may hold
// the old letter or number.
ChooseResult ChooseDrive(const std::vector<DriveSlot>& records, const std::string& path, int firstLetterIndex) {
  ChooseResult r;
  std::set<int> letters;
  std::set<uint32_t> numbers;
  const DriveSlot* previous = nullptr;
  for (const auto& s : records) {
    if (s.path.empty()) continue;
    if (s.path == path) {
      // Returns at once, so a mounted record wins even when an unmounted one with the same path
      // came earlier.
      if (s.mounted) {
        r.status = ChooseResult::kAlreadyMounted;
        return r;
      }
      if (!previous && s.driveNumber > 0) previous = &s;
    }
    if (s.mounted) {
      letters.insert(s.letterIndex);
      numbers.insert(s.driveNumber);
    }
  }
  // Letter and number are given back only as a pair; if either is taken, both are chosen anew.
  if (previous && previous->letterIndex <= kLastLetterIndex && !letters.count(previous->letterIndex) &&
      !numbers.count(previous->driveNumber)) {
    r.choice = {previous->letterIndex, previous->driveNumber};
    return r;
  }
  // With a first index of 3, letters D and E taken and numbers 1 and 3 in use, the result is F
  // with number 2.
  int letter = firstLetterIndex < 0 ? 0 : firstLetterIndex;
  while (letter <= kLastLetterIndex && letters.count(letter)) ++letter;
  if (letter > kLastLetterIndex) {
    // The choice keeps its defaults here and must not be used unless the status is kChosen.
    r.status = ChooseResult::kNoLetter;
    return r;
  }
  // Counting starts at 1 because 0 marks a record that was never mounted.
  uint32_t number = 1;
  while (numbers.count(number)) ++number;
  r.choice = {letter, number};
  return r;
}

}  // namespace kestrel::platter
