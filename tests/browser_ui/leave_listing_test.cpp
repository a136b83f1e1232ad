// A listing the user leaves: closing the window or opening another archive stops the reader
// through its progress callback, and nothing it had read is shown.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>

#include "browser/progress_bar.h"
#include "tests/browser_ui/main_window_fixture.h"

using namespace kestrel;
using namespace kestrel::test;
using namespace std::chrono_literals;

namespace {

// A reader that scans for as long as it is let: one member and one progress report every 5 ms,
// until the callback says stop (or a minute has gone, so a fault fails instead of hanging).
class EndlessReader : public formats::ArchiveReader {
 public:
  struct Log {
    std::atomic<bool> started{false}, stopped{false};
  };
  explicit EndlessReader(Log& log) : log_(log) {}
  io::Status Open(const io::RandomAccessInput&, const formats::OpenOptions& options) override {
    log_.started = true;
    for (int i = 0; i < 12000; ++i) {
      formats::Member m;
      m.name = "scanned/" + std::to_string(i) + ".txt";
      members_.push_back(m);
      if (!io::Report(options.progress, 512)) {
        log_.stopped = true;
        return io::Stopped();
      }
      std::this_thread::sleep_for(5ms);
    }
    return io::Ok();
  }
  const std::vector<formats::Member>& Members() const override { return members_; }
  io::Status Extract(size_t, io::ByteSink&, const io::ProgressFn&) override { return io::Unsupported(); }

 private:
  Log& log_;
  std::vector<formats::Member> members_;
};

// The first archive opened lists through an endless reader, later ones as usual.
struct SlowFirstListing {
  EndlessReader::Log log;
  int opens = 0;
  explicit SlowFirstListing(CKestrelDoc& doc) {
    doc.SetReaderSource([this](int) -> std::unique_ptr<formats::ArchiveReader> {
      return opens++ == 0 ? std::make_unique<EndlessReader>(log) : nullptr;
    });
  }
};

}  // namespace

TEST(LeaveListing, ClosingTheWindowEndsTheListingAndLeavesNothingOpen) {
  TempDir dir;
  RecordedMessages messages;
  auto f = std::make_unique<Frame>(QStringList{"kestrel", QString::fromStdString(MakeToolZip(dir, "slow.zip"))});
  SlowFirstListing slow(f->doc);
  ASSERT_TRUE(QTest::qWaitFor([&] { return slow.log.started.load(); }, 5000));
  QTest::qWait(100);
  ASSERT_FALSE(f->doc.IsListingDone());
  QElapsedTimer clock;
  clock.start();
  f->frame.close();
  EXPECT_TRUE(f->doc.IsListingDone());
  EXPECT_TRUE(slow.log.stopped);
  EXPECT_LT(clock.elapsed(), 5000);  // the scan would have gone on for a minute
  EXPECT_TRUE(f->doc.m_entries.empty());
  EXPECT_TRUE(f->doc.GetListItems().empty());
  EXPECT_TRUE(f->doc.m_strArchivePath.empty());
  EXPECT_EQ(f->frame.LeftView()->topLevelItemCount(), 0);
  EXPECT_EQ(f->frame.ListView()->RowCount(), 0);
  EXPECT_TRUE(messages.texts.empty());  // leaving is no failure to report
}

TEST(LeaveListing, OpeningAnotherArchiveEndsTheListingAndShowsTheNewOne) {
  TempDir dir;
  std::string slowZip = MakeToolZip(dir, "slow.zip");
  std::string other = dir / "other.zip";
  fs::CreateFolders(dir / "o/x");
  WriteFile(dir / "o/x/y.txt", "y");
  ASSERT_EQ(test::Run("zip -q -r " + Quote(other) + " x", dir / "o").exitCode, 0);
  RecordedMessages messages;
  Frame f({"kestrel", QString::fromStdString(slowZip)});
  SlowFirstListing slow(f.doc);
  ASSERT_TRUE(QTest::qWaitFor([&] { return slow.log.started.load(); }, 5000));
  QTest::qWait(100);
  f.frame.OpenArchiveFile(other);
  EXPECT_TRUE(slow.log.stopped);
  ASSERT_TRUE(f.WaitListed());
  EXPECT_EQ(f.doc.m_strArchivePath, other);
  ASSERT_EQ(f.frame.LeftView()->topLevelItemCount(), 1);
  EXPECT_EQ(f.frame.LeftView()->topLevelItem(0)->text(0), "other.zip");
  EXPECT_EQ(f.Column(0), std::vector<std::string>{"x"});
  for (const ArchiveEntry& e : f.doc.m_entries) EXPECT_EQ(e.m_szName.find("scanned"), std::string::npos);
  EXPECT_TRUE(messages.texts.empty());
}

// The case users meet: a large tar.bz2 whose listing decodes the whole stream. Closing the
// window shortly after the open ends it long before the decode would have finished.
TEST(LeaveListing, ClosingDuringALargeTarBz2ListingEndsItEarly) {
  TempDir dir;
  WriteFile(dir / "big.bin", RandomBytes(40 << 20, 11));
  ASSERT_EQ(test::Run("tar -cf - big.bin | pbzip2 -1 -p4 > big.tar.bz2", dir.path()).exitCode, 0);
  ::unlink((dir / "big.bin").c_str());
  RecordedMessages messages;
  auto f = std::make_unique<Frame>(QStringList{"kestrel", QString::fromStdString(dir / "big.tar.bz2")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return f->frame.StatusProgress() && f->frame.StatusProgress()->value() > 0; }, 10000));
  f->frame.close();
  EXPECT_TRUE(f->doc.IsListingDone());
  // The bar shows how far the decode got: nowhere near its end.
  EXPECT_LT(f->frame.StatusProgress()->value(), 80);
  EXPECT_TRUE(f->doc.m_entries.empty());
  EXPECT_EQ(f->frame.LeftView()->topLevelItemCount(), 0);
  EXPECT_TRUE(messages.texts.empty());
}
