// Where updates come from (the store, never a built-in host) and who may run the updater.
#pragma once
#include <cstdint>
#include <string>

#include "platform/net/url_download.h"

namespace kestrel::updater {

// Store key HKLM\SOFTWARE\Kestrel\Update: "Server" (the address in front of the server folders,
// e.g. "https://updates.example.org"), "CaFile" (PEM certificate authorities to trust instead of
// the system's), "AllowLoopbackHttp" (1 lets tests use plain http to 127.0.0.1) and
// "MaxFileBytes" (the largest update file taken; kDefaultMaxFileBytes when not set).
inline constexpr const char* kUpdateKey = "SOFTWARE\\Kestrel\\Update";
inline constexpr uint64_t kDefaultMaxFileBytes = uint64_t(256) << 20;

struct ServerSettings {
  std::string server;  // without a trailing '/'; empty when not set
  net::DownloadOptions options;  // maxBytes: the update file limit
};
ServerSettings LoadServerSettings();

// The user id the root check looks at: the effective one, whatever the environment says.
unsigned EffectiveUserId();

}  // namespace kestrel::updater
