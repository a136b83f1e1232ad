// CIsoReader against images made by genisoimage and xorriso, their raw/NRG/LCD wrappings, and
// hand-made images for the cases no tool writes.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "common/wintime.h"
#include "formats/iso_reader.h"
#include "platform/codepage.h"
#include "tests/iso/iso_test_util.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::HandIso;
using test::ListedEntry;

// Every file's bytes as the reader yields them, by entry name ("/" separators).
std::map<std::string, std::string> ReadAll(const std::string& image) {
  io::InputFile input;
  EXPECT_TRUE(input.Open(image));
  CIsoReader r;
  std::map<std::string, std::string> out;
  if (io::Status s = r.Open(input); !s.ok()) {
    ADD_FAILURE() << s.detail();
    return out;
  }
  for (size_t i = 0; i < r.Members().size(); ++i) {
    if (r.Members()[i].isFolder) continue;
    io::StringSink data;
    io::Status s = r.Extract(i, data, {});
    EXPECT_TRUE(s.ok()) << r.Members()[i].name << ": " << s.detail();
    out[r.Members()[i].name] = data.bytes;
  }
  return out;
}

// Non-ASCII characters as isoinfo prints Joliet names without a character set.
std::string MaskNonAscii(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    uint8_t b = uint8_t(c);
    if (b < 0x80) out += c;
    else if ((b & 0xC0) != 0x80) out += '_';
  }
  return out;
}

struct ToolCase {
  const char* tool;
  const char* options;
  const char* isoinfoFlag;
};

// One tool-made image of the source tree per test.
class IsoToolImages : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    test::MakeSourceTree(dir / "src");
    test::MakeIso(GetParam().tool, GetParam().options, dir / "src", iso);
  }
  test::TempDir dir;
  std::string iso = dir / "image.iso";
};

// Joliet images list as isoinfo -J lists them; Rock Ridge images as xorriso extracts them.
TEST_P(IsoToolImages, ListMatchesOracle) {
  auto ours = test::ReaderList(iso);
  if (std::string(GetParam().isoinfoFlag) == "-J") {
    // With Rock Ridge beside Joliet the names are Rock Ridge's, here the same; a folder's size
    // is its directory's length, which differs between the trees.
    std::vector<ListedEntry> masked = ours, joliet = test::IsoinfoList(iso, "-J");
    for (auto& e : masked) e.name = MaskNonAscii(e.name);
    std::sort(masked.begin(), masked.end());
    for (auto* l : {&masked, &joliet})
      for (auto& e : *l)
        if (e.folder) e.size = 0;
    EXPECT_EQ(masked, joliet);
  } else {
    // isoinfo shows the primary tree as stored, deep folders moved away; the oracle for the
    // tree Rock Ridge describes is xorriso's extraction.
    test::OracleExtract(iso, dir / "x");
    // The folder the deep folders were moved into holds nothing once they are in place: not
    // listed, as bsdtar lists none; xorriso extracts it emptied.
    const std::string moved = dir / "x/rr_moved";
    if (std::filesystem::exists(moved) && std::filesystem::is_empty(moved)) std::filesystem::remove(moved);
    std::vector<ListedEntry> sized = ours;
    for (auto& e : sized)
      if (e.folder) e.size = 0;
    EXPECT_EQ(sized, test::TreeList(dir / "x"));
  }
  auto has = [&](const std::string& name) {
    return std::any_of(ours.begin(), ours.end(), [&](const ListedEntry& e) { return e.name == name; });
  };
  EXPECT_TRUE(has("자료/한글 문서.txt"));
  EXPECT_TRUE(has("many/a_fairly_long_file_name_number_69.dat"));
}

TEST_P(IsoToolImages, DataMatchesSourceFiles) {
  auto data = ReadAll(iso);
  EXPECT_GT(data.size(), 70u);
  for (const auto& [name, bytes] : data) {
    if (name == "boot/boot.cat") continue;
    EXPECT_TRUE(bytes == test::ReadFile(dir / "src/" + name)) << name;
  }
}

// El Torito: the initial entry points at the boot image; it is no entry of the list.
TEST_P(IsoToolImages, BootEntryAndVolumeLabel) {
  io::InputFile input(iso);
  CIsoReader r;
  ASSERT_TRUE(r.Open(input).ok());
  ASSERT_EQ(r.BootEntries().size(), 1u);
  EXPECT_TRUE(r.BootEntries()[0].bootable);
  EXPECT_EQ(r.BootEntries()[0].sectorCount, 4);
  size_t boots = 0;
  for (size_t i = 0; i < r.Members().size(); ++i)
    if (r.Members()[i].name == "boot/boot.img") {
      ++boots;
      EXPECT_EQ(r.BootEntries()[0].loadSector, r.Item(i).extentLocation);
    }
  EXPECT_EQ(boots, 1u);
  EXPECT_EQ(r.VolumeLabel(), "KESTREL_TEST");
}

// Raw sectors at 0 and at 4096, NRG and LCD wrappings of the image list and read identically.
TEST_P(IsoToolImages, WrappedLayoutsReadAlike) {
  auto list = test::ReaderList(iso);
  auto data = ReadAll(iso);
  for (const char* kind : {"raw1", "raw2", "raw1at4096", "raw2at4096", "nrg", "lcd"}) {
    SCOPED_TRACE(kind);
    std::string wrapped = dir / (std::string("image.") + kind);
    const bool lcd = std::string(kind) == "lcd";
    test::WrapImage(kind, iso, wrapped, lcd ? 3 : 0);
    // An LCD image is read by the Joliet tree its data was placed by: the same names, but folder
    // records of other lengths where the image has Rock Ridge too.
    auto folderless = [&](std::vector<ListedEntry> l) {
      for (auto& e : l)
        if (lcd && e.folder) e.size = 0;
      return l;
    };
    EXPECT_EQ(folderless(test::ReaderList(wrapped)), folderless(list));
    auto wrappedData = ReadAll(wrapped);
    EXPECT_EQ(wrappedData.size(), data.size());
    for (const auto& [name, bytes] : data) EXPECT_TRUE(wrappedData[name] == bytes) << name;
  }
}

#define BOOT "-b boot/boot.img -c boot/boot.cat -no-emul-boot -boot-load-size 4"
INSTANTIATE_TEST_SUITE_P(
    Tools, IsoToolImages,
    ::testing::Values(ToolCase{"genisoimage", "-J -joliet-long -R -V KESTREL_TEST " BOOT, "-J"},
                      ToolCase{"xorriso", "-J -joliet-long -R -V KESTREL_TEST " BOOT, "-J"},
                      ToolCase{"genisoimage", "-R -V 'KESTREL_TEST VOLUME' " BOOT, "-R"},
                      ToolCase{"xorriso", "-R -V KESTREL_TEST " BOOT, "-R"}),
    [](const auto& info) {
      return std::string(info.param.tool) + (std::string(info.param.isoinfoFlag) == "-J" ? "Joliet" : "RockRidge");
    });

// A primary-only image (no Rock Ridge) lists the 8-bit names without ";1" and a trailing dot,
// as isoinfo shows them with those cut.
TEST(IsoReader, PlainNamesLoseVersionAndTrailingDot) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "src/DOCS");
  test::WriteFile(dir / "src/README", "r");
  test::WriteFile(dir / "src/DOCS/REPORT.TXT", "t");
  test::MakeIso("genisoimage", "", dir / "src", dir / "p.iso");
  auto oracle = test::IsoinfoList(dir / "p.iso", "");
  for (auto& e : oracle) {
    if (e.name.size() > 2 && e.name.compare(e.name.size() - 2, 2, ";1") == 0) e.name.resize(e.name.size() - 2);
    if (!e.name.empty() && e.name.back() == '.') e.name.pop_back();
  }
  EXPECT_EQ(test::ReaderList(dir / "p.iso"), oracle);
  EXPECT_EQ(oracle.size(), 3u);
}

// Rock Ridge names stored in the Korean code page decode with it.
TEST(IsoReader, RockRidgeNamesInLegacyCodePage) {
  test::TempDir dir;
  std::string cp949 = cp::FromUtf8("한글.txt", 949);
  std::filesystem::create_directories(dir / "src");
  test::WriteFile(dir / ("src/" + cp949), "x");
  test::MakeIso("genisoimage", "-R", dir / "src", dir / "k.iso");
  auto list = test::ReaderList(dir / "k.iso");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "한글.txt");
}

// ---- hand-made images ----

struct Opened {
  io::MemoryInput input;
  CIsoReader reader;
  io::Status result;
  explicit Opened(std::string bytes) : input(std::move(bytes)), result(reader.Open(input)) {}
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& m : reader.Members()) out.push_back(m.name);
    return out;
  }
  std::string Data(size_t i) {
    io::StringSink data;
    EXPECT_TRUE(reader.Extract(i, data, {}).ok());
    return data.bytes;
  }
};

const std::string kJolietEscapes = "%/E";

TEST(IsoReader, RefusedImages) {
  struct Case {
    const char* what;
    std::function<std::string()> make;
  };
  auto simple = [] { return HandIso::Simple({HandIso::Record("A;1", 30, 3, 0)}); };
  std::vector<Case> cases = {
      {"empty file", [] { return std::string(); }},
      {"no files", [] { return HandIso::Simple({}).bytes; }},
      {"zeros", [] { return std::string(100000, '\0'); }},
      {"no primary",
       [] {
         HandIso i;
         i.Descriptor(16, 2, 20, 2048, kJolietEscapes);
         i.Terminator(17);
         i.Directory(20, 20, 20, {});
         return i.bytes;
       }},
      {"two primaries",
       [&] {
         HandIso i = simple();
         i.Descriptor(17, 1, 20);
         i.Terminator(18);
         return i.bytes;
       }},
      {"type 3 descriptor",
       [&] {
         HandIso i = simple();
         i.Descriptor(17, 3, 20);
         i.Terminator(18);
         return i.bytes;
       }},
      {"first signature beyond sector 16",
       [&] {
         HandIso i;
         i.Descriptor(19, 1, 20);  // byte 38912 instead of 32768
         i.Terminator(20);
         return i.bytes + std::string(8192, '\0');
       }},
      {"stray signature before sector 16",
       [&] {
         HandIso i = simple();
         i.Put(100, std::string("\x01" "CD001", 6));
         return i.bytes;
       }},
      {"block size 4096",
       [&] {
         HandIso i = simple();
         i.Put(16 * 2048 + 128, std::string("\x00\x10\x10\x00", 4));
         return i.bytes;
       }},
      {"descriptor version 2",
       [&] {
         HandIso i = simple();
         i.Put(16 * 2048 + 6, "\x02");
         return i.bytes;
       }},
      {"no terminator", [&] { return simple().bytes.substr(0, 17 * 2048); }},
      {"root beyond the end",
       [&] {
         HandIso i;
         i.Descriptor(16, 1, 5000);
         i.Terminator(17);
         return i.bytes;
       }},
      {"record shorter than its identifier",
       [&] {
         std::string r = HandIso::Record("NAME;1", 30, 3, 0);
         r[0] = 36;
         return HandIso::Simple({r.substr(0, 36)}).bytes;
       }},
      {"directory loop to the root",
       [] { return HandIso::Simple({HandIso::Record("LOOP", 20, 2048, 2)}).bytes; }},
      {"directory loop two levels down",
       [] {
         HandIso i = HandIso::Simple({HandIso::Record("A", 21, 2048, 2)});
         i.Directory(21, 21, 20, {HandIso::Record("B", 22, 2048, 2)});
         i.Directory(22, 22, 21, {HandIso::Record("BACK", 21, 2048, 2)});
         return i.bytes;
       }},
      {"absurd directory length",
       [] { return HandIso::Simple({HandIso::Record("HUGE", 21, 0xFFFFF000u, 2)}).bytes; }},
      {"folder tree too deep",
       [] {
         HandIso i = HandIso::Simple({HandIso::Record("D", 21, 2048, 2)});
         for (uint32_t s = 21; s < 21 + 300; ++s) i.Directory(s, s, s - 1, {HandIso::Record("D", s + 1, 2048, 2)});
         i.Directory(321, 321, 320, {});
         return i.bytes;
       }},
  };
  for (const auto& c : cases) {
    Opened o(c.make());
    EXPECT_FALSE(o.result.ok()) << c.what;
    EXPECT_FALSE(o.result.detail().empty()) << c.what;
    EXPECT_TRUE(o.reader.Items().empty()) << c.what;
    EXPECT_TRUE(o.reader.Members().empty()) << c.what;
  }
}

TEST(IsoReader, MainVolumeChoice) {
  auto image = [](std::string_view firstEscapes, uint8_t firstFlags, bool second) {
    HandIso i;
    i.Descriptor(16, 1, 20);
    i.Descriptor(17, 2, 21, 2048, firstEscapes, firstFlags);
    i.Descriptor(18, 2, 22, 2048, second ? kJolietEscapes : "");
    i.Terminator(19);
    i.Directory(20, 20, 20, {HandIso::Record("PRIMARY.;1", 0, 0, 0)});
    i.Directory(21, 21, 21, {HandIso::Record(test::Ucs2(u"first"), 0, 0, 0)});
    i.Directory(22, 22, 22, {HandIso::Record(test::Ucs2(u"second"), 0, 0, 0)});
    return i.bytes;
  };
  struct Case {
    std::string bytes;
    std::vector<std::string> names;
    bool joliet;
  } cases[] = {
      {image(kJolietEscapes, 0, false), {"first"}, true},
      {image(kJolietEscapes, 0, true), {"second"}, true},   // the later Joliet volume wins
      {image(kJolietEscapes, 1, false), {"PRIMARY"}, false},  // escapes not registered
      {image("%/F", 0, false), {"PRIMARY"}, false},
  };
  for (auto& c : cases) {
    Opened o(c.bytes);
    ASSERT_TRUE(o.result.ok()) << o.result.detail();
    EXPECT_EQ(o.Names(), c.names);
    EXPECT_EQ(o.reader.IsJoliet(), c.joliet);
  }
}

// A primary that carries Joliet escapes is still the primary.
TEST(IsoReader, PrimaryWithJolietEscapesStaysPrimary) {
  HandIso p = HandIso::Simple({HandIso::Record(test::Ucs2(u"x"), 0, 0, 0)});
  p.Put(16 * 2048 + 88, kJolietEscapes);
  Opened o(p.bytes);
  ASSERT_TRUE(o.result.ok());
  EXPECT_FALSE(o.reader.IsJoliet());
}

// Descriptor dates nothing reads: blanks in them do not cost the image; NULs read as zeros.
TEST(IsoReader, DescriptorDatesAreLenient) {
  HandIso i = HandIso::Simple({HandIso::Record("A.TXT;1", 0, 0, 0)});
  i.Put(16 * 2048 + 813, "2008 1 1        ");
  i.Put(16 * 2048 + 830, std::string(16, '\0'));
  Opened o(i.bytes);
  ASSERT_TRUE(o.result.ok()) << o.result.detail();
  EXPECT_EQ(o.reader.Descriptors()[0].creation.year, 0);
  EXPECT_EQ(o.reader.Descriptors()[0].modification.year, 0);
  EXPECT_EQ(o.reader.Descriptors()[0].effective.year, 2008);
  EXPECT_EQ(o.Names(), std::vector<std::string>{"A.TXT"});
}

TEST(IsoReader, EntryNameRules) {
  struct Case {
    std::string id;
    std::string name;
  } cases[] = {
      {"README.;1", "README"}, {"REPORT.TXT;1", "REPORT.TXT"}, {"KEEP.TXT;2", "KEEP.TXT;2"},
      {"A;12", "A;12"},        {"DOT..;1", "DOT."},           {"NOVER.", "NOVER"},
      {";1", ""},
  };
  for (const auto& c : cases) {
    Opened o(HandIso::Simple({HandIso::Record(c.id, 0, 0, 0)}).bytes);
    ASSERT_TRUE(o.result.ok());
    ASSERT_EQ(o.Names().size(), 1u);
    EXPECT_EQ(o.Names()[0], c.name) << c.id;
  }
}

// A record whose name ends in "/" or is empty is listed but has no file to write.
TEST(IsoReader, NamelessRecordIsListedNotExtracted) {
  HandIso i = HandIso::Simple({HandIso::Record(";1", 0, 0, 0), HandIso::Record("DIR", 21, 2048, 2)});
  i.Directory(21, 21, 20, {HandIso::Record(".", 0, 0, 0), HandIso::Record("F;1", 0, 0, 0)});
  Opened o(i.bytes);
  ASSERT_TRUE(o.result.ok()) << o.result.detail();
  ASSERT_EQ(o.Names(), (std::vector<std::string>{"", "DIR", "DIR/", "DIR/F"}));
  std::vector<bool> extracted;
  for (const auto& m : o.reader.Members()) extracted.push_back(m.extracted && m.listed);
  EXPECT_EQ(extracted, (std::vector<bool>{false, true, false, true}));
}

// Items come in tree order, each folder followed by its whole subtree, and know their folder.
TEST(IsoReader, ItemsInTreeOrderWithTheirFolders) {
  HandIso i = HandIso::Simple({HandIso::Record("A", 21, 2048, 2), HandIso::Record("B;1", 0, 0, 0),
                               HandIso::Record("C", 23, 2048, 2)});
  i.Directory(21, 21, 20, {HandIso::Record("X;1", 0, 0, 0), HandIso::Record("Y", 22, 2048, 2)});
  i.Directory(22, 22, 21, {HandIso::Record("Z;1", 0, 0, 0)});
  i.Directory(23, 23, 20, {HandIso::Record("W;1", 0, 0, 0)});
  Opened o(i.bytes);
  ASSERT_TRUE(o.result.ok()) << o.result.detail();
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"A", "A/X", "A/Y", "A/Y/Z", "B", "C", "C/W"}));
  std::vector<uint32_t> parents;
  for (const auto& item : o.reader.Items()) parents.push_back(item.parent);
  const uint32_t root = IsoDirItem::kInRoot;
  EXPECT_EQ(parents, (std::vector<uint32_t>{root, 0, 0, 2, root, root, 5}));
}

// Only the end of the whole path counts: the folder's own entry loses ";1", its contents keep it.
TEST(IsoReader, NameRulesApplyToThePathEnd) {
  HandIso i = HandIso::Simple({HandIso::Record("DIR;1", 21, 2048, 2)});
  i.Directory(21, 21, 20, {HandIso::Record("F", 0, 0, 0)});
  Opened o(i.bytes);
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"DIR", "DIR;1/F"}));
}

TEST(IsoReader, RecordingTimes) {
  struct Case {
    uint8_t year, month, day, hour;
    bool valid;
  } cases[] = {{108, 1, 1, 0, true}, {126, 12, 31, 23, true}, {108, 13, 1, 0, false}, {108, 1, 0, 0, false},
               {108, 1, 1, 24, false}};
  for (const auto& c : cases) {
    IsoRecordingTime t;
    t.year = c.year, t.month = c.month, t.day = c.day, t.hour = c.hour;
    auto st = t.ToSystemTime();
    ASSERT_EQ(st.has_value(), c.valid) << int(c.month);
    if (st) {
      EXPECT_EQ(st->wYear, 1900 + c.year);
    }
  }
}

// Images made in Seoul record local times with +9 hours: the instant is the same in every zone
// the reader runs in, and the list shows it in the reader's zone (as bsdtar does).
TEST(IsoReader, RecordedZoneOffsetAppliesInEveryZone) {
  test::TempDir dir;
  const int64_t stamp = 1577934245;  // 2020-01-02 03:04:05 UTC, 12:04:05 in Seoul
  test::WriteFile(dir / "src/a.txt", "a");
  ASSERT_EQ(test::Run("touch -d @" + std::to_string(stamp) + " " + test::Quote(dir / "src/a.txt")).exitCode, 0);
  for (const char* tool : {"genisoimage", "xorriso"}) {
    std::string iso = dir / (std::string(tool) + ".iso");
    std::string cmd = std::string(tool) == "xorriso" ? "xorriso -as mkisofs" : "genisoimage";
    ASSERT_EQ(test::Run("TZ=Asia/Seoul " + cmd + " -quiet -o " + test::Quote(iso) + " " + test::Quote(dir / "src")).exitCode, 0);
    // The record itself holds the Seoul clock and +36 quarter hours.
    for (const char* zone : {"UTC", "Asia/Seoul", "America/New_York"}) {
      test::ScopedEnv tz("TZ", zone);
      tzset();
      io::InputFile input;
      ASSERT_TRUE(input.Open(iso));
      CIsoReader r;
      ASSERT_TRUE(r.Open(input).ok());
      auto it = std::find_if(r.Members().begin(), r.Members().end(), [](auto& m) { return m.name == "A.TXT" || m.name == "a.txt"; });
      ASSERT_NE(it, r.Members().end()) << tool;
      EXPECT_EQ(it->mtime, stamp) << tool << " in " << zone;
      EXPECT_EQ(it->listTime, wintime::UnixToLocalSystemTime(stamp)) << tool << " in " << zone;
    }
    tzset();
  }
}

// Bad records are passed over by their length; what follows them is still read.
TEST(IsoReader, BadRecordsSkippedByLength) {
  std::string mismatch = HandIso::Record("BAD.TXT;1", 30, 5, 0);
  mismatch[9] ^= 1;  // big-endian extent copy differs
  std::string extAttr = HandIso::Record("XAR.TXT;1", 31, 5, 0);
  extAttr[1] = 1;
  HandIso i = HandIso::Simple({mismatch, extAttr, HandIso::Record("EMPTY.TXT;1", 0, 0, 0),
                               HandIso::Record("ZEROEXT.TXT;1", 0, 10, 0), HandIso::Record("GOOD.TXT;1", 32, 4, 0)});
  i.PutSector(32, "good");
  Opened o(i.bytes);
  ASSERT_TRUE(o.result.ok()) << o.result.detail();
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"EMPTY.TXT", "GOOD.TXT"}));
  EXPECT_EQ(o.Data(0), "");
  EXPECT_EQ(o.Data(1), "good");
}

// A directory of several sectors with records padded to sector ends.
TEST(IsoReader, MultiSectorDirectoryReadsEveryRecord) {
  std::vector<std::string> records;
  for (int n = 0; n < 150; ++n) records.push_back(HandIso::Record("F" + std::to_string(n) + ".DAT;1", 0, 0, 0));
  HandIso iso;
  iso.Descriptor(16, 1, 20, 4 * 2048);
  iso.Terminator(17);
  std::string dir = HandIso::Record(std::string_view("\0", 1), 20, 4 * 2048, 2) +
                    HandIso::Record(std::string_view("\1", 1), 20, 4 * 2048, 2);
  for (const auto& r : records) {
    if (dir.size() % 2048 + r.size() > 2048) dir.resize((dir.size() / 2048 + 1) * 2048, '\0');
    dir += r;
  }
  ASSERT_LE(dir.size(), 4u * 2048);
  iso.PutSector(20, dir);
  iso.bytes.resize(40 * 2048);
  Opened o(iso.bytes);
  ASSERT_TRUE(o.result.ok()) << o.result.detail();
  EXPECT_EQ(o.Names().size(), 150u);
  EXPECT_EQ(o.Names().back(), "F149.DAT");
}

// The extents of a multi-extent file make one entry whose data runs on across them.
TEST(IsoReader, MultiExtentFileIsOneEntry) {
  std::string a(2048, 'a'), b = "tail";
  HandIso i = HandIso::Simple({HandIso::Record("BIG.DAT;1", 30, 2048, 0x80), HandIso::Record("BIG.DAT;1", 34, 4, 0),
                               HandIso::Record("NEXT.DAT;1", 35, 1, 0)});
  i.PutSector(30, a);
  i.PutSector(34, b);
  i.PutSector(35, "n");
  Opened o(i.bytes);
  ASSERT_TRUE(o.result.ok());
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"BIG.DAT", "NEXT.DAT"}));
  EXPECT_EQ(o.reader.Members()[0].size, 2052u);
  EXPECT_EQ(o.reader.Extents(0).size(), 2u);
  EXPECT_EQ(o.Data(0), a + b);
  EXPECT_EQ(o.Data(1), "n");
}

std::string Sp(uint8_t skip) { return std::string("SP\x07\x01\xBE\xEF", 6) + char(skip); }
std::string Nm(const std::string& name, uint8_t flags = 0) {
  return std::string("NM") + char(5 + name.size()) + '\x01' + char(flags) + name;
}

TEST(IsoReader, RockRidgeNames) {
  struct Case {
    const char* what;
    std::string dotSu;
    std::string su;
    std::string name;
  } cases[] = {
      {"NM entry", Sp(0), Nm("long name.txt"), "long name.txt"},
      {"after other entries", Sp(0), std::string("PX\x08\x01xxxx", 8) + Nm("after.txt"), "after.txt"},
      {"skip length", Sp(3), "zzz" + Nm("skipped.txt"), "skipped.txt"},
      {"SP at offset 14", std::string(14, 'x') + Sp(0), Nm("xa.txt"), "xa.txt"},
      {"continued NM", Sp(0), Nm("first-", 1) + Nm("second"), "first-second"},
      {"zero-length entry ends the search", Sp(0), std::string("XX\x00\x01", 4) + Nm("never"), "ID.TXT"},
      {"NM running past the end", Sp(0), Nm("cut").substr(0, 6), "ID.TXT"},
      {"no SP: NM ignored", "", Nm("ignored"), "ID.TXT"},
  };
  for (const auto& c : cases) {
    Opened o(HandIso::Simple({HandIso::Record("ID.TXT;1", 0, 0, 0, c.su)}, c.dotSu).bytes);
    ASSERT_TRUE(o.result.ok()) << c.what;
    EXPECT_EQ(o.Names(), std::vector<std::string>{c.name}) << c.what;
  }
}

// NM continued in a continuation area (CE) elsewhere in the image.
TEST(IsoReader, RockRidgeNameInContinuationArea) {
  std::string area = Nm("-continued");
  std::string ce = "CE" + std::string(1, char(28)) + '\x01' + std::string(24, '\0');
  auto both = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) ce[at + k] = ce[at + 7 - k] = char(v >> (8 * k));
  };
  both(4, 33), both(12, 100), both(20, uint32_t(area.size()));
  HandIso i = HandIso::Simple({HandIso::Record("ID.TXT;1", 0, 0, 0, Nm("start", 1) + ce)}, Sp(0));
  i.Put(33 * 2048 + 100, area);
  Opened o(i.bytes);
  ASSERT_TRUE(o.result.ok());
  EXPECT_EQ(o.Names(), std::vector<std::string>{"start-continued"});
}

std::string BootImage(bool goodKey) {
    HandIso i = HandIso::Simple({HandIso::Record("BOOT.IMG;1", 40, 2048, 0)});
    std::string br(2048, '\0');
    br[0] = 0;
    br.replace(1, 5, "CD001");
    br[6] = 1;
    br.replace(7, 23, "EL TORITO SPECIFICATION");
    br[71] = 30;  // catalog at sector 30
    i.PutSector(17, br);
    i.Terminator(18);
    std::string cat(64, '\0');
    cat[0] = 1;
    cat[30] = char(0x55), cat[31] = char(goodKey ? 0xAA : 0xAB);
    cat[32] = char(0x88);
    cat[38] = 4;
    cat[40] = 40;
    i.PutSector(30, cat);
    i.bytes.resize(41 * 2048);
    return i.bytes;
}

TEST(IsoReader, BootCatalog) {
  Opened good(BootImage(true));
  ASSERT_TRUE(good.result.ok());
  ASSERT_EQ(good.reader.BootEntries().size(), 1u);
  EXPECT_EQ(good.reader.BootEntries()[0].loadSector, 40u);
  EXPECT_EQ(good.reader.BootEntries()[0].sectorCount, 4u);
  EXPECT_EQ(good.Names(), std::vector<std::string>{"BOOT.IMG"});
}

// A damaged catalog costs only the boot entry, never the file tree.
TEST(IsoReader, DamagedBootCatalogKeepsTheTree) {
  Opened bad(BootImage(false));
  ASSERT_TRUE(bad.result.ok()) << bad.result.detail();
  EXPECT_TRUE(bad.reader.BootEntries().empty());
  EXPECT_EQ(bad.Names(), std::vector<std::string>{"BOOT.IMG"});
}

TEST(IsoReader, VolumeLabel) {
  struct Case {
    std::string id;
    std::string label;
  } cases[] = {{"MY DISC", "MY"}, {"KESTREL_2026", "KESTREL_2026"}, {std::string(32, 'V'), std::string(32, 'V')},
               {"", ""}};
  for (const auto& c : cases) {
    HandIso i;
    i.Descriptor(16, 1, 20, 2048, "", 0, c.id);
    i.Terminator(17);
    i.Directory(20, 20, 20, {HandIso::Record("A;1", 0, 0, 0)});
    Opened o(i.bytes);
    ASSERT_TRUE(o.result.ok());
    EXPECT_EQ(o.reader.VolumeLabel(), c.label);
  }
}

// ---- LCD ordering ----

// The selection as the format's readers make it, written plainly (quadratic).
std::vector<CIsoReader::LcdPlacement> OrderLcdBySelection(const std::vector<CIsoReader::LcdRecord>& rec,
                                                          uint64_t length, size_t& slot0) {
  size_t n = rec.size();
  std::vector<CIsoReader::LcdPlacement> out(n);
  std::vector<bool> open(n), taken(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].position = rec[i].position;
    open[i] = rec[i].position >= 1 && !rec[i].nameEmpty;
    if (!open[i]) out[i].position = 0, taken[i] = true;
  }
  if (n) open[0] = true;
  uint64_t last = 0, acc = 0;
  bool first = true;
  for (size_t s = 0; s < n; ++s) {
    if (!open[s]) continue;
    size_t best = n;
    for (size_t j = 0; j < n; ++j)
      if (out[j].position >= 1 && !taken[j] && out[j].position > last && out[j].position < length &&
          (best == n || out[j].position < out[best].position))
        best = j;
    size_t ref = best == n ? 0 : best;
    if (first) slot0 = ref, first = false;
    taken[ref] = true;
    last = out[ref].position;
    out[ref].shift = acc;
    acc += rec[ref].size <= 2048 ? 1 : (rec[ref].size + 2047) / 2048;
  }
  return out;
}

TEST(IsoLcdOrder, TwoFilesOutOfExtentOrder) {
  // Record 0 a folder; files at extents 10 (100 bytes) and 5 (3000 bytes).
  std::vector<CIsoReader::LcdRecord> rec = {
      {0, 0, false}, {10 * 2048 + 4113, 100, false}, {5 * 2048 + 4113, 3000, false}};
  size_t slot0 = 99;
  auto plan = CIsoReader::OrderLcd(rec, 1 << 20, &slot0);
  EXPECT_EQ(slot0, 2u);
  EXPECT_EQ(plan[2].shift, 0u);
  EXPECT_EQ(plan[1].shift, 2u);
  EXPECT_EQ(plan[1].position, 10u * 2048 + 4113);
}

// The same records in an LCD file with a lead of two "S" bytes: the file at extent 5 is read
// from its position + 2, one byte passed over after 2048 bytes; the other from position + 4.
TEST(IsoLcdOrder, DataReadFromPlannedPlaces) {
  HandIso iso = HandIso::Simple({HandIso::Record("D", 21, 2048, 2), HandIso::Record("SMALL;1", 10, 100, 0),
                                 HandIso::Record("BIG;1", 5, 3000, 0)});
  iso.Directory(21, 21, 20, {});
  std::string img = std::string(4113, '\0') + iso.bytes;
  std::string big = test::RandomBytes(3000, 1), small = test::RandomBytes(100, 2);
  big[0] = small[0] = 'K';
  uint64_t p5 = 5 * 2048 + 4113, p10 = 10 * 2048 + 4113;
  img.replace(p5, 2, "SS");
  img.replace(p5 + 2, 2048, big.substr(0, 2048));
  img.replace(p5 + 2 + 2048 + 1, 952, big.substr(2048));
  img.replace(p10 + 4, 100, small);
  Opened o(img);
  ASSERT_TRUE(o.result.ok()) << o.result.detail();
  EXPECT_EQ(o.reader.Layout(), IsoImageLayout::Lcd);
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"D", "SMALL", "BIG"}));
  EXPECT_TRUE(o.Data(2) == big);
  EXPECT_TRUE(o.Data(1) == small);
}

// The O(n log n) ordering yields what the selection yields, ties, gaps and out-of-range
// positions included.
TEST(IsoLcdOrder, MatchesSelectionOnRandomRecords) {
  std::mt19937 rng(12);
  for (int round = 0; round < 300; ++round) {
    size_t n = 1 + rng() % 40;
    std::vector<CIsoReader::LcdRecord> rec(n);
    for (auto& r : rec) {
      r.position = rng() % 4 == 0 ? 0 : 4113 + (rng() % 30) * 2048;
      r.size = rng() % 3 == 0 ? 0 : rng() % 10000;
      r.nameEmpty = rng() % 10 == 0;
    }
    uint64_t length = 4113 + (rng() % 35) * 2048;
    size_t slotA = 0, slotB = 0;
    auto fast = CIsoReader::OrderLcd(rec, length, &slotA);
    auto slow = OrderLcdBySelection(rec, length, slotB);
    ASSERT_EQ(fast, slow) << "round " << round;
    ASSERT_EQ(slotA, slotB) << "round " << round;
  }
}

// ---- reading data ----

// The reader's answer when data cannot be written whole: the sink refuses, the caller stops, or
// the image ends inside the file.
TEST(IsoReader, ExtractStatuses) {
  std::string data = test::RandomBytes(300000, 4);
  HandIso i = HandIso::Simple({HandIso::Record("BIG.BIN;1", 30, uint32_t(data.size()), 0)});
  i.PutSector(30, data);
  std::string whole = i.bytes;
  struct Refusing : io::ByteSink {
    bool Write(const void*, size_t) override { return false; }
  };
  {
    Opened o(whole);
    Refusing sink;
    EXPECT_EQ(o.reader.Extract(0, sink, {}).code(), io::StatusCode::kWriteFailed);
  }
  {
    Opened o(whole);
    io::StringSink sink;
    uint64_t seen = 0;
    io::Status s = o.reader.Extract(0, sink, [&](uint64_t n) { return (seen += n) < 100000; });
    EXPECT_EQ(s.code(), io::StatusCode::kStopped);
    EXPECT_LT(sink.bytes.size(), data.size());
  }
  {
    Opened o(whole.substr(0, whole.size() - 1));
    io::StringSink sink;
    EXPECT_EQ(o.reader.Extract(0, sink, {}).code(), io::StatusCode::kTruncated);
  }
}

// The caller's progress sees the directories read and can stop the open.
TEST(IsoReader, OpenReportsProgressAndStops) {
  HandIso i = HandIso::Simple({HandIso::Record("D", 21, 2048, 2)});
  i.Directory(21, 21, 20, {HandIso::Record("F;1", 0, 0, 0)});
  io::MemoryInput input(i.bytes);
  uint64_t seen = 0;
  formats::OpenOptions options;
  options.progress = [&](uint64_t n) { return (seen += n) < 4096; };
  CIsoReader r;
  EXPECT_EQ(r.Open(input, options).code(), io::StatusCode::kStopped);
  EXPECT_EQ(seen, 4096u);
  EXPECT_TRUE(r.Members().empty());
}

// ---- damaged images ----

// Cuts and byte flips of a real image, plain and wrapped, end in a status, never in a crash or a
// hang.
TEST(IsoReader, SurvivesDamage) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "src/a/b");
  test::WriteFile(dir / "src/a/b/f.txt", "K" + test::RandomBytes(3000, 3));
  test::WriteFile(dir / "src/g.txt", "g");
  test::WriteFile(dir / "src/e", "");
  test::MakeIso("genisoimage", "-J -R", dir / "src", dir / "s.iso");
  test::WrapImage("raw2", dir / "s.iso", dir / "s.raw");
  test::WrapImage("lcd", dir / "s.iso", dir / "s.lcd");
  for (const char* name : {"s.iso", "s.raw", "s.lcd"}) {
    SCOPED_TRACE(name);
    test::ExpectReaderSurvivesDamage(formats::MakeIsoReader, test::ReadFile(dir / name));
  }
  // Hand-made images are small, so more of the flips land in descriptors and directories.
  HandIso rr = HandIso::Simple({HandIso::Record("D", 21, 2048, 2, Nm("folder")),
                                HandIso::Record("F.TXT;1", 30, 5000, 0, Nm("file.txt"))},
                               Sp(0));
  rr.Directory(21, 21, 20, {HandIso::Record("G;1", 33, 10, 0)});
  rr.PutSector(30, test::RandomBytes(5000, 8));
  test::ExpectReaderSurvivesDamage(formats::MakeIsoReader, rr.bytes);
}

}  // namespace
}  // namespace kestrel
