// The named label sizes and custom sizes in points or with a unit.

#include <cstdio>
#include <cstring>

#include <cups/cups.h>

#include <gtest/gtest.h>

#include "settings/label_request.h"
#include "settings/page_sizes.h"
#include "tests/support/settings_fixture.h"

namespace {

// Each test with its own log and no PPD unless it names one.
class PageSizes : public Settings {};

TEST_F(PageSizes, EveryNamedSizeMatchesItsPointsRoundedToMillimetres)
{
  for (const PageSizeEntry& entry : g_page_list) {
    int wPoints = 0, hPoints = 0;
    ASSERT_EQ(std::sscanf(entry.name, "w%dh%d", &wPoints, &hPoints), 2) << entry.name;
    EXPECT_NEAR(entry.width, wPoints * 25.4 / 72, 0.5) << entry.name;
    EXPECT_NEAR(entry.height, hPoints * 25.4 / 72, 0.5) << entry.name;

    LabelDoc doc{};
    ASSERT_TRUE(LookupPageSize(doc, entry.name)) << entry.name;
    EXPECT_EQ(doc.width, entry.width);
    EXPECT_EQ(doc.height, entry.height);
  }
}

// Each row's PWG name is libcups' own for its size where libcups' table
// holds that exact size (pwgMediaForSize), and otherwise a self-describing
// name libcups reads back as the size (pwgMediaForPWG): libcups makes up
// "custom_" names for the others, which would mark a named size as custom.
// The IPP size is within half a millimetre of the keyword's points, and the
// name a former version saved is the same size.
TEST(PageSizeTable, PwgNamesAreTheOnesLibcupsGivesTheSizes)
{
  for (const PageSizeEntry& entry : g_page_list) {
    SCOPED_TRACE(entry.name);
    int wPoints = 0, hPoints = 0;
    ASSERT_EQ(std::sscanf(entry.name, "w%dh%d", &wPoints, &hPoints), 2);
    EXPECT_NEAR(entry.pwgWidth, wPoints * 2540.0 / 72, 50);
    EXPECT_NEAR(entry.pwgLength, hPoints * 2540.0 / 72, 50);
    const pwg_media_t* byName = pwgMediaForPWG(entry.pwgName);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->width, entry.pwgWidth);
    EXPECT_EQ(byName->length, entry.pwgLength);
    const pwg_media_t* bySize = pwgMediaForSize(entry.pwgWidth, entry.pwgLength);
    ASSERT_NE(bySize, nullptr);
    const bool libcupsHasIt = std::strncmp(bySize->pwg, "custom_", 7) != 0 &&
                              bySize->width == entry.pwgWidth && bySize->length == entry.pwgLength;
    if (libcupsHasIt) {
      EXPECT_STREQ(entry.pwgName, bySize->pwg);
    } else {
      EXPECT_EQ(std::strncmp(entry.pwgName, "oe_", 3), 0) << entry.pwgName;
    }
    if (entry.formerPwgName != nullptr) {
      const pwg_media_t* former = pwgMediaForPWG(entry.formerPwgName);
      ASSERT_NE(former, nullptr);
      EXPECT_EQ(former->width, entry.pwgWidth);
      EXPECT_EQ(former->length, entry.pwgLength);
      EXPECT_STRNE(entry.formerPwgName, entry.pwgName);
    }
  }
  // The two that libcups names itself.
  EXPECT_STREQ(g_page_list[0].pwgName, "om_small-photo_100x150mm");
  EXPECT_STREQ(g_page_list[kDefaultPageSize].pwgName, "na_index-4x6_4x6in");
  EXPECT_STREQ(g_page_list[kDefaultPageSize].name, "w288h432");
  // The custom range's names say its limits.
  // (libcups parses such names into one buffer of its own: read one at a time.)
  const pwg_media_t* min = pwgMediaForPWG(kCustomMinName);
  ASSERT_NE(min, nullptr);
  EXPECT_EQ(min->width, kMinLabelSide);
  EXPECT_EQ(min->length, kMinLabelSide);
  const pwg_media_t* max = pwgMediaForPWG(kCustomMaxName);
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->width, kMaxLabelWidth);
  EXPECT_EQ(max->length, kMaxLabelLength);
}

// A named size asked for by its IPP size prints as the named size does.
TEST(PageSizeTable, EachSizeAskedByItsIppSizePrintsItsOwnMillimetres)
{
  for (const PageSizeEntry& entry : g_page_list) {
    LabelRequest request;
    request.width = entry.pwgWidth;
    request.length = entry.pwgLength;
    const LabelDoc doc = ResolveLabelRequest(request, LogSink{});
    EXPECT_EQ(doc.width, entry.width) << entry.name;
    EXPECT_EQ(doc.height, entry.height) << entry.name;
  }
}

TEST_F(PageSizes, OnlyExactNamesMatch)
{
  for (const char* name : {"W288H432", "w288h432 ", "A4", "", "w288h43", "Custom.288x432"}) {
    LabelDoc doc{};
    doc.width = 60;
    doc.height = 40;
    EXPECT_FALSE(LookupPageSize(doc, name)) << '"' << name << '"';
    EXPECT_EQ(doc.width, 60);
    EXPECT_EQ(doc.height, 40);
  }
}

struct CustomCase {
  const char* value;
  int16_t width;
  int16_t height;
};

TEST_F(PageSizes, CustomSizesInPointsOrWithAUnit)
{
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
    SetCustomPageSize(doc, c.value, DiagnosticLogSink());
    EXPECT_EQ(doc.width, c.width) << c.value;
    EXPECT_EQ(doc.height, c.height) << c.value;
  }
}

}  // namespace
