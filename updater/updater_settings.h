// Where updates come from (the store, never a built-in host) and who may run the updater.
#pragma once
#include <string>

#include "platform/net/url_download.h"

namespace kestrel::updater {

// Store key HKLM\SOFTWARE\Kestrel\Update: "Server" (the address in front of the server folders,
// e.g. "https://updates.example.org"), "CaFile" (PEM certificate authorities to trust instead of
// the system's) and "AllowLoopbackHttp" (1 lets tests use plain http to 127.0.0.1).
inline constexpr const char* kUpdateKey = "SOFTWARE\\Kestrel\\Update";

struct ServerSettings {
  std::string server;  // without a trailing '/'; empty when not set
  net::DownloadOptions options;
};
ServerSettings LoadServerSettings();

// The user id the root check looks at: $KESTREL_UPDATER_UID when set (tests run as root and
// check both answers), else the effective user id.
unsigned EffectiveUserId();

}  // namespace kestrel::updater
