// A small file-backed stand-in for the Windows registry and the MFC profile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::reg {

// ClassesRoot is HKEY_CLASSES_ROOT, kept apart like the other two roots.
enum class Root { CurrentUser, LocalMachine, ClassesRoot };

// Key paths keep their Windows names and backslashes, e.g. "Software\\Kestrel\\LastState\\Extract".
// Key and value names compare without regard to ASCII case, as on Windows.
std::optional<std::string> GetString(Root root, std::string_view key, std::string_view name);
std::optional<uint32_t> GetDword(Root root, std::string_view key, std::string_view name);
std::optional<std::vector<uint8_t>> GetBinary(Root root, std::string_view key, std::string_view name);

bool SetString(Root root, std::string_view key, std::string_view name, std::string_view value);
bool SetDword(Root root, std::string_view key, std::string_view name, uint32_t value);
bool SetBinary(Root root, std::string_view key, std::string_view name, const std::vector<uint8_t>& value);

// Many string values in one update of the store, in order ("" names the unnamed value; a
// `keyOnly` entry only makes its key).
struct StringWrite {
  std::string key, name, value;
  bool keyOnly = false;
};
bool SetStrings(Root root, const std::vector<StringWrite>& writes);

bool DeleteValue(Root root, std::string_view key, std::string_view name);
// Deletes the key with its values and every subkey.
bool DeleteKey(Root root, std::string_view key);
// Creates the key without values (nothing happens when it exists).
bool CreateKey(Root root, std::string_view key);
// True when the key was written itself or lies above a written key.
bool KeyExists(Root root, std::string_view key);
std::vector<std::string> ValueNames(Root root, std::string_view key);
// Names of the key's direct subkeys, in the order they were first written.
std::vector<std::string> SubkeyNames(Root root, std::string_view key);

// Where the store lives: $KESTREL_REGISTRY_DIR, else $XDG_CONFIG_HOME/kestrel/registry (see
// XdgFolder); empty when there is no home folder, and then nothing is read or written.
std::string StoreFolder();

// The MFC profile: sections under HKCU\Software\Kestrel\<app>.
std::optional<std::vector<uint8_t>> GetProfileBinary(std::string_view app, std::string_view section, std::string_view entry);
bool WriteProfileBinary(std::string_view app, std::string_view section, std::string_view entry, const std::vector<uint8_t>& value);

}  // namespace kestrel::reg
