// The extension's identity in the store: its class and type-library identifiers, its names and
// the keys that register it. The installer and the extension's own registration write the same.
#pragma once
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"

namespace kestrel::shell {

extern const com::CLSID CLSID_KestrelContextMenu;
extern const com::GUID LIBID_KESTRELEXTLib;

inline constexpr const char* kHandlerName = "KestrelExt";
inline constexpr const char* kClassDescription = "KestrelContextMenu Class";
inline constexpr const char* kProgId = "KestrelExt.KestrelContextMenu.1";
inline constexpr const char* kVersionIndependentProgId = "KestrelExt.KestrelContextMenu";
inline constexpr const char* kTypeLibDescription = "KestrelExt 1.0 Type Library";
// File names in the install folder's "Kestrel/".
inline constexpr const char* kExtensionLibrary = "libKestrelExt.so";
inline constexpr const char* kStagedExtensionLibrary = "libkestrelEmn.so";
inline constexpr const char* kMenuHost = "kestrel-menu";
inline constexpr const char* kMenuIcon = "kestrel.svg";

// One value to write under the root the caller picks.
using KeyValue = reg::StringWrite;

// The handler keys of the three selection types ("*", "Directory", "Drive"), in that order.
std::vector<std::string> HandlerKeys();
// The class's keys: CLSID, ProgID and TypeLib entries, with the library at `libraryPath`.
std::vector<KeyValue> ClassKeys(const std::string& libraryPath, const std::string& helpFolder);
// The full set the installer writes: the "*" handler, the class keys, the other two handlers and
// the type library, in the installer's order; `prefix` goes before every key ("SOFTWARE\CLASSES\").
std::vector<KeyValue> RegistrationKeys(const std::string& libraryPath, const std::string& helpFolder,
                                       const std::string& prefix);
// Writes every entry, in order, in one update of the store.
bool WriteKeys(reg::Root root, const std::vector<KeyValue>& keys);
}  // namespace kestrel::shell
