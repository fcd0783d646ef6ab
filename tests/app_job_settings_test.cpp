// The printer application's media table and its translation of a job's IPP
// values into the filter's options and LabelDoc.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "app/job_settings.h"
#include "app/media_sizes.h"
#include "settings/page_sizes.h"

namespace {

// Each named size is a row of the filter's table, in the same order, with
// a PWG name libcups reads back as the same size, within 1 mm of the size
// the filter's keyword gives in points.
TEST(AppMedia, TableMatchesTheFiltersSizes)
{
  for (int i = 0; i < kAppMediaCount; ++i) {
    const AppMedia& media = kAppMedia[i];
    SCOPED_TRACE(media.pwgName);
    EXPECT_STREQ(media.filterName, g_page_list[i].name);
    int wPoints = 0, hPoints = 0;
    ASSERT_EQ(std::sscanf(media.filterName, "w%dh%d", &wPoints, &hPoints), 2);
    EXPECT_LE(std::abs(media.width - wPoints * 2540 / 72), 100);
    EXPECT_LE(std::abs(media.length - hPoints * 2540 / 72), 100);
    EXPECT_LE(std::abs(media.width - g_page_list[i].width * 100), 100);
    EXPECT_LE(std::abs(media.length - g_page_list[i].height * 100), 100);
    const pwg_media_t* pwg = pwgMediaForPWG(media.pwgName);
    ASSERT_NE(pwg, nullptr);
    EXPECT_EQ(pwg->width, media.width);
    EXPECT_EQ(pwg->length, media.length);
  }
  EXPECT_STREQ(kAppMedia[kDefaultMediaIndex].pwgName, "na_4x6_4x6in");
  const pwg_media_t* max = pwgMediaForPWG(kCustomMaxName);
  ASSERT_NE(max, nullptr);
  EXPECT_EQ(max->width, kCustomMaxWidth);
  EXPECT_EQ(max->length, kCustomMaxLength);
  const pwg_media_t* min = pwgMediaForPWG(kCustomMinName);
  ASSERT_NE(min, nullptr);
  EXPECT_EQ(min->width, kCustomMinSide);
}

struct MatchCase {
  const char* name;
  int width, length;
  const char* filterName;  // nullptr: no named size
};

TEST(AppMedia, MatchesByNameThenBySizeWithinAMillimetre)
{
  const MatchCase cases[] = {
      {"na_4x6_4x6in", 0, 0, "w288h432"},                 // by name, whatever the size
      {"", 10160, 15240, "w288h432"},                     // CUPS: a size without name
      {"na_index-4x6_4x6in", 10160, 15240, "w288h432"},   // another name for the size
      {"", 10100, 15300, "w288h432"},                     // 0.6 mm off each way
      {"", 10000, 15000, "w283h425"},
      {"", 5080, 2540, "w144h72"},
      {"", 5200, 2540, nullptr},                          // 1.2 mm too wide
      {"", 10160, 15400, nullptr},                        // 1.6 mm too long
      {"custom_50x30mm_50x30mm", 5000, 3000, nullptr},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.length));
    const AppMedia* media = MatchMedia(c.name, c.width, c.length);
    if (c.filterName == nullptr)
      EXPECT_EQ(media, nullptr);
    else if (media == nullptr)
      ADD_FAILURE() << "no match";
    else
      EXPECT_STREQ(media->filterName, c.filterName);
  }
}

struct DensityCase {
  int configured, print, density;
};

TEST(AppJobSettings, DarknessBecomesDensity)
{
  const DensityCase cases[] = {
      {43, 0, 7},     // the default: the PPD's DENSITY 7
      {43, -10, 6},   {43, 25, 11},  {43, 40, 13},  // 33, 68 and 83 round up
      {42, 0, 7},
      {0, 0, 1},      {100, 0, 15},  {0, -100, 1},  {100, 100, 15},  // limited to 0..100
      {43, 100, 15},  {43, -100, 1}, {50, 0, 8},    {43, 7, 8},      // 50 x 0.14 = 7
      {10, 0, 2},     {3, 0, 1},     {4, 0, 2},     // 0.42 rounds down, 0.56 up
  };
  for (const DensityCase& c : cases)
    EXPECT_EQ(DensityFor(c.configured, c.print), c.density) << c.configured << " + " << c.print;
}

// PAPPL's web page offers printer-darkness-configured in the steps
// i x 100 / (levels - 1): each step is one DENSITY.
TEST(AppJobSettings, EachWebDarknessStepIsOneDensity)
{
  for (int i = 0; i < kDarknessLevels; ++i) {
    const int step = i * 100 / (kDarknessLevels - 1);
    EXPECT_EQ(DensityFor(step, 0), i + 1) << step;
  }
  EXPECT_EQ(DensityFor(kDefaultDarknessConfigured, 0), 7);
}

TEST(AppJobSettings, SpeedAndOffsets)
{
  EXPECT_EQ(SpeedFor(0), 4);       // not sent: the PPD's default
  EXPECT_EQ(SpeedFor(5080), 2);
  EXPECT_EQ(SpeedFor(15240), 6);
  EXPECT_EQ(SpeedFor(8890), 4);    // 3.5 in/s rounds half away from zero
  EXPECT_EQ(SpeedFor(8800), 3);
  EXPECT_EQ(OffsetDots(0, 203), 0);
  EXPECT_EQ(OffsetDots(500, 203), 40);     // 5 mm: 39.96 dots
  EXPECT_EQ(OffsetDots(-500, 203), -40);
  EXPECT_EQ(OffsetDots(1000, 203), 80);    // 79.92
  EXPECT_EQ(OffsetDots(2000, 203), 80);    // limited
  EXPECT_EQ(OffsetDots(-2000, 300), -80);
  EXPECT_EQ(OffsetDots(300, 300), 35);     // 35.43
  EXPECT_EQ(OffsetDots(13, 203), 1);       // 1.04
}

struct TranslateCase {
  const char* label;
  IppJobValues values;
  FilterJobOptions expected;
};

// Values with a named size: only the fields set differ from the defaults.
IppJobValues Values(const char* name, int width, int length)
{
  IppJobValues v;
  v.sizeName = name;
  v.width = width;
  v.length = length;
  return v;
}

TEST(AppJobSettings, TranslatesAJobIntoTheFiltersOptions)
{
  IppJobValues dark = Values("", 5080, 2540);
  dark.printDarkness = 50;
  dark.printSpeed = 5080;
  dark.continuous = true;
  IppJobValues custom = Values("", 5000, 3000);
  custom.leftOffset = -254;
  custom.topOffset = 677;
  custom.dpi = 300;
  IppJobValues odd = Values("", 5080, 2547);  // 0.07 mm longer than 2 x 1 in
  IppJobValues tiny = Values("", 635, 12345);
  const TranslateCase cases[] = {
      {"defaults", Values("na_4x6_4x6in", 10160, 15240), {"w288h432", "7", "40", "1", "0", "0"}},
      {"dark slow continuous", dark, {"w144h72", "14", "20", "0", "0", "0"}},
      {"custom at 300 dpi", custom, {"Custom.50.00x30.00mm", "7", "40", "1", "-30", "80"}},
      {"near a named size", odd, {"w144h72", "7", "40", "1", "0", "0"}},
      {"custom with hundredths", tiny, {"Custom.6.35x123.45mm", "7", "40", "1", "0", "0"}},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.label);
    const FilterJobOptions o = TranslateJob(c.values);
    EXPECT_EQ(o.pageSize, c.expected.pageSize);
    EXPECT_EQ(o.darkness, c.expected.darkness);
    EXPECT_EQ(o.printSpeed, c.expected.printSpeed);
    EXPECT_EQ(o.mediaTracking, c.expected.mediaTracking);
    EXPECT_EQ(o.horizontal, c.expected.horizontal);
    EXPECT_EQ(o.vertical, c.expected.vertical);
  }
}

// The LabelDoc is the filter's: its own size table, its custom size rule
// (10 mm at least a side), its GAP values and its speed division.
TEST(AppJobSettings, ResolvesThroughTheFiltersSettingsCode)
{
  unsetenv("PPD");
  LabelDoc doc = ResolveLabelDoc({"w288h432", "7", "40", "1", "0", "0"}, LogSink{});
  EXPECT_EQ(doc.width, 102);
  EXPECT_EQ(doc.height, 152);
  EXPECT_EQ(doc.darkness, 7);
  EXPECT_EQ(doc.speed, 4);
  EXPECT_EQ(doc.mediaTracking, 1);

  doc = ResolveLabelDoc({"Custom.50.00x30.00mm", "14", "20", "0", "-30", "80"}, LogSink{});
  EXPECT_EQ(doc.width, 49);   // 141.7 pt / 2.83 x 0.98 = 49.08, truncated
  EXPECT_EQ(doc.height, 29);  // 85.0 pt: 29.45
  EXPECT_EQ(doc.darkness, 14);
  EXPECT_EQ(doc.speed, 2);
  EXPECT_EQ(doc.mediaTracking, 0);
  EXPECT_EQ(doc.horizontal, -30);
  EXPECT_EQ(doc.vertical, 80);

  doc = ResolveLabelDoc({"Custom.6.35x123.45mm", "7", "40", "1", "0", "0"}, LogSink{});
  EXPECT_EQ(doc.width, 10);   // raised to the 10 mm minimum
  EXPECT_EQ(doc.height, 121);  // 349.9 pt: 121.18
}

}  // namespace
