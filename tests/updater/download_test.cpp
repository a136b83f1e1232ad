// The download layer and worker against loopback servers, and the signature check.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "io/stream.h"
#include "platform/net/signature.h"
#include "platform/net/url_download.h"
#include "tests/support/damage.h"
#include "tests/updater/updater_test_util.h"
#include "updater/download_worker.h"

using namespace kestrel;
using namespace kestrel::test;
using namespace kestrel::updater;

namespace {

// Runs downloads and the download worker against a loopback server that can fail, cut short or
// hold back its answers, and checks SHA-256 and Ed25519 results against files made with the
// openssl program. Transfer tests collect the bytes in a StringSink. Worker tests hand
// DownloadWorker a job whose host records the reports and whose control stops or pauses it. Host
// callbacks run while the worker does, so the counters are atomic, and the job's results are read
// only once the worker has returned. The options made here are needed for plain HTTP, which the
// default options refuse even for 127.0.0.1.
net::DownloadOptions LoopbackOptions() {
  net::DownloadOptions o;
  o.allowLoopbackHttp = true;
  return o;
}

// Records what the worker tells its dialog.
struct RecordingHost : IDownloadHost {
  // reports counts only the reports whose progress is above zero, nullReports those that come as a
  // null pointer. The pause test polls reports and done while the worker still runs, hence the
  // atomics.
  std::atomic<int> reports{0}, nullReports{0}, done{0};
  std::atomic<uint64_t> maximum{0};
  std::function<void()> onFirstReport;
  void OnDownloadProgress(const DownloadProgressReport* report) override {
    if (!report) {
      ++nullReports;
      return;
    }
    // A report without a size must not wipe the size an earlier one gave.
    if (report->maximum) maximum = report->maximum;
    // The order of the conditions matters: reports goes up only for progress above zero, and its
    // old value is 0 just once, so the callback fires once per host, after some bytes have
    // arrived.
    if (report->progress > 0 && reports++ == 0 && onFirstReport) onFirstReport();
  }
  void OnDownloadDone() override { ++done; }
};

// Sleeps 10 ms between tries, so the default 20000 allows 2000 sleeps. The last call counts a
// condition that turns true during the final sleep, and it means cond may run again after it first
// held, so it must stay true.
bool WaitFor(const std::function<bool()>& cond, int ms = 20000) {
  for (int i = 0; i < ms / 10 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

}  // namespace

TEST(UrlDownload, OnlyHttpsOrAllowedLoopbackHttp) {
  net::DownloadOptions strict, loopback = LoopbackOptions();
  struct Case {
    const char* url;
    bool strictOk, loopbackOk;
  } cases[] = {
      {"https://updates.example.org/update/", true, true},
      {"http://127.0.0.1:8080/update/", false, true},
      {"http://localhost:8080/update/", false, false},
      {"http://updates.example.org/update/", false, false},
      {"ftp://127.0.0.1/update/", false, false},
      {"file:///etc/passwd", false, false},
      {"not a url", false, false},
  };
  for (const Case& c : cases) {
    // CheckUrl answers with something empty for a URL it accepts and with a reason otherwise, so
    // empty() stands for acceptance.
    EXPECT_EQ(net::CheckUrl(c.url, strict).empty(), c.strictOk) << c.url;
    EXPECT_EQ(net::CheckUrl(c.url, loopback).empty(), c.loopbackOk) << c.url;
  }
  io::StringSink sink;
  auto r = net::DownloadUrl("http://127.0.0.1:1/x", sink, strict);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.httpStatus, 0);  // refused before any connection
}

TEST(UrlDownload, AnswersOtherThanAWhole200AreFailures) {
  TempDir root;
  const std::string body = RandomBytes(300000, 7);
  for (const char* n : {"ok.bin", "short.bin", "nolength.bin", "err.bin"}) WriteFile(root / n, body);
  WriteFile(root / "empty.bin", "");
  // Each switch ties one fault to one file name, so a single server gives good and bad answers for
  // the same 300,000 bytes.
  LoopbackServer server(root.path(), {false, {"--status", "err.bin=500", "--short", "short.bin", "--no-length", "nolength.bin"}});
  struct Case {
    const char* name;
    bool ok;
    long status;
    // Left empty, the text is not compared: for short.bin only the failure and the status are
    // fixed.
    const char* error;
  } cases[] = {
      {"ok.bin", true, 200, ""},
      {"nolength.bin", true, 200, ""},
      {"missing.bin", false, 404, "HTTP 404"},
      {"err.bin", false, 500, "HTTP 500"},
      {"empty.bin", false, 200, "empty response"},
      {"short.bin", false, 200, ""},
  };
  for (const Case& c : cases) {
    io::StringSink sink;
    net::DownloadResult r = net::DownloadUrl(server.Url() + "/" + c.name, sink, LoopbackOptions());
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
    // Status and success are separate results: empty.bin and short.bin both come with 200 and
    // still fail, so a caller has to look at ok.
    EXPECT_EQ(r.httpStatus, c.status) << c.name;
    if (*c.error) {
      EXPECT_EQ(r.error, c.error) << c.name;
    }
    if (c.ok) {
      EXPECT_EQ(sink.bytes, body) << c.name;
    }
    if (c.status >= 400) {
      EXPECT_EQ(sink.bytes, "") << c.name;  // an error page is never the file
    }
  }
  net::DownloadOptions capped = LoopbackOptions();
  // ok.bin came through whole above, so here only the cap, far below its 300,000 bytes, can cause
  // the failure.
  capped.maxBytes = 1000;
  io::StringSink sink;
  EXPECT_FALSE(net::DownloadUrl(server.Url() + "/ok.bin", sink, capped).ok);
}

TEST(UrlDownload, NamesAreEncodedIntoTheUrl) {
  TempDir root;
  // Put into a URL as they are, # would start the fragment, ? the query and % an escape, so the
  // server would be asked for another name.
  const std::vector<std::string> names = {"a b#1?.dat", "100%.txt", "케스트렐.qm", "x&y=z;+.bin"};
  // The content repeats the name, so an answer with the wrong file would show.
  for (const std::string& n : names) WriteFile(root / n, "content of " + n);
  LoopbackServer server(root.path(), {});
  for (const std::string& n : names) {
    io::StringSink sink;
    net::DownloadResult r = net::DownloadUrl(server.Url() + "/" + net::EncodePathSegment(n), sink, LoopbackOptions());
    EXPECT_TRUE(r.ok) << n << ": " << r.error;
    EXPECT_EQ(sink.bytes, "content of " + n);
  }
  // A slash inside a name becomes %2F, so a name stays one path segment and cannot add a folder
  // level.
  EXPECT_EQ(net::EncodePathSegment("a-b_c.d~e/f"), "a-b_c.d~e%2Ff");
}

TEST(UrlDownload, HttpsChecksTheCertificate) {
  TempDir root;
  WriteFile(root / "a.bin", "payload");
  LoopbackServer server(root.path(), {true, {}});
  // The loopback allowance stays off: this server is reached over https, which the default options
  // accept, and only the CA file differs from the refused download below.
  net::DownloadOptions trusted;
  trusted.caFile = TestCrypto::Get().caCert;
  io::StringSink good, bad;
  net::DownloadResult r = net::DownloadUrl(server.Url() + "/a.bin", good, trusted);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(good.bytes, "payload");
  // The system's authorities do not know the test CA.
  r = net::DownloadUrl(server.Url() + "/a.bin", bad, net::DownloadOptions{});
  EXPECT_FALSE(r.ok);
  // The certificate is checked during the TLS handshake, before any HTTP answer, so the sink must
  // still be empty.
  EXPECT_EQ(bad.bytes, "");
}

TEST(UrlDownload, ASilentServerFailsButTimeTheCallerHoldsIsNoStall) {
  TempDir root, work;
  WriteFile(root / "big", RandomBytes(400000, 4));
  const std::string gate = work / "gate";
  // The server sends part of big and holds the rest until the gate file exists. Nobody makes it
  // during the first download, so one second of silence ends that one.
  LoopbackServer server(root.path(), {false, {"--gate", "big=" + gate}});
  net::DownloadOptions options = LoopbackOptions();
  options.stallSeconds = 1;
  io::StringSink stalled;
  net::DownloadResult r = net::DownloadUrl(server.Url() + "/big", stalled, options);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no data for 1 seconds");

  // Held for longer than the stall time (as while the stop question is open), then released.
  io::StringSink held;
  bool first = true;
  r = net::DownloadUrl(server.Url() + "/big", held, options, [&](uint64_t now, uint64_t) {
    // Waiting for now > 0 puts the pause in the middle of the transfer. The 2.5 seconds exceed the
    // stall limit of 1, and the gate opens only afterwards, so no data from the held part could
    // have hidden a stall.
    if (now > 0 && first) {
      first = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      WriteFile(gate, "");
    }
    return true;
  });
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(held.bytes, ReadFile(root / "big"));
}

TEST(DownloadWorker, WritesTheCacheFileAndReportsTheSize) {
  TempDir root, cache;
  const std::string body = RandomBytes(200000, 3);
  WriteFile(root / "kest7z", body);
  LoopbackServer server(root.path(), {});
  RecordingHost host;
  DownloadControl control;
  DownloadJob job;
  job.host = &host;
  job.control = &control;
  job.url = server.Url() + "/kest7z";
  job.cacheTarget = cache / "kest7z";
  job.options = LoopbackOptions();
  std::thread worker([&] { DownloadWorker(job); });
  worker.join();
  EXPECT_EQ(job.cachePath, cache / "kest7z");
  EXPECT_EQ(ReadFile(job.cachePath), body);
  EXPECT_EQ(host.maximum.load(), body.size());
  EXPECT_EQ(host.done.load(), 1);

  // The job is used again with cachePath still set from the first download, so the empty path
  // below shows that a failure clears it.
  job.url = server.Url() + "/nothing";
  job.cacheTarget = cache / "nothing";
  DownloadWorker(job);
  EXPECT_EQ(job.cachePath, "");
  EXPECT_EQ(job.result.httpStatus, 404);
  EXPECT_FALSE(fs::Exists(cache / "nothing"));
  // Done is reported after a failure too, so the host can rely on it to learn that the worker has
  // ended.
  EXPECT_EQ(host.done.load(), 2);
}

TEST(DownloadWorker, AStopDuringTheTransferLeavesNoFileAndStillSaysDone) {
  TempDir root, cache;
  WriteFile(root / "big", RandomBytes(400000, 5));
  const std::string gate = cache / "gate";
  LoopbackServer server(root.path(), {false, {"--gate", "big=" + gate}});
  RecordingHost host;
  DownloadControl control;
  // This runs inside the first progress report, so the stop falls after some bytes have arrived
  // and before the part the gate holds back.
  host.onFirstReport = [&] { control.Abort(); };
  DownloadJob job{&host, &control, server.Url() + "/big", cache / "big", LoopbackOptions(), "x", {}, false, {}, 0};
  std::thread worker([&] { DownloadWorker(job); });
  worker.join();  // the gate never opens: only the stop ends the transfer
  EXPECT_EQ(job.cachePath, "");
  EXPECT_TRUE(job.result.aborted);
  // Besides the aborted flag, a stop reaches the host as a null report. How many come is not
  // fixed, so one is enough.
  EXPECT_GE(host.nullReports.load(), 1);
  EXPECT_EQ(host.done.load(), 1);
  EXPECT_FALSE(fs::Exists(cache / "big"));
}

TEST(DownloadWorker, APauseHoldsTheTransferUntilReleased) {
  TempDir root, cache;
  const std::string body = RandomBytes(400000, 9);
  WriteFile(root / "big", body);
  const std::string gate = cache / "gate";
  LoopbackServer server(root.path(), {false, {"--gate", "big=" + gate}});
  RecordingHost host;
  DownloadControl control;
  host.onFirstReport = [&] { control.SetPaused(true); };
  DownloadJob job{&host, &control, server.Url() + "/big", cache / "big", LoopbackOptions(), "", {}, false, {}, 0};
  std::thread worker([&] { DownloadWorker(job); });
  ASSERT_TRUE(WaitFor([&] { return host.reports.load() > 0; }));
  WriteFile(gate, "");
  // Half a second is ample for a worker that ignores the pause to fetch the rest over loopback and
  // report done.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(host.done.load(), 0);  // the server has sent everything, but the worker waits
  // The release must come before the join, or the test would wait for a worker that is itself
  // waiting.
  control.SetPaused(false);
  worker.join();
  EXPECT_EQ(host.done.load(), 1);
  EXPECT_EQ(ReadFile(job.cachePath), body);
}

TEST(DownloadWorker, PacingFollowsACompleteFileAndAStopEndsItAtOnce) {
  TempDir root, cache;
  const std::string body = RandomBytes(400000, 6);  // 167 steps of 2,383 bytes
  WriteFile(root / "big", body);
  LoopbackServer server(root.path(), {});
  struct PacingHost : RecordingHost {
    // A plain vector is enough, because the worker's thread fills it and the test reads it after
    // the join.
    std::vector<PacingReport> steps;
    std::function<void()> onStep;
    void OnDownloadPacing(const PacingReport& report) override {
      steps.push_back(report);
      if (onStep) onStep();
    }
  };
  DownloadControl control;
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "whole");
    PacingHost host;
    std::vector<int> waits;
    const std::string target = cache / (stop ? "stopped" : "whole");
    // The fields are filled by position: true turns pacing on, and the function after it is
    // job.sleep, which here notes each wait instead of spending it.
    DownloadJob job{&host, &control, server.Url() + "/big", target, LoopbackOptions(), "", {}, true,
                    [&](int ms) { waits.push_back(ms); }, 0};
    if (stop) {
      job.sleep = nullptr;  // the real waits, which a stop cuts short
      host.onStep = [&] {
        // The report is stored before onStep runs, so the stop comes during the third one. A final
        // count of still 3 shows that no further step followed.
        if (host.steps.size() == 3) control.Abort();
      };
    }
    control.Reset();
    std::thread worker([&] { DownloadWorker(job); });
    worker.join();
    // Pacing begins after the whole file has arrived, so even the stopped run has the full size
    // announced, though it keeps no file.
    EXPECT_EQ(job.announced, body.size());
    EXPECT_EQ(host.done.load(), 1);
    if (stop) {
      EXPECT_EQ(host.steps.size(), 3u);
      EXPECT_EQ(job.cachePath, "");
      EXPECT_FALSE(fs::Exists(target));
      continue;
    }
    // One report comes before the first step, so 167 steps give 168 reports with 167 waits of 20
    // ms between them.
    ASSERT_EQ(host.steps.size(), 168u);
    EXPECT_EQ(waits, std::vector<int>(167, 20));
    EXPECT_EQ(host.steps[1].done, 2383);
    // 167 times 2,383 is only 397,961, so the last report has to give the real size, or the
    // progress would end 2,039 bytes short.
    EXPECT_EQ(host.steps.back().done, int64_t(body.size()));
    EXPECT_EQ(host.steps.back().position, 167);
    EXPECT_EQ(ReadFile(job.cachePath), body);
  }
  // A failed download is never paced.
  PacingHost host;
  DownloadJob job{&host, &control, server.Url() + "/missing", cache / "missing", LoopbackOptions(), "", {}, true, {}, 0};
  // The control still carries the stop from the last pass. Without the reset, the stop and not the
  // 404 could explain why no step was reported.
  control.Reset();
  DownloadWorker(job);
  EXPECT_TRUE(host.steps.empty());
}

TEST(Signature, Sha256AgreesWithOpenssl) {
  TempDir dir;
  WriteFile(dir / "f", RandomBytes(100000, 1));
  CommandResult r = test::Run("openssl dgst -sha256 -r " + Quote(dir / "f"));
  ASSERT_EQ(r.exitCode, 0);
  // With -r openssl prints the digest first and the file name after it, so the first 64 characters
  // are the hex digest.
  EXPECT_EQ(net::Sha256HexOfFile(dir / "f").value_or(""), r.out.substr(0, 64));
  EXPECT_EQ(net::Sha256Hex(ReadFile(dir / "f")), r.out.substr(0, 64));
  // A missing file gives no value, not the digest of empty input, which would look like a real
  // hash.
  EXPECT_FALSE(net::Sha256HexOfFile(dir / "missing"));
}

TEST(Signature, OnlyTheRightKeyOverTheExactBytesVerifies) {
  TempDir dir;
  const TestCrypto& c = TestCrypto::Get();
  std::string manifest;
  // i % 6 keeps the letter within a to f, so each row is 64 valid hex digits: file5 gets f and
  // file6 starts again at a.
  for (int i = 0; i < 8; ++i) manifest += std::string(64, char('a' + i % 6)) + "  2008-02-01/file" + std::to_string(i) + "\n";
  WriteFile(dir / "m", manifest);
  // Ed25519 signs the message itself, not a digest made beforehand, so -rawin passes the file as
  // it is.
  ASSERT_EQ(test::Run("openssl pkeyutl -sign -inkey " + Quote(c.signingKey) + " -rawin -in m -out m.sig", dir.path()).exitCode, 0);
  const std::string sig = ReadFile(dir / "m.sig"), key = ReadFile(c.publicKey);
  std::string why;
  EXPECT_TRUE(net::VerifyEd25519(key, manifest, sig, &why)) << why;
  EXPECT_FALSE(net::VerifyEd25519(ReadFile(c.otherPublicKey), manifest, sig));
  EXPECT_FALSE(net::VerifyEd25519(ReadFile(c.caCert), manifest, sig));  // not an Ed25519 public key
  EXPECT_FALSE(net::VerifyEd25519("garbage", manifest, sig));
  for (const DamagedCopy& d : DamagedCopies(manifest)) EXPECT_FALSE(net::VerifyEd25519(key, d.bytes, sig)) << d.label;
  for (const DamagedCopy& d : DamagedCopies(sig)) EXPECT_FALSE(net::VerifyEd25519(key, manifest, d.bytes)) << d.label;
  // A damaged key may still be some valid key; it must only never crash the check.
  for (const DamagedCopy& d : DamagedCopies(key, 16)) net::VerifyEd25519(d.bytes, manifest, sig);
}
