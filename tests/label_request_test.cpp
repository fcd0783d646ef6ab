// The typed entry of the settings: sizes as asked for, rounded to whole
// millimetres, values held within the printer's limits, and what was
// decided logged to the caller's sink.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/label_request.h"
#include "settings/page_sizes.h"

namespace {

// The messages a sink received, with their levels.
struct LoggedLines {
  std::vector<std::pair<LogLevel, std::string>> lines;

  // Whether a line of level holds text.
  bool Has(LogLevel level, const std::string& text) const
  {
    for (const auto& [l, message] : lines)
      if (l == level && message.find(text) != std::string::npos)
        return true;
    return false;
  }
  // How many lines of level there are.
  size_t Count(LogLevel level) const
  {
    size_t n = 0;
    for (const auto& line : lines)
      n += line.first == level;
    return n;
  }
};

// A sink that keeps every message in a LoggedLines.
LogSink SinkInto(LoggedLines& logged)
{
  return LogSink{[](void* context, LogLevel level, const char* message) {
                   static_cast<LoggedLines*>(context)->lines.emplace_back(level, message);
                 },
                 &logged};
}

struct RequestCase {
  const char* label;
  LabelRequest request;
  int width, height, darkness, speed, tracking, horizontal, vertical;
  const char* warning;  // text of the one warning expected; null: none
};

TEST(ResolveLabelRequest, SizesAsAskedAndValuesWithinLimits)
{
  const RequestCase cases[] = {
      {"4 x 6 in", {10160, 15240, 7, 4, false, 0, 0}, 102, 152, 7, 4, 1, 0, 0, nullptr},
      // No 2 % shrink: 50 x 30 mm is sent as 50 x 30 mm.
      {"50 x 30 mm", {5000, 3000, 14, 2, true, -30, 80}, 50, 30, 14, 2, 0, -30, 80, nullptr},
      {"halves round up", {5050, 2549, 1, 6, false, 0, 0}, 51, 25, 1, 6, 1, 0, 0, nullptr},
      {"the largest label", {kMaxLabelWidth, kMaxLabelLength, 7, 4, false, 0, 0}, 104, 2000, 7, 4,
       1, 0, 0, nullptr},
      {"too small", {635, 12345, 7, 4, false, 0, 0}, 10, 123, 7, 4, 1, 0, 0,
       "Media size 6.35 x 123.45 mm is outside"},
      {"too large", {20000, 300000, 7, 4, false, 0, 0}, 104, 2000, 7, 4, 1, 0, 0,
       "10.00 x 10.00 mm to 103.88 x 2000.00 mm): 103.88 x 2000.00 mm is used"},
      {"no size", {0, 0, 7, 4, false, 0, 0}, 10, 10, 7, 4, 1, 0, 0, "Media size 0.00 x 0.00 mm"},
      {"density", {5000, 3000, 16, 4, false, 0, 0}, 50, 30, 15, 4, 1, 0, 0,
       "DENSITY 16 is outside 1 to 15: 15 is used."},
      {"speed", {5000, 3000, 7, 1, false, 0, 0}, 50, 30, 7, 2, 1, 0, 0,
       "SPEED 1 is outside 2 to 6: 2 is used."},
      {"offset", {5000, 3000, 7, 4, false, 0, -81}, 50, 30, 7, 4, 1, 0, -80,
       "Vertical offset (dots) -81 is outside -80 to 80: -80 is used."},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.label);
    LoggedLines logged;
    const LabelDoc doc = ResolveLabelRequest(c.request, SinkInto(logged));
    EXPECT_EQ(doc.width, c.width);
    EXPECT_EQ(doc.height, c.height);
    EXPECT_EQ(doc.darkness, c.darkness);
    EXPECT_EQ(doc.speed, c.speed);
    EXPECT_EQ(doc.mediaTracking, c.tracking);
    EXPECT_EQ(doc.horizontal, c.horizontal);
    EXPECT_EQ(doc.vertical, c.vertical);
    EXPECT_EQ(doc.referenceX, 0);
    EXPECT_EQ(doc.referenceY, 0);
    EXPECT_EQ(logged.Count(LogLevel::kWarning), c.warning ? 1u : 0u);
    if (c.warning != nullptr) {
      EXPECT_TRUE(logged.Has(LogLevel::kWarning, c.warning)) << c.warning;
    }
    // The settings used are always logged, once.
    EXPECT_EQ(logged.Count(LogLevel::kInfo), 1u);
    EXPECT_TRUE(logged.Has(LogLevel::kInfo, "SIZE " + std::to_string(c.width) + "mm," +
                                                std::to_string(c.height) + "mm"));
  }
}

}  // namespace
