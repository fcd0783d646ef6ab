#include "app/job_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <cups/cups.h>

#include "app/media_sizes.h"

namespace {

// The filter's custom size keyword for a size in hundredths of millimetres:
// "Custom.50.80x25.40mm".
std::string CustomPageSize(int width, int length)
{
  char text[64];
  std::snprintf(text, sizeof text, "Custom.%d.%02dx%d.%02dmm", width / 100, width % 100,
                length / 100, length % 100);
  return text;
}

}  // namespace

int DensityFor(int darknessConfigured, int printDarkness)
{
  const int d = std::clamp(darknessConfigured + printDarkness, 0, 100);
  return 1 + static_cast<int>(std::lround(d * (kDarknessLevels - 1) / 100.0));
}

int SpeedFor(int printSpeed)
{
  if (printSpeed <= 0)
    return kDefaultSpeed;
  return static_cast<int>(std::lround(printSpeed / 2540.0));
}

int OffsetDots(int hundredthsMm, int dpi)
{
  const long dots = std::lround(hundredthsMm * static_cast<double>(dpi) / 2540.0);
  return static_cast<int>(std::clamp<long>(dots, -kMaxOffsetDots, kMaxOffsetDots));
}

FilterJobOptions TranslateJob(const IppJobValues& values)
{
  FilterJobOptions options;
  if (const AppMedia* media = MatchMedia(values.sizeName, values.width, values.length))
    options.pageSize = media->filterName;
  else
    options.pageSize = CustomPageSize(values.width, values.length);
  options.darkness = std::to_string(DensityFor(values.darknessConfigured, values.printDarkness));
  options.printSpeed = std::to_string(SpeedFor(values.printSpeed) * 10);
  options.mediaTracking.assign(1, values.continuous ? '0' : '1');
  options.horizontal = std::to_string(OffsetDots(values.leftOffset, values.dpi));
  options.vertical = std::to_string(OffsetDots(values.topOffset, values.dpi));
  return options;
}

LabelDoc ResolveLabelDoc(const FilterJobOptions& options, const LogSink& log)
{
  cups_option_t list[] = {
      {const_cast<char*>("PageSize"), const_cast<char*>(options.pageSize.c_str())},
      {const_cast<char*>("Darkness"), const_cast<char*>(options.darkness.c_str())},
      {const_cast<char*>("PrintSpeed"), const_cast<char*>(options.printSpeed.c_str())},
      {const_cast<char*>("MediaTracking"), const_cast<char*>(options.mediaTracking.c_str())},
      {const_cast<char*>("Horizontal"), const_cast<char*>(options.horizontal.c_str())},
      {const_cast<char*>("Vertical"), const_cast<char*>(options.vertical.c_str())},
  };
  LabelDoc doc{};
  set_pstops_options(doc, static_cast<int>(sizeof list / sizeof list[0]), list, log);
  return doc;
}
