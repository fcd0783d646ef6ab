// Label settings: number conversions, page sizes, custom sizes, and the
// precedence of built-in defaults, queue PPD and job options.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/log.h"
#include "settings/conversions.h"
#include "settings/label_doc.h"
#include "tests/support/expected_stream.h"
#include "tests/support/log_lines.h"
#include "tests/test_dir.h"

namespace {

// Drives the settings code two ways. The conversion and size functions are called directly with
// tables of input and expected result, while the Settings tests run set_pstops_options on a
// LabelDoc and check the fields it leaves as well as, in many cases, the messages it logs. The PPD
// reaches that function through the PPD environment variable, so UsePpd or setenv has to come
// before Resolve. A run starts its log with two lines about the PPD, which is why several tests
// compare only from the third line on.
struct IntegerCase {
  const char* text;
  int parsed;
  int16_t stored;
};

TEST(ParseInteger, ReadsTextAsAtoiAndWrapsTo16Bits)
{
  // The parsed number and its 16-bit form are listed apart because the wrap happens only in
  // ToInt16: "32768" parses to 32768 and is stored as 32768 - 65536 = -32768. Text without leading
  // digits gives 0 rather than an error, so "high" cannot be told from "0".
  const IntegerCase cases[] = {
      {"12", 12, 12},          {"  -20", -20, -20},   {"+7", 7, 7},
      {"12abc", 12, 12},       {"high", 0, 0},         {"", 0, 0},
      {"\t\n 3", 3, 3},        {"- 3", 0, 0},          {"0x1F", 0, 0},
      {"32767", 32767, 32767}, {"32768", 32768, -32768}, {"65535", 65535, -1},
      {"65536", 65536, 0},     {"-32769", -32769, 32767},
      // Past 32 bits the C library keeps the low 32 bits of its long result.
      {"4294967297", 1, 1},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.parsed) << '"' << c.text << '"';
    EXPECT_EQ(ToInt16(ParseInteger(c.text)), c.stored) << '"' << c.text << '"';
  }
}

TEST(ParseSpeed, DividesByTenTowardZeroThenWraps)
{
  // Rounding toward zero shows on both sides: "45" gives 4 and "-15" gives -1, not -2. Trailing
  // text is ignored as in ParseInteger, so "60x" is 60 / 10 = 6.
  const std::pair<const char*, int16_t> cases[] = {
      {"40", 4}, {"45", 4}, {"9", 0}, {"-15", -1}, {"fast", 0}, {"60x", 6},
      {"655350", -1},  // the quotient 65535 is cut to 16 bits, not the text's number
      {"655360", 0},
  };
  for (const auto& [text, speed] : cases)
    EXPECT_EQ(ParseSpeed(text), speed) << '"' << text << '"';
}

TEST(PageSizes, EveryNamedSizeMatchesItsPointsRoundedToMillimetres)
{
  // Names carry points and entries carry millimetres, at 72 points to 25.4 mm. For w288h432 that
  // is 101.6 x 152.4, stored as 102 x 152, within the tolerance of half a millimetre.
  for (const PageSizeEntry& entry : g_page_list) {
    int wPoints = 0, hPoints = 0;
    ASSERT_EQ(std::sscanf(entry.name, "w%dh%d", &wPoints, &hPoints), 2) << entry.name;
    EXPECT_NEAR(entry.width, wPoints * 25.4 / 72, 0.5) << entry.name;
    EXPECT_NEAR(entry.height, hPoints * 25.4 / 72, 0.5) << entry.name;

    // The record starts at zero, so a matching size can only have come from the lookup.
    LabelDoc doc{};
    ASSERT_TRUE(LookupPageSize(doc, entry.name)) << entry.name;
    EXPECT_EQ(doc.width, entry.width);
    EXPECT_EQ(doc.height, entry.height);
  }
}

TEST(PageSizes, OnlyExactNamesMatch)
{
  // "w288h43" is the start of a real name and "w288h432 " is one with a blank added, so a
  // comparison by prefix would wrongly accept one of them.
  for (const char* name : {"W288H432", "w288h432 ", "A4", "", "w288h43", "Custom.288x432"}) {
    LabelDoc doc{};
    // A failed lookup must leave the size already in the record, since the defaults survive an
    // unknown name that way.
    doc.width = 60;
    doc.height = 40;
    EXPECT_FALSE(LookupPageSize(doc, name)) << '"' << name << '"';
    EXPECT_EQ(doc.width, 60);
    EXPECT_EQ(doc.height, 40);
  }
}

class Settings : public InTempDir {
 protected:
  void SetUp() override
  {
    // The directory has to exist before the log is opened in it. PPD is cleared so that a value
    // from the caller's environment cannot change the results.
    InTempDir::SetUp();
    unsetenv("PPD");
    InitLog();
    ASSERT_NE(pLogFile, nullptr);
  }
  void TearDown() override
  {
    // The log is closed before its directory goes away, and PPD is unset because the environment
    // outlives the test and would reach the next one.
    CloseLog();
    unsetenv("PPD");
    InTempDir::TearDown();
  }

  // Writes a PPD with the given extra lines and names it in $PPD.
  void UsePpd(const std::string& extra)
  {
    const std::string path = Path("queue.ppd");
    // The model number shows up in the log as "module_number:3".
    WriteFile(path, MinimalPpd("*cupsModelNumber: 3\n" + extra));
    setenv("PPD", path.c_str(), 1);
  }

  // Runs set_pstops_options on a fresh record with the given name/value pairs.
  LabelDoc Resolve(std::vector<std::pair<std::string, std::string>> pairs = {})
  {
    std::vector<cups_option_t> options;
    // The options point into the strings of pairs, so the loop must bind by reference; copies
    // would die with each round and leave dangling pointers.
    for (auto& [name, value] : pairs)
      options.push_back({name.data(), value.data()});
    LabelDoc doc{};
    set_pstops_options(doc, static_cast<int>(options.size()),
                       options.empty() ? nullptr : options.data());
    return doc;
  }

  // Reads the file while the log is still open, so messages have to reach the file as they are
  // logged.
  std::vector<std::string> Log() { return LogMessages(Path("KQ212.log")); }
};

TEST_F(Settings, BuiltInDefaultsWithoutPpdOrOptions)
{
  const LabelDoc doc = Resolve();
  EXPECT_EQ(doc.width, 60);
  EXPECT_EQ(doc.height, 40);
  EXPECT_EQ(doc.speed, 4);
  EXPECT_EQ(doc.darkness, 7);
  EXPECT_EQ(doc.mediaTracking, 0);
  EXPECT_EQ(doc.referenceX, 0);
  EXPECT_EQ(doc.referenceY, 0);
  EXPECT_EQ(doc.horizontal, 0);
  EXPECT_EQ(doc.vertical, 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"PPD=(null)", "can't param ppdfile"}));
}

TEST_F(Settings, DefaultsLeaveThePositionFieldsAlone)
{
  // Horizontal and vertical have no built-in default: what the caller put there stays unless the
  // PPD or an option sets it. Speed, by contrast, goes from 99 to 4.
  LabelDoc doc{};
  doc.horizontal = 5;
  doc.vertical = -3;
  doc.speed = 99;
  set_pstops_options(doc, 0, nullptr);
  EXPECT_EQ(doc.horizontal, 5);
  EXPECT_EQ(doc.vertical, -3);
  EXPECT_EQ(doc.speed, 4);
}

TEST_F(Settings, UnreadablePpdKeepsDefaults)
{
  // A file that is missing and one that opens but holds nothing end the same way as text that is
  // no PPD, tried below.
  for (const std::string& path : {Path("missing.ppd"), Path(""), std::string("/dev/null")}) {
    setenv("PPD", path.c_str(), 1);
    const LabelDoc doc = Resolve();
    EXPECT_EQ(doc.darkness, 7) << path;
    EXPECT_EQ(doc.width, 60) << path;
  }
  WriteFile(Path("not.ppd"), "hello\n");
  setenv("PPD", Path("not.ppd").c_str(), 1);
  EXPECT_EQ(Resolve().darkness, 7);
}

TEST_F(Settings, PpdDefaultsApplyAndAreLogged)
{
  UsePpd("*DefaultDarkness: 12\n");
  const LabelDoc doc = Resolve();
  EXPECT_EQ(doc.darkness, 12);
  // Attributes found in the PPD are logged with their raw text, then the resulting settings
  // follow, including those still at their defaults, such as 60x40.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "PPD=" + Path("queue.ppd"), "module_number:3", "ppdfile DefaultDarkness:12",
                       "ppdfile PageSize:60x40", "ppdfile Speed:4", "ppdfile Darkness:12",
                       "ppdfile MediaTracking:0"}));
}

TEST_F(Settings, EveryPpdAttributeIsReadInOrder)
{
  // The attributes are written in a different order from the expected log, which shows that the
  // order of lookup counts, not that of the file. "high" becomes 0 and replaces the default 7;
  // unparsable text does not fall back.
  UsePpd("*DefaultMediaTracking: 1\n*DefaultHorizontal: -16\n*DefaultVertical: 24\n"
         "*DefaultPrintSpeed: 45\n*DefaultDarkness: high\n*DefaultPageSize: w216h144\n");
  const LabelDoc doc = Resolve();
  EXPECT_EQ(doc.width, 76);
  EXPECT_EQ(doc.height, 51);
  EXPECT_EQ(doc.darkness, 0);
  EXPECT_EQ(doc.speed, 4);
  EXPECT_EQ(doc.vertical, 24);
  EXPECT_EQ(doc.horizontal, -16);
  EXPECT_EQ(doc.mediaTracking, 1);
  const std::vector<std::string> log = Log();
  const std::vector<std::string> expected{
      "ppdfile DefaultPageSize:w216h144", "ppdfile DefaultDarkness:high",
      "ppdfile DefaultPrintSpeed:45",     "ppdfile DefaultVertical:24",
      "ppdfile DefaultHorizontal:-16",    "ppdfile DefaultMediaTracking:1",
      "ppdfile PageSize:76x51",           "ppdfile Speed:4",
      "ppdfile Darkness:0",               "ppdfile MediaTracking:1"};
  ASSERT_EQ(log.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()), expected);
}

TEST_F(Settings, PpdDefaultPageSizeIsNeverCustom)
{
  // As a job option the same value gives 99 x 149; as a PPD default it matches no named size and
  // 60 x 40 stays.
  UsePpd("*DefaultPageSize: Custom.288x432\n");
  const LabelDoc doc = Resolve();
  EXPECT_EQ(doc.width, 60);
  EXPECT_EQ(doc.height, 40);
}

TEST_F(Settings, JobOptionsWinOverThePpd)
{
  UsePpd("*DefaultDarkness: 12\n*DefaultPageSize: w216h144\n");
  const LabelDoc doc = Resolve({{"Darkness", "3"}, {"PageSize", "w288h432"}});
  EXPECT_EQ(doc.darkness, 3);
  EXPECT_EQ(doc.width, 102);
  EXPECT_EQ(doc.height, 152);
}

TEST_F(Settings, EachKeywordActsOnItsFirstOptionOnly)
{
  // Later duplicates would show: a second Darkness would give 9 and a second PrintSpeed 2.
  // Vertical 65535 wraps to -1, MediaTracking 5 is stored without a range check, and the unknown
  // Bogus leaves no trace in the log.
  const LabelDoc doc = Resolve({{"Darkness", "3"}, {"darkness", "5"}, {"Darkness", "9"},
                                {"PrintSpeed", "60"}, {"PrintSpeed", "20"},
                                {"MediaTracking", "5"}, {"Horizontal", "-20"},
                                {"Vertical", "65535"}, {"Bogus", "1"}});
  EXPECT_EQ(doc.darkness, 3);
  EXPECT_EQ(doc.speed, 6);
  EXPECT_EQ(doc.mediaTracking, 5);
  EXPECT_EQ(doc.horizontal, -20);
  EXPECT_EQ(doc.vertical, -1);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
            (std::vector<std::string>{"doc->speed = 6", "doc->mediaTracking = 5"}));
}

TEST_F(Settings, NamedPageSizeLogsOnlyItsValue)
{
  for (const char* value : {"w288h432", "W288H432", "A4", "custom.288x432"}) {
    // Reopening starts an empty log, so each value is compared with the messages of its own run
    // only.
    CloseLog();
    InitLog();
    const LabelDoc doc = Resolve({{"PageSize", value}});
    const bool named = std::string(value) == "w288h432";
    EXPECT_EQ(doc.width, named ? 102 : 60) << value;
    EXPECT_EQ(doc.height, named ? 152 : 40) << value;
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
              std::vector<std::string>{std::string("page_size=") + value});
  }
}

// The value is given as in the PageSize option; width and height are the whole millimetres
// expected in the record.
struct CustomCase {
  const char* value;
  int16_t width;
  int16_t height;
};

TEST_F(Settings, CustomSizesInPointsOrWithAUnit)
{
  // The stored size is below the plain conversion: 288 points are about 101.77 mm and give 99.
  // Results do not go under 10, which is also what a missing, negative, non-finite or far too
  // large number gives. Units are turned into points first, so 4x6in equals 288x432, and 0.5ft,
  // being 432 points, gives 149. The pair 31.7 and 31.8 sits on the step from 10 to 11.
  const CustomCase cases[] = {
      {"Custom.288x432", 99, 149},
      {"Custom.100x150", 34, 51},
      {"Custom.31.7x31.8", 10, 11},
      {"Custom.100", 34, 10},
      {"Custom", 10, 10},
      {"MyCustom", 10, 10},
      {"Custom.100000x100000", 10, 10},
      {"Custom.-50x-50", 10, 10},
      {"Custom.nanxinf", 10, 10},
      {"Custom.288x432pt", 99, 149},
      {"Custom.4x6in", 99, 149},
      {"Custom.4x6IN", 99, 149},
      {"Custom.4X6in", 10, 10},  // the separator is a lower-case x
      {"Custom.10x15cm", 98, 147},
      {"Custom.100x150mm", 98, 147},
      {"Custom.0.1x0.15m", 98, 147},
      {"Custom.0.5x1ft", 149, 299},
      // Not a unit CUPS writes: the numbers stay points.
      {"Custom.4x6 in", 10, 10},
      {"Custom.4x6inch", 10, 10},
      {"Custom.4in", 10, 10},
  };
  for (const CustomCase& c : cases) {
    LabelDoc doc{};
    SetCustomPageSize(doc, c.value);
    EXPECT_EQ(doc.width, c.width) << c.value;
    EXPECT_EQ(doc.height, c.height) << c.value;
  }
}

TEST_F(Settings, CustomSizeLogsPointsMillimetresAndResult)
{
  const LabelDoc doc = Resolve({{"PageSize", "Custom.4x6in"}});
  EXPECT_EQ(doc.width, 99);
  EXPECT_EQ(doc.height, 149);
  // The three size lines follow the calculation: 4 and 6 inches times 72 are 288 and 432 points,
  // then come the unrounded millimetres, then the values stored.
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
            (std::vector<std::string>{"page_size=Custom.4x6in", "(wxh)|288.000000|432.000000|",
                                      "(wxh)|101.766784|152.650177|", "(wxh)|99|149|"}));
}

}  // namespace
