#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/strings.h"
#include "isotool/ui/left_view.h"
#include "isotool/core/platter_files.h"
#include "tests/isotool/platter_fixture.h"

using namespace kestrel;
using namespace kestrel::platter;

namespace {

using Lines = std::vector<std::string>;

// Drive programs that only say they ran, and a host that does not wait the second.
struct FakeDriveComponent : IDriveHost {
  test::TempDir dir;
  std::vector<std::string> events;
  FakeDriveComponent() {
    for (const char* name : {"pltist", "pltrsh"}) {
      test::WriteFile(dir / name, "#!/bin/sh\nexit 0\n");
      ::chmod((dir / name).c_str(), 0755);
    }
  }
  bool StartProgram(const std::vector<std::string>& argv, std::string* error) override {
    events.push_back(BaseName(argv[0]));
    return IDriveHost::StartProgram(argv, error);
  }
  void Sleep(int ms) override { events.push_back("sleep " + std::to_string(ms)); }
  void Attach(CMainFrame& frame) {
    frame.m_sendDriveRequest = [this](const MountRequest& r) {
      DriveRequester requester(*this, 6, dir.path(), StateFile(kRequestFileName));
      return requester.Send(r);
    };
  }
  std::string Request() { return test::ReadFile(StateFile(kRequestFileName)); }
};

struct DriveWindow {
  test::ScopedEnv table;
  test::PlatterWindow w;
  FakeDriveComponent component;
  DriveWindow(const std::string& disc, bool keepLibrary)
      : table("KESTREL_DRIVE_TABLE", "A:\tremovable\t/media/a\nC:\tfixed\t/\nD:\tcdrom\t" + disc + "\tTest DVD\n"),
        w(keepLibrary) {
    component.Attach(w.frame);
  }
  CLeftView* Tree() { return w.frame.LeftView(); }
  void SelectGroup(int g) { Tree()->setCurrentItem(Tree()->topLevelItem(g)); }
  void SelectDrive(int g) { Tree()->setCurrentItem(Tree()->topLevelItem(g)->child(0)); }
};

}  // namespace

TEST(DriveTree, MountEjectRestartAndMountAgain) {
  test::TempDir dir;
  std::string disc = test::MakeImage(dir, "disc-in-drive.iso", "INDRIVE");
  std::string a = test::MakeImage(dir, "a.iso", "DISC1");
  std::string b = test::MakeImage(dir, "b.iso", "DISC2");
  std::remove(StateFile(kRequestFileName).c_str());
  {
    DriveWindow d(disc, false);
    ASSERT_TRUE(d.w.Started());
    EXPECT_EQ(d.Tree()->Outline(), (Lines{"Virtual Drive/H:(비어있음)#0", "CD / DVD Driver/Test DVD (D:) INDRIVE#0"}));
    d.w.frame.OnEjectImage();  // nothing mounted, nothing selected: nothing happens
    EXPECT_TRUE(d.component.events.empty());

    d.w.doc.AddImage(a);
    d.w.doc.AddImage(b);
    d.w.Select({0});
    d.w.frame.OnMountImage();
    EXPECT_EQ(d.component.Request(), "0\r\n1\r\n72\r\n" + a + "\r\n");
    EXPECT_EQ(d.component.events, (Lines{"pltist", "sleep 1000", "pltrsh"}));
    EXPECT_EQ(d.Tree()->Outline(), (Lines{"Virtual Drive/DISC1 (H:)#1", "Virtual Drive/I:(비어있음)#0",
                                          "CD / DVD Driver/Test DVD (D:) INDRIVE#0"}));
    EXPECT_EQ(d.w.Column(CPlatterView::kUse), (Lines{"사용", "사용 안함"}));
    // The same image again: nothing is requested.
    d.component.events.clear();
    d.w.frame.OnMountImage();
    EXPECT_TRUE(d.component.events.empty());
    EXPECT_EQ(d.w.doc.m_arrRealDriveLetters.size(), 0u);
    d.w.doc.CollectRealDriveLetters();
    EXPECT_EQ(d.w.doc.m_arrRealDriveLetters, Lines{"D:"});
  }
  {  // restart: the mounted image in its start-up form, then the next empty drive, then D:
    DriveWindow d(disc, true);
    ASSERT_TRUE(d.w.Started());
    EXPECT_EQ(d.Tree()->Outline(), (Lines{"Virtual Drive/H:(DISC1)#1", "Virtual Drive/I:(비어있음)#0",
                                          "CD / DVD Driver/Test DVD (D:) INDRIVE#0"}));
    // Ejecting a real drive or an empty virtual drive does nothing.
    for (int g : {1, 2}) {
      d.SelectDrive(g);
      d.w.frame.OnEjectImage();
    }
    EXPECT_TRUE(d.component.events.empty());
    d.SelectGroup(0);  // the group stands for its drive
    d.w.frame.OnEjectImage();
    EXPECT_EQ(d.component.Request(), "1\r\n1\r\n72\r\n");
    EXPECT_EQ(d.Tree()->Outline()[0], "Virtual Drive/H:(비어있음)#0");
    EXPECT_EQ(d.w.Column(CPlatterView::kUse), (Lines{"사용 안함", "사용 안함"}));

    // B takes the lowest free drive, H: and 1; A then gets I: and 2, not a drive B holds.
    d.w.Select({1});
    d.w.frame.OnMountImage();
    EXPECT_EQ(d.component.Request(), "0\r\n1\r\n72\r\n" + b + "\r\n");
    d.w.Select({0});
    d.w.frame.OnMountImage();
    EXPECT_EQ(d.component.Request(), "0\r\n2\r\n73\r\n" + a + "\r\n");
    EXPECT_EQ(d.Tree()->Outline(), (Lines{"Virtual Drive/DISC2 (H:)#1", "Virtual Drive/DISC1 (I:)#1",
                                          "Virtual Drive/J:(비어있음)#0", "CD / DVD Driver/Test DVD (D:) INDRIVE#0"}));
    // Eject B, mount A's neighbour... A ejected and mounted again gets its own drive back.
    d.SelectDrive(1);
    d.w.frame.OnEjectImage();
    EXPECT_EQ(d.component.Request(), "1\r\n2\r\n73\r\n");
    d.w.frame.OnMountImage();
    EXPECT_EQ(d.component.Request(), "0\r\n2\r\n73\r\n" + a + "\r\n");
  }
}

TEST(DriveTree, FailedRequestsMarkNothing) {
  test::TempDir dir;
  std::string a = test::MakeImage(dir, "a.iso", "DISC1");
  DriveWindow d(dir / "no-disc", false);
  ASSERT_TRUE(d.w.Started());
  d.w.doc.AddImage(a);
  d.w.Select({0});
  test::RecordedMessages messages;
  std::remove((d.component.dir / "pltrsh").c_str());  // the drive component is not whole
  d.w.frame.OnMountImage();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "가상 드라이브 프로그램이 설치되어 있지 않습니다.");
  EXPECT_EQ(d.w.Column(CPlatterView::kUse), Lines{"사용 안함"});
  EXPECT_EQ(d.w.doc.m_records[0].mounted, 0u);
  EXPECT_EQ(d.Tree()->Outline()[0], "Virtual Drive/H:(비어있음)#0");
  EXPECT_FALSE(d.w.frame.m_bBusy);
}

TEST(DriveTree, ThirtyMountsAndEjectsAndNoLetterPastZ) {
  test::TempDir dir;
  std::string base = test::MakeImage(dir, "base.iso", "MANY");
  DriveWindow d(dir / "no-disc", false);
  ASSERT_TRUE(d.w.Started());
  for (int i = 0; i < 30; ++i) {
    std::string p = dir / ("i" + std::to_string(i) + ".iso");
    std::filesystem::copy_file(base, p);
    d.w.doc.AddImage(p);
  }
  d.component.Attach(d.w.frame);
  d.w.frame.m_sendDriveRequest = [](const MountRequest&) { return RequestResult::kSent; };
  for (int i = 0; i < 30; ++i) {  // mount and eject in turn
    d.w.Select({i});
    d.w.frame.OnMountImage();
    ASSERT_EQ(d.w.doc.m_records[size_t(i)].letterIndex, 7u) << i;
    d.SelectGroup(0);
    d.w.frame.OnEjectImage();
    ASSERT_EQ(d.w.doc.m_records[size_t(i)].mounted, 0u) << i;
  }
  test::RecordedMessages messages;
  for (int i = 0; i < 30; ++i) {  // all mounted together: H: to Z: are 19 drives
    d.w.Select({i});
    d.w.frame.OnMountImage();
  }
  int mounted = 0;
  for (const auto& r : d.w.doc.m_records) mounted += int(r.mounted);
  EXPECT_EQ(mounted, 19);
  EXPECT_EQ(messages.texts.size(), 11u);
  EXPECT_EQ(messages.texts.front(), kNoDriveLetterText);
  Lines tree = d.Tree()->Outline();
  ASSERT_EQ(tree.size(), 20u);  // H: to Z: hold images, no empty drive past Z:, then the real drive
  EXPECT_EQ(tree[18], "Virtual Drive/MANY (Z:)#1");
  EXPECT_EQ(tree[19], "CD / DVD Driver/Test DVD (D:)#0");
}
