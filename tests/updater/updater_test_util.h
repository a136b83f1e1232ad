// Loopback update servers for the updater tests: a python web server over a folder (http, or
// https with a certificate authority made by openssl at test time), test signing keys made by
// openssl, and an update site with its list, files, hash list and signature.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"
#include "updater/update_list.h"
#include "updater/updater_settings.h"

extern char** environ;

namespace kestrel::test {

// Made once per test process.
struct TestCrypto {
  std::string dir;
  std::string signingKey, publicKey;  // Ed25519 PEM files
  std::string otherPublicKey;         // a second Ed25519 key's public half
  std::string caCert, serverCert, serverKey;

  static const TestCrypto& Get() {
    static TestCrypto crypto = [] {
      static TempDir keep;
      TestCrypto c;
      c.dir = keep.path();
      auto run = [&](const std::string& cmd) { EXPECT_EQ(Run(cmd, c.dir).exitCode, 0) << cmd << "\n" << Run(cmd, c.dir).out; };
      run("openssl genpkey -algorithm ed25519 -out sign.pem && openssl pkey -in sign.pem -pubout -out sign.pub");
      run("openssl genpkey -algorithm ed25519 -out other.pem && openssl pkey -in other.pem -pubout -out other.pub");
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
          "-days 2 -subj '/CN=Kestrel test CA' 2>/dev/null");
      run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
          "-subj '/CN=127.0.0.1' 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf && "
          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
          "-extfile san.cnf 2>/dev/null");
      c.signingKey = c.dir + "/sign.pem";
      c.publicKey = c.dir + "/sign.pub";
      c.otherPublicKey = c.dir + "/other.pub";
      c.caCert = c.dir + "/ca.pem";
      c.serverCert = c.dir + "/server.pem";
      c.serverKey = c.dir + "/server.key";
      return c;
    }();
    return crypto;
  }
};

// A python web server on 127.0.0.1 serving `root`; ends with the object.
class LoopbackServer {
 public:
  struct Options {
    bool https = false;
    std::vector<std::string> extraArgs;  // --gate, --status, --short, --no-length, --announce
  };
  LoopbackServer(const std::string& root, const Options& options) : https_(options.https) {
    log_ = scratch_ / "requests.log";
    WriteFile(log_, "");
    const std::string portFile = scratch_ / "port";
    std::vector<std::string> args = {"python3", SourceDir() + "/tests/updater/loopback_server.py", "--root", root,
                                     "--port-file", portFile, "--log", log_};
    if (https_) {
      const TestCrypto& c = TestCrypto::Get();
      args.insert(args.end(), {"--cert", c.serverCert, "--key", c.serverKey});
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 1000 && pid_ > 0 && !fs::Exists(portFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::Exists(portFile)) port_ = std::stoi(ReadFile(portFile));
    EXPECT_GT(port_, 0) << "the loopback server did not start";
  }
  ~LoopbackServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Url() const { return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  // Request paths in the order they arrived.
  std::vector<std::string> Requests() const { return updater::SplitLines(ReadFile(log_)); }

 private:
  TempDir scratch_;
  std::string log_;
  bool https_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// An update site (the server's folders) and a program folder to update, with the store pointing
// the updater at the site.
class UpdateSite {
 public:
  UpdateSite() {
    fs::CreateFolders(DataFolder());
    fs::CreateFolders(Win9xFolder());
    fs::CreateFolders(ProgramFolder());
    const TestCrypto& c = TestCrypto::Get();
    WriteFile(ProgramFolder() + updater::kPublicKeyName, ReadFile(c.publicKey));
  }
  std::string Root() const { return dir_ / "site"; }
  std::string DataFolder() const { return Root() + updater::kDataUpdateFolder; }
  std::string Win9xFolder() const { return Root() + updater::kWin9xUpdateFolder; }
  // Ends with '/', as the dialog takes it.
  std::string ProgramFolder() const { return dir_ / "prog/"; }
  std::string Installed(const std::string& name) const { return ReadFile(ProgramFolder() + name); }

  void SetList(const std::string& text) { WriteFile(DataFolder() + "update.lst", text); }
  // Puts a file on the server and its hash, under `block`, into the hash list.
  void Publish(const std::string& block, const std::string& name, const std::string& content) {
    const bool win9x = block == updater::kWin9xBlock;
    const std::string path = (win9x ? Win9xFolder() : DataFolder()) + name;
    WriteFile(path, content);
    // openssl's digest, as the publisher would make it.
    CommandResult r = Run("openssl dgst -sha256 -r " + Quote(path));
    EXPECT_EQ(r.exitCode, 0);
    manifest_ += r.out.substr(0, 64) + "  " + updater::ManifestKey(block, name) + "\n";
  }
  // Forgets the hashes published so far (the files stay on the server).
  void ClearManifest() { manifest_.clear(); }
  // Writes the hash list, with the list's own hash as the publisher adds it, and signs it with
  // the test key (or leaves it unsigned).
  void SignManifest(bool sign = true) {
    const std::string m = DataFolder() + updater::kManifestName;
    std::string text = manifest_;
    if (const std::string list = DataFolder() + updater::kListName; fs::Exists(list)) {
      CommandResult r = Run("openssl dgst -sha256 -r " + Quote(list));
      EXPECT_EQ(r.exitCode, 0);
      text += r.out.substr(0, 64) + "  " + updater::kListName + "\n";
    }
    WriteFile(m, text);
    if (!sign) return;
    EXPECT_EQ(Run("openssl pkeyutl -sign -inkey " + Quote(TestCrypto::Get().signingKey) + " -rawin -in " + Quote(m) +
                  " -out " + Quote(DataFolder() + updater::kManifestSignatureName))
                  .exitCode,
              0);
  }
  void Install(const std::string& name, const std::string& content, int mode = 0644) {
    WriteFile(ProgramFolder() + name, content);
    ::chmod((ProgramFolder() + name).c_str(), mode);
  }
  // Points the updater at `server` through the store.
  static void UseServer(const LoopbackServer& server, bool withCa = false) {
    reg::SetString(reg::Root::LocalMachine, updater::kUpdateKey, "Server", server.Url() + "/");
    reg::SetDword(reg::Root::LocalMachine, updater::kUpdateKey, "AllowLoopbackHttp", 1);
    reg::SetString(reg::Root::LocalMachine, updater::kUpdateKey, "CaFile", withCa ? TestCrypto::Get().caCert : "");
  }
  // Files left in the program folder other than the named ones (staging leftovers).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(ProgramFolder()))
      if (e.path().filename().string().rfind(".kestupd-", 0) == 0 || e.path().filename().string().rfind(".kestrel-part", 0) == 0)
        out.push_back(e.path().filename().string());
    return out;
  }

 private:
  TempDir dir_;
  std::string manifest_;
};

}  // namespace kestrel::test
