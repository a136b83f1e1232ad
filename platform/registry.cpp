/*
 * Keeps a registry-like store of keys and typed values in one text file per root. Nothing is
 * cached: a read parses the whole file through Load, and a change loads it, edits the keys in
 * memory and rewrites the file through Save. Changes hold StoreLock from before Load until after
 * Save, or two writers could overwrite each other's work. Readers take no lock and rely on Save
 * replacing the file in one step. Lookups compare names through Fold, so ASCII case is ignored
 * while the stored spelling is kept.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/user_folders.h"

namespace kestrel::reg {
namespace {

enum class Kind { String, Dword, Binary };
// Only the payload field that matches `kind` has a meaning; the others keep their defaults.
struct Value {
  std::string name;
  Kind kind = Kind::String;
  std::string text;
  uint32_t dword = 0;
  std::vector<uint8_t> bytes;
};
// Keys form a flat list with full paths. A parent such as "A" need not have an entry of its own
// when "A\B" exists.
struct Key {
  std::string path;
  std::vector<Value> values;
};
using Hive = std::vector<Key>;

// Changes only A to Z, so other bytes, UTF-8 included, stay as they are and the length is kept.
// SubkeyNames depends on that equal length.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Gives each key one spelling: "/Software//Foo/" becomes "Software\Foo". Leading and repeated
// separators are dropped in the loop, a trailing one after it.
std::string NormalizeKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// Empty when there is no store folder: nothing is then read or written.
std::string HivePath(Root root) {
  std::string folder = StoreFolder();
  if (folder.empty()) return "";
  switch (root) {
    case Root::CurrentUser: return folder + "/HKCU.reg";
    case Root::LocalMachine: return folder + "/HKLM.reg";
    case Root::ClassesRoot: break;
  }
  return folder + "/HKCR.reg";
}

// Keeps each entry on one line and its name free of quotes, which Load depends on. The text a"b is
// stored as a\x22b, and the backslashes in key paths become \x5c.
std::string Escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\' || c == '"' || c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A full escape takes four characters, so the last one, at i + 3, must still lie inside the
    // text. Shorter leftovers are copied as they stand.
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
      out += char(std::strtol(std::string(s.substr(i + 2, 2)).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads two digits per byte, so "0aff" gives 10 and 255. A single digit left at the end is
// ignored.
std::vector<uint8_t> Unhex(std::string_view s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(uint8_t(std::strtol(std::string(s.substr(i, 2)).c_str(), nullptr, 16)));
  return out;
}

// Text layout: "[key]" lines, then "\"name\"=kind:payload" lines.
Hive Load(Root root) {
  Hive hive;
  std::string path = HivePath(root);
  if (path.empty()) return hive;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file counts as an empty hive, which is how the first write to a root begins.
  if (!f) return hive;
  std::string content;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  std::fclose(f);
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      hive.push_back({Unescape(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    // Values belong to the key line above them, so any that come before the first key are skipped.
    // Skipped lines are not remembered, and the next Save drops them from the file.
    if (hive.empty() || line.size() < 4 || line[0] != '"') continue;
    // Quotes inside a name are escaped, so the first quote followed by "=" ends it. The search
    // starts after the opening quote, which also allows an empty name.
    size_t close = line.find("\"=", 1);
    if (close == std::string::npos) continue;
    Value v;
    v.name = Unescape(line.substr(1, close - 1));
    std::string rest = line.substr(close + 2);
    if (rest.rfind("sz:", 0) == 0) {
      v.kind = Kind::String;
      v.text = Unescape(rest.substr(3));
    } else if (rest.rfind("dword:", 0) == 0) {
      v.kind = Kind::Dword;
      v.dword = uint32_t(std::strtoul(rest.c_str() + 6, nullptr, 16));
    } else if (rest.rfind("hex:", 0) == 0) {
      v.kind = Kind::Binary;
      v.bytes = Unhex(rest.substr(4));
    } else {
      continue;
    }
    hive.back().values.push_back(std::move(v));
  }
  return hive;
}

bool Save(Root root, const Hive& hive) {
  std::string text;
  for (const Key& k : hive) {
    text += "[" + Escape(k.path) + "]\n";
    for (const Value& v : k.values) {
      text += "\"" + Escape(v.name) + "\"=";
      switch (v.kind) {
        case Kind::String: text += "sz:" + Escape(v.text); break;
        case Kind::Dword: {
          char buf[16];
          std::snprintf(buf, sizeof buf, "%08x", v.dword);
          text += "dword:";
          text += buf;
          break;
        }
        case Kind::Binary: text += "hex:" + Hex(v.bytes); break;
      }
      text += "\n";
    }
  }
  // Write beside the hive and rename, so a reader sees the old or the new file, never half.
  std::string path = HivePath(root);
  if (path.empty()) return false;
  std::string tmp = path + ".XXXXXX";
  // mkstemp replaces the X's in `tmp` with the name it really created, and the rename and unlink
  // below use that. The file lies in the hive's own folder because a rename is atomic only within
  // one file system.
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  // A short write counts as a failure, so a truncated text never replaces the hive.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  // The call stands before `&& ok` so that it runs even after an earlier failure; the same holds
  // for close. Syncing before the rename keeps a crash from leaving the new name on unwritten
  // data.
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Serialises read-modify-write cycles between threads and processes.
class StoreLock {
 public:
  // One lock file serves all roots. It is separate from the hives because Save puts a new file in
  // their place, and a lock on the old one would no longer keep others out. The lock is not
  // recursive: code that holds it and calls Put would wait for itself forever.
  StoreLock() {
    std::string folder = StoreFolder();
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Never through a link: one planted there would have us create or lock another file.
    fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~StoreLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }

 private:
  int fd_ = -1;
};

// The pointer leads into `hive` and is valid only until a key is added or removed.
Key* FindKey(Hive& hive, std::string_view key) {
  std::string want = Fold(NormalizeKey(key));
  for (Key& k : hive)
    if (Fold(k.path) == want) return &k;
  return nullptr;
}

// The result points into `holder`, which the caller supplies so that the loaded data outlives this
// call.
const Value* FindValue(Root root, std::string_view key, std::string_view name, Hive& holder) {
  holder = Load(root);
  Key* k = FindKey(holder, key);
  if (!k) return nullptr;
  std::string want = Fold(name);
  for (const Value& v : k->values)
    if (Fold(v.name) == want) return &v;
  return nullptr;
}

Key& FindOrAddKey(Hive& hive, std::string_view key) {
  if (Key* k = FindKey(hive, key)) return *k;
  hive.push_back({NormalizeKey(key), {}});
  return hive.back();
}

// Replaces the whole value, so its kind and the spelling of its name may change while its place in
// the list stays.
void PutInto(Key& k, Value value) {
  std::string want = Fold(value.name);
  auto it = std::find_if(k.values.begin(), k.values.end(), [&](const Value& v) { return Fold(v.name) == want; });
  if (it != k.values.end())
    *it = std::move(value);
  else
    k.values.push_back(std::move(value));
}

bool Put(Root root, std::string_view key, Value value) {
  // Declared first so that it is destroyed last, after Save has finished.
  StoreLock lock;
  Hive hive = Load(root);
  PutInto(FindOrAddKey(hive, key), std::move(value));
  return Save(root, hive);
}

}  // namespace

std::string StoreFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("KESTREL_REGISTRY_DIR"); dir && *dir) return dir;
  std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
  return config.empty() ? std::string() : config + "/kestrel/registry";
}

// A value of another kind reads as absent and is not converted: a string "7" is not found by
// GetDword. The result is a copy, since `h` ends with the call.
std::optional<std::string> GetString(Root root, std::string_view key, std::string_view name) {
  Hive h;
  const Value* v = FindValue(root, key, name, h);
  if (!v || v->kind != Kind::String) return std::nullopt;
  return v->text;
}

std::optional<uint32_t> GetDword(Root root, std::string_view key, std::string_view name) {
  Hive h;
  const Value* v = FindValue(root, key, name, h);
  if (!v || v->kind != Kind::Dword) return std::nullopt;
  return v->dword;
}

std::optional<std::vector<uint8_t>> GetBinary(Root root, std::string_view key, std::string_view name) {
  Hive h;
  const Value* v = FindValue(root, key, name, h);
  if (!v || v->kind != Kind::Binary) return std::nullopt;
  return v->bytes;
}

bool SetString(Root root, std::string_view key, std::string_view name, std::string_view value) {
  Value v;
  v.name = std::string(name);
  v.kind = Kind::String;
  v.text = std::string(value);
  return Put(root, key, std::move(v));
}

bool SetDword(Root root, std::string_view key, std::string_view name, uint32_t value) {
  Value v;
  v.name = std::string(name);
  v.kind = Kind::Dword;
  v.dword = value;
  return Put(root, key, std::move(v));
}

bool SetBinary(Root root, std::string_view key, std::string_view name, const std::vector<uint8_t>& value) {
  Value v;
  v.name = std::string(name);
  v.kind = Kind::Binary;
  v.bytes = value;
  return Put(root, key, std::move(v));
}

// Loads and saves once for the whole batch, so readers see either all of the writes or none. A
// later write to the same name wins.
bool SetStrings(Root root, const std::vector<StringWrite>& writes) {
  StoreLock lock;
  Hive hive = Load(root);
  for (const StringWrite& w : writes) {
    // This reference is good only for the current round, as adding the next key may move the
    // vector's contents.
    Key& k = FindOrAddKey(hive, w.key);
    if (w.keyOnly) continue;
    Value v;
    v.name = w.name;
    v.kind = Kind::String;
    v.text = w.value;
    PutInto(k, std::move(v));
  }
  return Save(root, hive);
}

// Returns false when there was nothing to delete as well as when saving failed. The key stays even
// if this was its last value.
bool DeleteValue(Root root, std::string_view key, std::string_view name) {
  StoreLock lock;
  Hive hive = Load(root);
  Key* k = FindKey(hive, key);
  if (!k) return false;
  std::string want = Fold(name);
  auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return Fold(v.name) == want; });
  if (it == k->values.end()) return false;
  k->values.erase(it);
  return Save(root, hive);
}

bool DeleteKey(Root root, std::string_view key) {
  StoreLock lock;
  Hive hive = Load(root);
  std::string want = Fold(NormalizeKey(key));
  size_t before = hive.size();
  std::erase_if(hive, [&](const Key& k) {
    std::string p = Fold(k.path);
    // The added backslash limits the match to real subkeys: deleting "Software\App" takes
    // "Software\App\Window" along but leaves "Software\Apple".
    return p == want || p.rfind(want + "\\", 0) == 0;
  });
  if (hive.size() == before) return false;
  return Save(root, hive);
}

bool CreateKey(Root root, std::string_view key) {
  StoreLock lock;
  Hive hive = Load(root);
  // An existing key is a success and leaves the file untouched.
  if (FindKey(hive, key)) return true;
  hive.push_back({NormalizeKey(key), {}});
  return Save(root, hive);
}

bool KeyExists(Root root, std::string_view key) {
  Hive hive = Load(root);
  if (FindKey(hive, key)) return true;
  // A key also exists when something lies below it: after a write to "A\B\C" alone, "A\B" is found
  // here and not by FindKey.
  std::string prefix = Fold(NormalizeKey(key)) + "\\";
  for (const Key& k : hive)
    if (Fold(k.path).rfind(prefix, 0) == 0) return true;
  return false;
}

// Lists direct children only, each once, in the spelling met first. With "A\B", "A\b\C" and "A\D"
// stored, asking for "A" gives B and D. An empty key lists the top level.
std::vector<std::string> SubkeyNames(Root root, std::string_view key) {
  Hive hive = Load(root);
  std::string base = NormalizeKey(key);
  std::string prefix = base.empty() ? std::string() : Fold(base) + "\\";
  std::vector<std::string> names;
  std::vector<std::string> folded;
  for (const Key& k : hive) {
    // The prefix is folded but has the same length as the stored spelling, so its size can be used
    // to cut the original path.
    if (Fold(k.path).rfind(prefix, 0) != 0 || k.path.size() <= prefix.size()) continue;
    std::string rest = k.path.substr(prefix.size());
    std::string name = rest.substr(0, rest.find('\\'));
    if (std::find(folded.begin(), folded.end(), Fold(name)) != folded.end()) continue;
    folded.push_back(Fold(name));
    names.push_back(name);
  }
  return names;
}

// Names come in stored order; an unknown key gives the same empty list as a key without values.
std::vector<std::string> ValueNames(Root root, std::string_view key) {
  Hive hive = Load(root);
  std::vector<std::string> names;
  if (Key* k = FindKey(hive, key))
    for (const Value& v : k->values) names.push_back(v.name);
  return names;
}

// The profile calls are plain binary values under a fixed per-user path, so the other functions
// here can reach them too.
std::optional<std::vector<uint8_t>> GetProfileBinary(std::string_view app, std::string_view section, std::string_view entry) {
  return GetBinary(Root::CurrentUser, "Software\\Kestrel\\" + std::string(app) + "\\" + std::string(section), entry);
}

bool WriteProfileBinary(std::string_view app, std::string_view section, std::string_view entry, const std::vector<uint8_t>& value) {
  return SetBinary(Root::CurrentUser, "Software\\Kestrel\\" + std::string(app) + "\\" + std::string(section), entry, value);
}

}  // namespace kestrel::reg
