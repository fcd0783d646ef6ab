// A job's settings as typed numbers, for a caller that holds them so (the
// printer application, from IPP): no option text is made and read back.
#pragma once

#include "settings/label_doc.h"
#include "settings/log_sink.h"

// What a job asks for, in the units its caller has them.
struct LabelRequest {
  int width = 0;            // label width, hundredths of millimetres
  int length = 0;           // label length, hundredths of millimetres
  int density = 7;          // DENSITY, 1 to 15
  int speed = 4;            // SPEED, inches per second, 2 to 6
  bool continuous = false;  // continuous media; otherwise labels with gaps
  int horizontal = 0;       // bitmap position in dots, -80 to 80
  int vertical = 0;
};

// Limits of what the printer takes.
inline constexpr int kMinDensity = 1;
inline constexpr int kMaxDensity = 15;
inline constexpr int kMinSpeed = 2;
inline constexpr int kMaxSpeed = 6;
inline constexpr int kMaxOffsetDots = 80;

// The settings for request: the size rounded to whole millimetres, as the
// named sizes are (no scaling), every value held within the printer's
// limits. The settings are logged to log, and each value that had to be
// changed with a warning that says what was asked and what is used.
LabelDoc ResolveLabelRequest(const LabelRequest& request, const LogSink& log);
