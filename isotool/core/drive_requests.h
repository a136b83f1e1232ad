// Mount and eject requests to the outside virtual-drive component: the request goes into its
// shared memory block "/PlatterDrv" (systems before Vista) or into pltcd.cfg (Vista and later),
// then its programs pltist and, a second later, pltrsh are started from Platter's folder.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::platter {

inline constexpr size_t kMountRequestSize = 276;
inline constexpr size_t kMountPathField = 263;  // path bytes and their NUL
inline constexpr const char* kDriveSharedMemory = "/PlatterDrv";
inline constexpr const char* kRequestFileName = "pltcd.cfg";

enum class DriveCommand : uint32_t { kMount = 0, kEject = 1 };

struct MountRequest {
  DriveCommand command = DriveCommand::kMount;
  uint32_t driveNumber = 0;
  int letterIndex = 0;  // 0 = 'A'
  std::string path;     // mount only; UTF-8
  char Letter() const { return char('A' + letterIndex); }
};

// Writes the request over the first 276 bytes of the block: a mount writes path (with its NUL),
// letter, command, the word at 272 and the number; an eject leaves the path field as it is.
// False when the path does not fit its field (it is never cut).
bool EncodeMountRequest(const MountRequest& request, uint8_t* block);
// The lines of pltcd.cfg, each ending in CR LF.
std::string RequestFileText(const MountRequest& request);

// What a request needs from outside: program starts and the pause between them.
class IDriveHost {
 public:
  virtual ~IDriveHost() = default;
  // Starts a program with an argument vector (never a shell); false with a reason when it did not start.
  virtual bool StartProgram(const std::vector<std::string>& argv, std::string* error);
  virtual void Sleep(int milliseconds);
};

enum class RequestResult {
  kSent,          // request written and both programs started
  kNoComponent,   // no shared block of the drive component (nothing written, nothing said)
  kFailed,        // written or not, something failed; the user was told
};

class DriveRequester {
 public:
  // `osCode` picks the request form (6: the file, else the shared block); `programFolder` holds
  // pltist and pltrsh (Platter's own folder); `requestFile` is where pltcd.cfg goes.
  DriveRequester(IDriveHost& host, int osCode, std::string programFolder, std::string requestFile);
  // Platter's own setting: the OS code, its program folder, pltcd.cfg in its state folder.
  explicit DriveRequester(IDriveHost& host);

  RequestResult Send(const MountRequest& request);

 private:
  bool WriteSharedBlock(const MountRequest& request, bool* noComponent);
  bool StartDrivePrograms();

  IDriveHost& host_;
  int osCode_;
  std::string programFolder_, requestFile_;
};

// Drive state of one library record, as far as choosing a drive is concerned.
struct DriveSlot {
  std::string path;
  bool mounted = false;
  uint32_t driveNumber = 0;  // 0: never mounted
  int letterIndex = 0;
};

struct DriveChoice {
  int letterIndex = 0;
  uint32_t driveNumber = 0;
};

inline constexpr int kLastLetterIndex = 25;  // 'Z'

// The drive for mounting `path`: nothing when the image is mounted already (exact path) or no
// letter up to Z is free. An image mounted before gets its old letter and number back while no
// mounted image holds them; otherwise the lowest letter from `firstLetterIndex` and the lowest
// number from 1 that no mounted image holds.
struct ChooseResult {
  enum { kChosen, kAlreadyMounted, kNoLetter } status = kChosen;
  DriveChoice choice;
};
ChooseResult ChooseDrive(const std::vector<DriveSlot>& records, const std::string& path, int firstLetterIndex);

// Texts of the failures this system adds to the request flow.
inline constexpr const char* kNoDriveLetterText = "사용할 수 있는 드라이브 문자가 없습니다.";
inline constexpr const char* kRequestWriteFailedText = "가상 드라이브 요청을 기록할 수 없습니다.";
inline constexpr const char* kMountPathTooLongText = "이미지 경로가 너무 길어 가상 드라이브에 넣을 수 없습니다.";
inline constexpr const char* kProgramStartFailedFormat = "%s 을(를) 실행할 수 없습니다.";
inline constexpr const char* kDriveProgramMissingText = "가상 드라이브 프로그램이 설치되어 있지 않습니다.";

}  // namespace kestrel::platter
