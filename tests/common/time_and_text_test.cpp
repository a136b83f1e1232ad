/*
 * Checks date texts, conversions between Windows, Unix and DOS times, the choice of a code page
 * from kana in a path, and the Windows version codes. Most tests walk a table of inputs and
 * expected results. The time tests build their inputs with At and, where local time matters, set
 * the process's time zone through TzScope, so a local conversion belongs inside the life of such a
 * scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/date_text.h"
#include "common/kana.h"
#include "common/os_version.h"
#include "common/wintime.h"
#include "tests/support/test_support.h"

using namespace kestrel;

namespace {

// Sets neither the weekday nor the milliseconds; the DOS round trip below counts on the weekday
// being zero here.
SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME st;
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(mo);
  st.wDay = uint16_t(d);
  st.wHour = uint16_t(h);
  st.wMinute = uint16_t(mi);
  st.wSecond = uint16_t(s);
  return st;
}

struct TzScope {
  test::ScopedEnv env;
  // Members are initialised before the body runs, so tzset already sees the new TZ.
  explicit TzScope(const char* tz) : env("TZ", tz) { tzset(); }
  ~TzScope() { tzset(); }
};

}  // namespace

// The afternoon mark starts at 13, not at 12: noon is written as 오전 12, the same as midnight under
// AsTwelve. The style changes hour 0 only in these rows, and no number is padded with zeros.
TEST(DateText, BothHourZeroVariants) {
  struct Case {
    SYSTEMTIME st;
    HourZero style;
    const char* want;
  } cases[] = {
      {At(2024, 3, 9, 0, 5, 9), HourZero::AsTwelve, "2024-3-9 오전 12:5:9"},
      {At(2024, 3, 9, 0, 5, 9), HourZero::AsZero, "2024-3-9 오전 0:5:9"},
      {At(2024, 3, 9, 13, 5, 0), HourZero::AsTwelve, "2024-3-9 오후 1:5:0"},
      {At(2024, 3, 9, 13, 5, 0), HourZero::AsZero, "2024-3-9 오후 1:5:0"},
      {At(1999, 12, 31, 12, 0, 0), HourZero::AsTwelve, "1999-12-31 오전 12:0:0"},
      {At(2000, 1, 1, 23, 59, 59), HourZero::AsZero, "2000-1-1 오후 11:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateText(c.st, c.style), c.want);
}

TEST(WinTime, UnixAndFileTime) {
  // File times count 100-nanosecond steps from 1601, so the Unix epoch is this large number and
  // one second adds 10,000,000.
  EXPECT_EQ(wintime::UnixToFileTime(0), 116444736000000000ull);
  EXPECT_EQ(wintime::UnixToFileTime(1), 116444736010000000ull);
  // Includes a day before the epoch and a time in 2100, which no longer fits a signed 32-bit
  // count.
  for (int64_t t : {int64_t(0), int64_t(1700000000), int64_t(-86400), int64_t(4102444800)})
    EXPECT_EQ(wintime::FileTimeToUnix(wintime::UnixToFileTime(t)), t);
  SYSTEMTIME st = wintime::FileTimeToSystemTime(wintime::UnixToFileTime(951782400));  // 2000-02-29 UTC
  // The third field is the weekday, with Sunday as 0: this leap day was a Tuesday, hence 2, 2, 29.
  EXPECT_EQ(st, (SYSTEMTIME{2000, 2, 2, 29, 0, 0, 0, 0}));
  EXPECT_EQ(*wintime::SystemTimeToFileTime(st), wintime::UnixToFileTime(951782400));
}

TEST(WinTime, LocalRoundTripsUnderFixedZones) {
  for (const char* tz : {"UTC", "Asia/Seoul"}) {
    TzScope scope(tz);
    // None of these moments falls near a clock change in either zone, so each local time stands
    // for one Unix time.
    for (int64_t t : {int64_t(0), int64_t(1700000000), int64_t(1234567890)}) {
      SYSTEMTIME local = wintime::UnixToLocalSystemTime(t);
      EXPECT_EQ(wintime::LocalSystemTimeToUnix(local), t) << tz;
      EXPECT_EQ(wintime::FileTimeToUnix(wintime::LocalSystemTimeToFileTime(wintime::FileTimeToLocalSystemTime(
                    wintime::UnixToFileTime(t)))),
                t);
    }
  }
  TzScope seoul("Asia/Seoul");
  EXPECT_EQ(wintime::UnixToLocalSystemTime(0).wHour, 9);
}

// Local times turn into the seconds mktime gives, across daylight-saving changes and zone changes.
TEST(WinTime, LocalToUnixAgreesWithMktime) {
  auto mk = [](const SYSTEMTIME& st) {
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    // A negative value leaves it to mktime to decide whether daylight-saving time applies.
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
  };
  // Berlin comes again at the end, so offsets kept from another zone would show up as a mismatch.
  for (const char* tz : {"Europe/Berlin", "America/New_York", "Asia/Seoul", "Australia/Lord_Howe", "Europe/Berlin"}) {
    TzScope scope(tz);
    // The days of the changes in 2023 (Lord Howe moves by half an hour), and the months of a year.
    std::vector<SYSTEMTIME> days = {At(2023, 3, 26, 0, 0, 0), At(2023, 10, 29, 0, 0, 0), At(2023, 3, 12, 0, 0, 0),
                                    At(2023, 11, 5, 0, 0, 0), At(2023, 4, 2, 0, 0, 0),   At(2023, 10, 1, 0, 0, 0)};
    for (int mo = 1; mo <= 12; ++mo) days.push_back(At(1999, mo, 15, 0, 0, 0));
    for (SYSTEMTIME day : days)
      for (int h = 0; h < 24; ++h)
        for (int mi : {0, 1, 29, 30, 31, 59}) {
          // The minutes around 30 catch the half-hour change. Some of these local times do not
          // exist, such as 02:30 in Berlin on 26 March, and there too the result has to match
          // mktime's.
          SYSTEMTIME st = day;
          st.wHour = uint16_t(h);
          st.wMinute = uint16_t(mi);
          st.wSecond = uint16_t(mi % 60);
          ASSERT_EQ(wintime::LocalSystemTimeToUnix(st), mk(st)) << tz << " " << h << ":" << mi;
        }
  }
}

TEST(WinTime, DosDateTimeRoundTrip) {
  TzScope scope("Asia/Seoul");
  SYSTEMTIME st = At(2023, 7, 14, 18, 42, 36);
  uint32_t dos = wintime::SystemTimeToDosDateTime(st);
  SYSTEMTIME back = wintime::DosDateTimeToSystemTime(dos);
  // A DOS time stores no weekday, so the field is cleared before the comparison.
  back.wDayOfWeek = 0;
  EXPECT_EQ(back, st);
  // Odd seconds lose their last bit; 1980-01-01 00:00:00 is zero date 0x21.
  EXPECT_EQ(wintime::DosDateTimeToSystemTime(wintime::SystemTimeToDosDateTime(At(2023, 7, 14, 18, 42, 37))).wSecond, 36);
  // The date fills the high 16 bits as years since 1980, month and day: (0 << 9) | (1 << 5) | 1 =
  // 0x21.
  EXPECT_EQ(wintime::SystemTimeToDosDateTime(At(1980, 1, 1, 0, 0, 0)), 0x00210000u);
  // A DOS time is local: it maps to a Unix time through the zone.
  int64_t unix = wintime::LocalSystemTimeToUnix(wintime::DosDateTimeToSystemTime(dos));
  // 18:42 in Seoul is 09:42 UTC.
  EXPECT_EQ(wintime::UnixToUtcSystemTime(unix).wHour, 9);
}

TEST(Kana, RuleOverTable) {
  EXPECT_EQ(KanaCodePageTable().size(), 112u);
  struct Case {
    const char* path;
    int want;
  } cases[] = {
      {"/home/a/b.zip", 949},
      {"/home/카나/b.zip", 949},
      {"/home/\u30AB\u30CA/b.zip", 932},   // カナ
      {"/x/\u3044.zip", 932},              // い
      {"/x/\u3042.zip", 949},              // あ is not in the table
      {"/x/\u30A5.zip", 949},              // ゥ is not in the table
      {"/x/\u30F3/y/z.lzh", 932},          // ン in a folder
  };
  // 949 is also the value passed in, and it comes back for paths without a listed kana; one listed
  // kana in a folder or file name is enough for 932.
  for (const auto& c : cases) EXPECT_EQ(CodePageForArchive(c.path, 949), c.want) << c.path;
}

// Platform 1 is the Windows 95 line and 2 is NT. Both 6.0 and 6.3 give 6, while pairs outside the
// table, such as 5.2 or 10.0, give 0.
TEST(OsVersion, WindowsTable) {
  struct Case {
    int platform, major, minor, want;
  } cases[] = {
      {1, 4, 0, 1}, {1, 4, 10, 2}, {1, 4, 90, 3}, {2, 5, 0, 4}, {2, 5, 1, 5}, {2, 6, 0, 6},
      {2, 6, 3, 6}, {2, 5, 2, 0}, {2, 4, 0, 0}, {2, 10, 0, 0}, {1, 4, 20, 0}, {0, 6, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OsVersionCodeFor(c.platform, c.major, c.minor), c.want);
  {
    test::ScopedEnv env("KESTREL_OS_VERSION_CODE", "");
    EXPECT_EQ(GetOsVersionCode(), 6);
  }
  test::ScopedEnv env("KESTREL_OS_VERSION_CODE", "5");
  EXPECT_EQ(GetOsVersionCode(), 5);
}
