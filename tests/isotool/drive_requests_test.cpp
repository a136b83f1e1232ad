#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "isotool/core/drive_requests.h"
#include "common/strings.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using namespace kestrel::platter;

namespace {

// Records starts and pauses in order; starts really run (the stubs log themselves).
struct RecordingHost : IDriveHost {
  std::vector<std::string> events;
  bool StartProgram(const std::vector<std::string>& argv, std::string* error) override {
    events.push_back("start " + BaseName(argv[0]));
    return IDriveHost::StartProgram(argv, error);
  }
  void Sleep(int ms) override { events.push_back("sleep " + std::to_string(ms)); }
};

struct CapturedMessages {
  std::vector<std::string> texts;
  MessageHandler old;
  CapturedMessages() {
    old = SetMessageHandler([this](const std::string& t, const std::string&, unsigned) {
      texts.push_back(t);
      return IDOK;
    });
  }
  ~CapturedMessages() { SetMessageHandler(old); }
};

// A folder with stub drive programs that append their name to a log.
struct StubPrograms {
  test::TempDir dir;
  StubPrograms(bool withPltrsh = true) {
    for (std::string name : {"pltist", "pltrsh"}) {
      if (name == "pltrsh" && !withPltrsh) continue;
      test::WriteFile(dir / name, "#!/bin/sh\necho " + name + " >> " + test::Quote(dir / "log") + "\n");
      ::chmod((dir / name).c_str(), 0755);
    }
  }
  std::string Log(size_t lines) {
    for (int i = 0; i < 500; ++i) {
      std::string log = test::ReadFile(dir / "log");
      if (size_t(std::count(log.begin(), log.end(), '\n')) >= lines) return log;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::ReadFile(dir / "log");
  }
};

// The drive component's block; the name is machine-wide, so tests that use it take turns.
struct SharedBlock {
  test::MachineLock lock{"PlatterDrv"};
  explicit SharedBlock(size_t size = kMountRequestSize, char fill = 'x') {
    ::shm_unlink(kDriveSharedMemory);
    int fd = ::shm_open(kDriveSharedMemory, O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    std::string bytes(size, fill);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(size));
    ::close(fd);
  }
  ~SharedBlock() { ::shm_unlink(kDriveSharedMemory); }
  // The fields as the component reads them, through python's mmap and struct.
  std::string Decode() {
    std::string script =
        "import mmap,struct,os\n"
        "fd=os.open('/dev/shm/PlatterDrv',os.O_RDONLY)\n"
        "m=mmap.mmap(fd,276,prot=mmap.PROT_READ)\n"
        "cmd,num,letter,path,tail=struct.unpack('<IIc263sI',m[:276])\n"
        "print(cmd,num,letter.decode(),path.split(b'\\0')[0].decode(),tail,path[path.index(b'\\0')+1:][:3])\n";
    return test::Run(test::SystemPython() + " -c " + test::Quote(script)).out;
  }
};

}  // namespace

TEST(DriveRequests, SharedBlockMountThenEjectByteForByte) {
  SharedBlock block;
  StubPrograms stubs;
  RecordingHost host;
  DriveRequester requester(host, 5, stubs.dir.path(), "");
  MountRequest mount{DriveCommand::kMount, 1, 7, "/images/disc one.iso"};
  EXPECT_EQ(requester.Send(mount), RequestResult::kSent);
  EXPECT_EQ(block.Decode(), "0 1 H /images/disc one.iso 0 b'xxx'\n");
  EXPECT_EQ(host.events, (std::vector<std::string>{"start pltist", "sleep 1000", "start pltrsh"}));
  EXPECT_EQ(stubs.Log(2).size(), std::string("pltist\npltrsh\n").size());

  // An eject leaves the path field alone.
  EXPECT_EQ(requester.Send({DriveCommand::kEject, 2, 8, ""}), RequestResult::kSent);
  EXPECT_EQ(block.Decode(), "1 2 I /images/disc one.iso 0 b'xxx'\n");
}

TEST(DriveRequests, RequestFileLinesForVistaAndLater) {
  test::TempDir dir;
  StubPrograms stubs;
  RecordingHost host;
  DriveRequester requester(host, 6, stubs.dir.path(), dir / "pltcd.cfg");
  ASSERT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/images/a.iso"}), RequestResult::kSent);
  EXPECT_EQ(test::ReadFile(dir / "pltcd.cfg"), "0\r\n1\r\n72\r\n/images/a.iso\r\n");
  ASSERT_EQ(requester.Send({DriveCommand::kEject, 1, 7, ""}), RequestResult::kSent);
  EXPECT_EQ(test::ReadFile(dir / "pltcd.cfg"), "1\r\n1\r\n72\r\n");
}

TEST(DriveRequests, FailuresAreReportedOnceAndNeverCountAsSent) {
  CapturedMessages messages;
  {  // no drive programs: one message, pltrsh is not tried
    test::TempDir dir, empty;
    RecordingHost host;
    DriveRequester requester(host, 6, empty.path(), dir / "pltcd.cfg");
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/a.iso"}), RequestResult::kFailed);
    EXPECT_EQ(host.events, std::vector<std::string>{"start pltist"});
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "가상 드라이브 프로그램이 설치되어 있지 않습니다.");
  }
  messages.texts.clear();
  {  // a program that is there but cannot run is named, without a raw path or system text
    test::TempDir dir;
    StubPrograms stubs;
    ::chmod((stubs.dir / "pltist").c_str(), 0644);
    RecordingHost host;
    DriveRequester requester(host, 6, stubs.dir.path(), dir / "pltcd.cfg");
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/a.iso"}), RequestResult::kFailed);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"pltist 을(를) 실행할 수 없습니다."});
  }
  messages.texts.clear();
  {  // only pltist exists
    test::TempDir dir;
    StubPrograms stubs(false);
    RecordingHost host;
    DriveRequester requester(host, 6, stubs.dir.path(), dir / "pltcd.cfg");
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/a.iso"}), RequestResult::kFailed);
    EXPECT_EQ(host.events, (std::vector<std::string>{"start pltist", "sleep 1000", "start pltrsh"}));
    EXPECT_EQ(messages.texts.size(), 1u);
  }
  messages.texts.clear();
  {  // the request file cannot be written: nothing is started
    test::TempDir dir;
    StubPrograms stubs;
    RecordingHost host;
    test::WriteFile(dir / "file", "");
    DriveRequester requester(host, 6, stubs.dir.path(), dir / "file/pltcd.cfg");
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/a.iso"}), RequestResult::kFailed);
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(messages.texts, std::vector<std::string>{kRequestWriteFailedText});
  }
  messages.texts.clear();
  {  // the request file is read line by line: a path with a line break would name another file
    test::TempDir dir;
    StubPrograms stubs;
    RecordingHost host;
    DriveRequester requester(host, 6, stubs.dir.path(), dir / "pltcd.cfg");
    for (std::string path : {"/images/a\n.iso", "/images/a\r.iso"}) {
      EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, path}), RequestResult::kFailed);
      EXPECT_FALSE(fs::Exists(dir / "pltcd.cfg"));
    }
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(messages.texts, (std::vector<std::string>{kRequestWriteFailedText, kRequestWriteFailedText}));
  }
  messages.texts.clear();
  {  // a path longer than its field is refused, not cut
    SharedBlock block;
    StubPrograms stubs;
    RecordingHost host;
    DriveRequester requester(host, 5, stubs.dir.path(), "");
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/" + std::string(262, 'p')}), RequestResult::kFailed);
    EXPECT_EQ(messages.texts, std::vector<std::string>{kMountPathTooLongText});
    EXPECT_EQ(test::ReadFile("/dev/shm/PlatterDrv"), std::string(kMountRequestSize, 'x'));
    messages.texts.clear();
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/" + std::string(261, 'p')}), RequestResult::kSent);
  }
}

TEST(DriveRequests, WithoutTheComponentNothingHappensQuietly) {
  CapturedMessages messages;
  StubPrograms stubs;
  RecordingHost host;
  DriveRequester requester(host, 5, stubs.dir.path(), "");
  {
    SharedBlock small(100);  // a block too small for a request is not the component's
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/a.iso"}), RequestResult::kNoComponent);
    ::shm_unlink(kDriveSharedMemory);
    EXPECT_EQ(requester.Send({DriveCommand::kMount, 1, 7, "/a.iso"}), RequestResult::kNoComponent);
    // Platter never makes the block itself.
    EXPECT_LT(::shm_open(kDriveSharedMemory, O_RDONLY, 0), 0);
  }
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(messages.texts.empty());
}

TEST(DriveRequests, ChoosingLettersAndNumbers) {
  std::vector<DriveSlot> records = {{"/a.iso"}, {"/b.iso"}, {"/c.iso"}, {"/a.iso.bak"}};
  auto mount = [&](size_t i, int letter, uint32_t number) {
    auto r = ChooseDrive(records, records[i].path, 7);
    ASSERT_EQ(r.status, ChooseResult::kChosen) << records[i].path;
    EXPECT_EQ(r.choice.letterIndex, letter) << records[i].path;
    EXPECT_EQ(r.choice.driveNumber, number) << records[i].path;
    records[i].mounted = true;
    records[i].letterIndex = r.choice.letterIndex;
    records[i].driveNumber = r.choice.driveNumber;
  };
  mount(0, 7, 1);  // A on H:, 1
  mount(1, 8, 2);  // B on I:, 2
  EXPECT_EQ(ChooseDrive(records, "/a.iso", 7).status, ChooseResult::kAlreadyMounted);
  records[0].mounted = false;  // eject A
  mount(3, 7, 1);  // another image whose path starts with A's takes the free H:, 1 (exact paths)
  records[3].mounted = false;
  mount(0, 7, 1);  // A again: its old drive
  mount(2, 9, 3);  // C: never I: or 2, which B holds
  records[1].mounted = records[2].mounted = false;
  mount(2, 9, 3);  // C again keeps J:, 3 though I: is free now
}

TEST(DriveRequests, ManyMountsAndEjectsNeverRunPastZ) {
  std::vector<DriveSlot> records;
  for (int i = 0; i < 30; ++i) records.push_back({"/img" + std::to_string(i) + ".iso"});
  // 30 mounts and ejects in turn stay on the first letter.
  for (auto& s : records) {
    auto r = ChooseDrive(records, s.path, 7);
    ASSERT_EQ(r.status, ChooseResult::kChosen);
    EXPECT_LE(r.choice.letterIndex, kLastLetterIndex);
    s.driveNumber = r.choice.driveNumber;
    s.letterIndex = r.choice.letterIndex;
  }
  // Mounted together, the letters H: to Z: run out on the 20th.
  for (size_t i = 0; i < records.size(); ++i) {
    auto r = ChooseDrive(records, records[i].path, 7);
    if (i < 19) {
      ASSERT_EQ(r.status, ChooseResult::kChosen) << i;
      records[i] = {records[i].path, true, r.choice.driveNumber, r.choice.letterIndex};
    } else {
      EXPECT_EQ(r.status, ChooseResult::kNoLetter) << i;
    }
  }
  EXPECT_EQ(records[18].letterIndex, kLastLetterIndex);
}
