// The printer application's former media names and its translation of a
// job's IPP values into the core's typed settings request.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "app/job_settings.h"
#include "app/media_names.h"
#include "settings/label_request.h"
#include "settings/page_sizes.h"

namespace {

// A name printer application 1.0.0 saved reads as its size's name now;
// every other name stays as it is.
TEST(MediaNames, FormerNamesReadAsTheirCurrentOnes)
{
  EXPECT_STREQ(CurrentMediaName("na_4x6_4x6in"), "na_index-4x6_4x6in");
  EXPECT_STREQ(CurrentMediaName("om_100x150mm_100x150mm"), "om_small-photo_100x150mm");
  for (const char* same : {"na_index-4x6_4x6in", "oe_2x1-label_2x1in", "custom_50x30mm_50x30mm", ""})
    EXPECT_STREQ(CurrentMediaName(same), same);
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
  LabelRequest expected;
};

// Values of a size: only the fields set differ from the defaults.
IppJobValues Values(int width, int length)
{
  IppJobValues v;
  v.width = width;
  v.length = length;
  return v;
}

// A request of a size: only the fields set differ from the defaults.
LabelRequest Request(int width, int length, int density = 7, int speed = 4,
                     bool continuous = false, int horizontal = 0, int vertical = 0)
{
  return LabelRequest{width, length, density, speed, continuous, horizontal, vertical};
}

TEST(AppJobSettings, TranslatesAJobIntoATypedRequest)
{
  IppJobValues dark = Values(5080, 2540);
  dark.printDarkness = 50;
  dark.printSpeed = 5080;
  dark.continuous = true;
  IppJobValues custom = Values(5000, 3000);
  custom.leftOffset = -254;
  custom.topOffset = 677;
  custom.dpi = 300;
  const TranslateCase cases[] = {
      {"defaults", Values(10160, 15240), Request(10160, 15240)},
      {"dark slow continuous", dark, Request(5080, 2540, 14, 2, true)},
      {"offsets at 300 dpi", custom, Request(5000, 3000, 7, 4, false, -30, 80)},
      {"size passed as asked", Values(635, 12345), Request(635, 12345)},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.label);
    const LabelRequest r = RequestFor(c.values);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.length, c.expected.length);
    EXPECT_EQ(r.density, c.expected.density);
    EXPECT_EQ(r.speed, c.expected.speed);
    EXPECT_EQ(r.continuous, c.expected.continuous);
    EXPECT_EQ(r.horizontal, c.expected.horizontal);
    EXPECT_EQ(r.vertical, c.expected.vertical);
  }
}

struct TrackingCase {
  const char* tracking;  // the job's media-tracking; null: not given
  const char* type;      // the job's media-type; null: not given
  bool printerContinuous;
  bool continuous;
};

// The job's media-tracking wins; a media-type alone says which media is
// loaded; with neither the printer's default holds.
TEST(AppJobSettings, MediaTypeSetsTrackingUnlessTheJobGivesIt)
{
  const TrackingCase cases[] = {
      {nullptr, "continuous", false, true},  {nullptr, "labels", true, false},
      {"gap", "continuous", false, false},   {"continuous", "labels", false, true},
      {"mark", nullptr, true, false},        {nullptr, nullptr, true, true},
      {nullptr, nullptr, false, false},      {nullptr, "stationery", true, true},
  };
  for (const TrackingCase& c : cases)
    EXPECT_EQ(ContinuousMedia(c.tracking, c.type, c.printerContinuous), c.continuous)
        << (c.tracking ? c.tracking : "-") << " " << (c.type ? c.type : "-") << " "
        << c.printerContinuous;
}

}  // namespace
