// Resolving a job's settings: built-in defaults, then the queue PPD, then
// the job's options.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/label_doc.h"
#include "tests/support/settings_fixture.h"

namespace {

// Each test with its own log and no PPD unless it names one.
class SetPstopsOptions : public Settings {};

TEST_F(SetPstopsOptions, BuiltInDefaultsWithoutPpdOrOptions)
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

TEST_F(SetPstopsOptions, DefaultsLeaveThePositionFieldsAlone)
{
  LabelDoc doc{};
  doc.horizontal = 5;
  doc.vertical = -3;
  doc.speed = 99;
  set_pstops_options(doc, 0, nullptr, DiagnosticLogSink());
  EXPECT_EQ(doc.horizontal, 5);
  EXPECT_EQ(doc.vertical, -3);
  EXPECT_EQ(doc.speed, 4);
}

TEST_F(SetPstopsOptions, JobOptionsWinOverThePpd)
{
  UsePpd("*DefaultDarkness: 12\n*DefaultPageSize: w216h144\n");
  const LabelDoc doc = Resolve({{"Darkness", "3"}, {"PageSize", "w288h432"}});
  EXPECT_EQ(doc.darkness, 3);
  EXPECT_EQ(doc.width, 102);
  EXPECT_EQ(doc.height, 152);
}

}  // namespace
