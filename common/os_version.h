// The Windows version code the suite's branches test (6 means "Vista or later").
#pragma once

namespace kestrel {

// 1 Win95, 2 Win98, 3 WinMe, 4 Win2000, 5 XP, 6 Vista or later, 0 for anything else.
int OsVersionCodeFor(int platformId, int major, int minor);

// 6 on Linux, so every "Vista or later" branch applies; $KESTREL_OS_VERSION_CODE overrides it.
int GetOsVersionCode();
// The same code with no override: for programs whose shipped build takes no test switches.
int SystemOsVersionCode();

}  // namespace kestrel
