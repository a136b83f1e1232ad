// Windows time records and the conversions between them, Unix time and DOS time.
#pragma once
#include <cstdint>
#include <optional>

// Broken-down time, as the design keeps entry times.
struct SYSTEMTIME {
  uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
  uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

// 100-ns ticks since 1601-01-01 UTC.
using FILETIME = uint64_t;

namespace kestrel::wintime {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

FILETIME UnixToFileTime(int64_t unixSeconds);
int64_t FileTimeToUnix(FILETIME ft);

// UTC broken-down time <-> FILETIME (no time zone involved).
SYSTEMTIME FileTimeToSystemTime(FILETIME ft);
std::optional<FILETIME> SystemTimeToFileTime(const SYSTEMTIME& st);

// Unix seconds <-> local broken-down time, in the process's time zone (TZ).
SYSTEMTIME UnixToLocalSystemTime(int64_t unixSeconds);
// Called by a program's main before any thread starts: with TZ unset, the C library reads the
// zone file again on every local-time conversion (the zip library converts every entry); naming
// the system's zone file in TZ lets it read the file once.
void PinSystemZone();
int64_t LocalSystemTimeToUnix(const SYSTEMTIME& local);
SYSTEMTIME UnixToUtcSystemTime(int64_t unixSeconds);
int64_t UtcSystemTimeToUnix(const SYSTEMTIME& utc);

// A UTC FILETIME shown as local time, and a local time turned into a UTC FILETIME.
SYSTEMTIME FileTimeToLocalSystemTime(FILETIME utc);
FILETIME LocalSystemTimeToFileTime(const SYSTEMTIME& local);

// DOS date and time words: a local time with 2-second resolution.
SYSTEMTIME DosDateTimeToSystemTime(uint16_t dosDate, uint16_t dosTime);
// Packed form: date in the high 16 bits, time in the low 16 bits.
SYSTEMTIME DosDateTimeToSystemTime(uint32_t packed);
uint32_t SystemTimeToDosDateTime(const SYSTEMTIME& st);

}  // namespace kestrel::wintime
