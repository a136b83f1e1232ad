// The burn and erase work of the burn dialog, without a window: an image source is first
// extracted into the staging folder, then the folder or the files are recorded.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "isotool/core/image_extract.h"
#include "platform/disc_master.h"

namespace kestrel::platter {

// ProfileTempFolder + "Platter": where the burn and the conversion stage an image's files.
std::string StagingFolder();
// Deletes the folder with everything below it; failures are ignored.
void DeleteFolderTree(const std::string& folder);

enum class SourceKind { kImage = 0, kFolder = 1, kFiles = 2 };

struct BurnJob {
  SourceKind kind = SourceKind::kFolder;
  std::string imagePath;           // image source
  std::string folderPath;          // folder source
  std::vector<std::string> files;  // file source
  std::string volumeName;          // the image's own label replaces it for an image source
  std::string driveAddress;        // libburn address of the chosen drive
  bool ejectAfter = false;
};

// Shared by the dialog and its worker. The run stays armed between steps: only a stop ends it,
// and the next step arms it again.
struct BurnState {
  BurnState() { run.Start(); }
  RunControl run;
  std::atomic<int> finished{1};  // 1 while no burn or erase step runs
  ImageExtractState staging;     // an image's unpacking into the staging folder
  // Stops every step, the unpacking of an image included.
  void Stop() {
    run.RequestStop();
    staging.run.RequestStop();
  }
  bool Stopped() const { return !run.running; }
};

// The texts of the phases and outcomes.
inline constexpr const char* kAddingText = "데이타를 준비중입니다...";
inline constexpr const char* kBurningText = "CD를 굽는 중입니다...";
inline constexpr const char* kClosingText = "시디를 마무리하는 중입니다.";
inline constexpr const char* kPreparingText = "파일을 준비중입니다...";
inline constexpr const char* kDoneText = "완료";
inline constexpr const char* kErasingText = "CD를 지우는 중입니다...";

// Where the worker reports; called on the worker's thread.
class IBurnHost {
 public:
  virtual ~IBurnHost() = default;
  virtual void ShowBurnProgress(const std::string& text, int64_t a, int64_t b) = 0;
  virtual void ShowCopyProgress(uint64_t bytes) = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
};

// The message and caption for a failed disc operation.
struct DiscMessage {
  std::string text, caption;
};
DiscMessage MessageFor(const disc::DiscResult& result);
DiscMessage EraseMessageFor(const disc::DiscResult& result);

// True when the disc was recorded. Failures are told to the host once.
bool RunBurn(const BurnJob& job, BurnState& state, IBurnHost& host, disc::DiscMaster& master);
// True when the layer reports the disc erased.
bool RunErase(const std::string& driveAddress, IBurnHost& host, disc::DiscMaster& master);

}  // namespace kestrel::platter
