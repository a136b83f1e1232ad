/*
 * FILETIME ticks and calendar fields meet in signed Unix seconds, which two integer day-count
 * routines turn into UTC dates and back without the C library. Local times come from localtime_r;
 * the way back tries the zone's own offset first and leaves doubtful cases to mktime. Whole
 * seconds carry no fraction, so the FILETIME functions take milliseconds from the ticks and add
 * them back at the end. DOS words are packed and unpacked from the fields alone, with no zone
 * applied.
 */
#include "common/wintime.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kestrel::wintime {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day last and lets one formula give the days
  // before a month. 1970-01-01 becomes year 1969: era 4, year 369 of it, day 306, and 584388 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term keeps day 146096, the leap day
  // that ends an era, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Plain division rounds toward zero; this rounds down, so second -1 falls on day -1 at 23:59:59
// and not on day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

SYSTEMTIME FromTm(const std::tm& tm, uint16_t ms = 0) {
  SYSTEMTIME st;
  st.wYear = uint16_t(tm.tm_year + 1900);
  st.wMonth = uint16_t(tm.tm_mon + 1);
  st.wDay = uint16_t(tm.tm_mday);
  st.wDayOfWeek = uint16_t(tm.tm_wday);
  st.wHour = uint16_t(tm.tm_hour);
  st.wMinute = uint16_t(tm.tm_min);
  st.wSecond = uint16_t(tm.tm_sec);
  st.wMilliseconds = ms;
  return st;
}

}  // namespace

FILETIME UnixToFileTime(int64_t unixSeconds) {
  return uint64_t(unixSeconds * 10000000LL + int64_t(kUnixEpochAsFileTime));
}

int64_t FileTimeToUnix(FILETIME ft) { return FloorDiv(int64_t(ft) - int64_t(kUnixEpochAsFileTime), 10000000LL); }

SYSTEMTIME UnixToUtcSystemTime(int64_t unixSeconds) {
  int64_t days = FloorDiv(unixSeconds, 86400);
  int64_t secs = unixSeconds - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  SYSTEMTIME st;
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(m);
  st.wDay = uint16_t(d);
  st.wDayOfWeek = uint16_t(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st.wHour = uint16_t(secs / 3600);
  st.wMinute = uint16_t(secs / 60 % 60);
  st.wSecond = uint16_t(secs % 60);
  return st;
}

int64_t UtcSystemTimeToUnix(const SYSTEMTIME& utc) {
  return DaysFromCivil(utc.wYear, utc.wMonth, utc.wDay) * 86400 + utc.wHour * 3600 + utc.wMinute * 60 + utc.wSecond;
}

SYSTEMTIME FileTimeToSystemTime(FILETIME ft) {
  SYSTEMTIME st = UnixToUtcSystemTime(FileTimeToUnix(ft));
  // The epoch constant is a whole number of seconds, so the remainder of the ticks is also the
  // fraction of the Unix second; 10000 ticks make a millisecond.
  st.wMilliseconds = uint16_t((ft % 10000000ull) / 10000ull);
  return st;
}

// Gives no value for fields out of range. A year before 1601 would lie below tick 0, which the
// unsigned FILETIME cannot hold. The day is held against 31 whatever the month, and wDayOfWeek is
// not looked at.
std::optional<FILETIME> SystemTimeToFileTime(const SYSTEMTIME& st) {
  if (st.wYear < 1601 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
    return std::nullopt;
  return UnixToFileTime(UtcSystemTimeToUnix(st)) + uint64_t(st.wMilliseconds) * 10000ull;
}

SYSTEMTIME UnixToLocalSystemTime(int64_t unixSeconds) {
  std::time_t t = std::time_t(unixSeconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return UnixToUtcSystemTime(unixSeconds);
  return FromTm(tm);
}

namespace {

int64_t MkTime(const SYSTEMTIME& local) {
  std::tm tm{};
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm));
}

// The zone's offset from UTC at a time.
bool OffsetAt(int64_t t, long* offset) {
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return false;
  *offset = tm.tm_gmtoff;
  return true;
}

}  // namespace

// mktime reads the zone file again on every call, which a listing of many entries pays per entry.
// Where the zone keeps one offset from two days before the time to two days after it, that offset
// gives the answer; mktime is asked only near a change of offset, where a local time can be
// missing or twice there. The zone is looked at again when TZ changes and once a second, as
// mktime would see a new zone.
int64_t LocalSystemTimeToUnix(const SYSTEMTIME& local) {
  if (local.wMonth < 1 || local.wMonth > 12 || local.wDay < 1 || local.wDay > 31 || local.wHour > 23 ||
      local.wMinute > 59 || local.wSecond > 59)
    return MkTime(local);  // mktime's own carrying of out-of-range fields
  // Kept per thread, so no lock is needed. A thread's first call finds `checked` still at its
  // initial value and runs tzset.
  thread_local std::string seenTz;
  thread_local bool seenTzSet = false;
  thread_local std::chrono::steady_clock::time_point checked;
  const char* tz = std::getenv("TZ");
  auto now = std::chrono::steady_clock::now();
  if ((tz != nullptr) != seenTzSet || (tz && seenTz != tz) || now - checked > std::chrono::seconds(1) ||
      checked == std::chrono::steady_clock::time_point()) {
    tzset();
    seenTzSet = tz != nullptr;
    seenTz = tz ? tz : "";
    checked = now;
  }
  // The fields read as UTC miss the true moment by the zone's offset, well inside the two days
  // probed on either side. Nine hours ahead of UTC, 1970-01-01 09:00 gives 32400 - 32400 = 0.
  int64_t asUtc = UtcSystemTimeToUnix(local);
  long before, after, at;
  // Equal offsets at both ends do not rule out a change and a change back between them, so the
  // answer's own moment is probed as well.
  if (OffsetAt(asUtc - 2 * 86400, &before) && OffsetAt(asUtc + 2 * 86400, &after) && before == after &&
      OffsetAt(asUtc - before, &at) && at == before)
    return asUtc - before;
  return MkTime(local);
}

void PinSystemZone() {
  if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

SYSTEMTIME FileTimeToLocalSystemTime(FILETIME utc) {
  SYSTEMTIME st = UnixToLocalSystemTime(FileTimeToUnix(utc));
  st.wMilliseconds = uint16_t((utc % 10000000ull) / 10000ull);
  return st;
}

FILETIME LocalSystemTimeToFileTime(const SYSTEMTIME& local) {
  return UnixToFileTime(LocalSystemTimeToUnix(local)) + uint64_t(local.wMilliseconds % 1000) * 10000ull;
}

SYSTEMTIME DosDateTimeToSystemTime(uint16_t dosDate, uint16_t dosTime) {
  SYSTEMTIME st;
  // The date word holds 7 bits of year, 4 of month and 5 of day: 0x5A21 gives 1980 + 45 = 2025,
  // month 1, day 1.
  st.wYear = uint16_t(1980 + (dosDate >> 9));
  st.wMonth = uint16_t((dosDate >> 5) & 0x0F);
  st.wDay = uint16_t(dosDate & 0x1F);
  st.wHour = uint16_t(dosTime >> 11);
  st.wMinute = uint16_t((dosTime >> 5) & 0x3F);
  st.wSecond = uint16_t((dosTime & 0x1F) * 2);
  if (st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1) {
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    st.wDayOfWeek = uint16_t(((days % 7) + 7 + 4) % 7);
  }
  return st;
}

SYSTEMTIME DosDateTimeToSystemTime(uint32_t packed) {
  return DosDateTimeToSystemTime(uint16_t(packed >> 16), uint16_t(packed & 0xFFFF));
}

// Seven bits hold the years 1980 to 2107. A year outside is moved to the nearer end while the
// other fields stay, so 1975-06-03 becomes 1980-06-03. Seconds are halved downwards: 59 is stored
// as 29 and reads back as 58.
uint32_t SystemTimeToDosDateTime(const SYSTEMTIME& st) {
  unsigned year = st.wYear < 1980 ? 0 : (st.wYear - 1980 > 127 ? 127 : st.wYear - 1980);
  uint32_t date = (year << 9) | ((st.wMonth & 0x0F) << 5) | (st.wDay & 0x1F);
  uint32_t time = (unsigned(st.wHour & 0x1F) << 11) | ((st.wMinute & 0x3F) << 5) | ((st.wSecond / 2) & 0x1F);
  return (date << 16) | time;
}

}  // namespace kestrel::wintime
