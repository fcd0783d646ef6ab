/*
 * Turns a request of typed numbers into a LabelDoc without ever refusing it: a value out of range
 * is replaced by the nearest limit and reported as a warning. Sizes are clamped in hundredths of
 * millimetres and only then rounded, while density, speed and offsets go through Limit. The
 * closing info message puts the size asked for beside the settings decided.
 */
#include "settings/label_request.h"

#include <algorithm>
#include <cstdio>

#include "settings/option_values.h"
#include "settings/page_sizes.h"

namespace {

// Hundredths of millimetres as "50.80".
struct Hundredths {
  char text[24];
};
// Returns the text by value so that one LogTo call can hold several at once; each temporary lives
// until that call ends.
Hundredths Format(int hundredths)
{
  Hundredths out{};
  const int magnitude = hundredths < 0 ? -hundredths : hundredths;
  std::snprintf(out.text, sizeof out.text, "%s%d.%02d", hundredths < 0 ? "-" : "",
                magnitude / 100, magnitude % 100);
  return out;
}

// Whole millimetres nearest to hundredths (halves away from zero).
int RoundToMillimetres(int hundredths)
{
  // Adding 50 before the truncating division does the rounding: 5080 gives 51 and 5715 gives 57.
  return hundredths >= 0 ? (hundredths + 50) / 100 : -((-hundredths + 50) / 100);
}

// value held within [low, high]; a warning names what and the value used.
int Limit(int value, int low, int high, const char* what, const LogSink& log)
{
  const int held = std::clamp(value, low, high);
  if (held != value)
    LogTo(log, LogLevel::kWarning, "%s %d is outside %d to %d: %d is used.", what, value, low,
          high, held);
  return held;
}

}  // namespace

LabelDoc ResolveLabelRequest(const LabelRequest& request, const LogSink& log)
{
  // Zeroing matters for referenceX and referenceY, which nothing below sets.
  LabelDoc doc{};
  SetBuiltInDefaults(doc);

  const int width = std::clamp(request.width, kMinLabelSide, kMaxLabelWidth);
  const int length = std::clamp(request.length, kMinLabelSide, kMaxLabelLength);
  if (width != request.width || length != request.length)
    LogTo(log, LogLevel::kWarning,
          "Media size %s x %s mm is outside the labels the printer takes (%s x %s mm to %s x "
          "%s mm): %s x %s mm is used.",
          Format(request.width).text, Format(request.length).text, Format(kMinLabelSide).text,
          Format(kMinLabelSide).text, Format(kMaxLabelWidth).text, Format(kMaxLabelLength).text,
          Format(width).text, Format(length).text);
  // After clamping, the sides round to at most 104 and 2000 mm, so the cut to 16 bits loses
  // nothing.
  doc.width = ToInt16(RoundToMillimetres(width));
  doc.height = ToInt16(RoundToMillimetres(length));

  doc.darkness = ToInt16(Limit(request.density, kMinDensity, kMaxDensity, "DENSITY", log));
  doc.speed = ToInt16(Limit(request.speed, kMinSpeed, kMaxSpeed, "SPEED", log));
  doc.mediaTracking = request.continuous ? 0 : 1;
  doc.horizontal = ToInt16(
      Limit(request.horizontal, -kMaxOffsetDots, kMaxOffsetDots, "Horizontal offset (dots)", log));
  doc.vertical = ToInt16(
      Limit(request.vertical, -kMaxOffsetDots, kMaxOffsetDots, "Vertical offset (dots)", log));

  LogTo(log, LogLevel::kInfo,
        "Label settings: SIZE %dmm,%dmm (asked %s x %s mm), DENSITY %d, SPEED %d, %s, offsets "
        "%d,%d dots",
        doc.width, doc.height, Format(request.width).text, Format(request.length).text,
        doc.darkness, doc.speed, request.continuous ? "continuous media" : "labels with gaps",
        doc.horizontal, doc.vertical);
  return doc;
}
