/*
 * Reads the update settings from the local-machine store, with a fallback for each missing value,
 * and reports the effective user id of the process.
 */
#include "updater/updater_settings.h"

#include <unistd.h>

#include "platform/registry.h"

namespace kestrel::updater {

ServerSettings LoadServerSettings() {
  ServerSettings s;
  s.server = reg::GetString(reg::Root::LocalMachine, kUpdateKey, "Server").value_or("");
  while (!s.server.empty() && s.server.back() == '/') s.server.pop_back();
  s.options.caFile = reg::GetString(reg::Root::LocalMachine, kUpdateKey, "CaFile").value_or("");
  // Only exactly 1 turns this on; a missing value or 2 leaves it off.
  s.options.allowLoopbackHttp = reg::GetDword(reg::Root::LocalMachine, kUpdateKey, "AllowLoopbackHttp").value_or(0) == 1;
  auto max = reg::GetDword(reg::Root::LocalMachine, kUpdateKey, "MaxFileBytes");
  // Zero counts as not set.
  s.options.maxBytes = max && *max > 0 ? *max : kDefaultMaxFileBytes;
  return s;
}

unsigned EffectiveUserId() { return unsigned(::geteuid()); }

}  // namespace kestrel::updater
