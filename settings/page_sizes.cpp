#include "settings/page_sizes.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "settings/log_sink.h"
#include "settings/option_values.h"

namespace {

// Points per unit of the unit suffixes that CUPS writes after a custom size.
struct CustomUnit {
  const char* suffix;
  float points;
};

constexpr CustomUnit kCustomUnits[] = {
    {"pt", 1.0f},  {"in", 72.0f},          {"ft", 12.0f * 72.0f},
    {"cm", 72.0f / 2.54f}, {"mm", 72.0f / 25.4f}, {"m", 72.0f / 0.0254f},
};

// Points per unit of suffix, or 1 (points) for no or an unknown suffix.
float CustomUnitPoints(const char* suffix)
{
  for (const CustomUnit& unit : kCustomUnits)
    if (strcasecmp(suffix, unit.suffix) == 0)
      return unit.points;
  return 1.0f;
}

// Millimetres from points the way the printer's sizes were always computed:
// divide by 2.83, scale by 0.98, truncate; NaN or out-of-range gives 0.
int16_t PointsToMillimetres(float points)
{
  const double product = static_cast<double>(points) / 2.83 * 0.98;
  if (!(product > -2147483649.0 && product < 2147483648.0))
    return 0;
  return ToInt16(static_cast<int>(product));
}

}  // namespace

bool LookupPageSize(LabelDoc& doc, const char* name)
{
  for (const PageSizeEntry& entry : g_page_list) {
    if (std::strcmp(name, entry.name) == 0) {
      doc.width = ToInt16(entry.width);
      doc.height = ToInt16(entry.height);
      return true;
    }
  }
  return false;
}

void SetCustomPageSize(LabelDoc& doc, const char* value, const LogSink& log)
{
  float w = 0.0f;
  float h = 0.0f;
  int consumed = -1;
  const int count = std::sscanf(value, "Custom.%fx%f%n", &w, &h, &consumed);
  if (count == 2 && consumed >= 0) {
    const float points = CustomUnitPoints(value + consumed);
    w = w * points;
    h = h * points;
  }

  LogTo(log, LogLevel::kDebug, "(wxh)|%f|%f|", static_cast<double>(w), static_cast<double>(h));
  LogTo(log, LogLevel::kDebug, "(wxh)|%f|%f|", static_cast<double>(w) / 2.83,
        static_cast<double>(h) / 2.83);
  doc.width = PointsToMillimetres(w);
  doc.height = PointsToMillimetres(h);
  if (doc.height <= kMinCustomSideMm)
    doc.height = kMinCustomSideMm;
  if (doc.width <= kMinCustomSideMm)
    doc.width = kMinCustomSideMm;
  LogTo(log, LogLevel::kDebug, "(wxh)|%d|%d|", doc.width, doc.height);
}
