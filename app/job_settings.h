// A print job's IPP values turned into the filter's own job options, and
// those into the LabelDoc the filter would use: the printer application and
// the filter print a job with the same settings code.
#pragma once

#include <string>

#include "settings/label_doc.h"

// The job's values as IPP gives them (PAPPL's print options).
struct IppJobValues {
  const char* sizeName = "";   // media-size-name, may be empty
  int width = 0;               // media-size, hundredths of millimetres
  int length = 0;
  int darknessConfigured = 43; // printer-darkness-configured, 0 to 100
  int printDarkness = 0;       // print-darkness, -100 to 100
  int printSpeed = 0;          // print-speed in 2540ths of an inch per second; 0: default
  bool continuous = false;     // media-tracking continuous; otherwise gap
  int leftOffset = 0;          // media-left-offset, hundredths of millimetres
  int topOffset = 0;           // media-top-offset, hundredths of millimetres
  int dpi = 203;               // the driver's resolution
};

// The filter's job options for those values, as text.
struct FilterJobOptions {
  std::string pageSize;       // "w288h432" or "Custom.WxHmm"
  std::string darkness;       // DENSITY, 1 to 15
  std::string printSpeed;     // tenths of inch per second, "40" for SPEED 4
  std::string mediaTracking;  // "0" continuous, "1" gap
  std::string horizontal;     // dots, -80 to 80
  std::string vertical;
};

// Limits the printer takes.
inline constexpr int kDefaultSpeed = 4;        // in/s
inline constexpr int kMaxOffsetDots = 80;
inline constexpr int kDarknessLevels = 15;
// DENSITY 7, the PPD's default. PAPPL's web page offers the steps
// i x 100 / 14, of which 43 is none: the page's footer script adds the
// printer's own value to its menu (web_footer.h).
inline constexpr int kDefaultDarknessConfigured = 43;

// DENSITY for a configured darkness and a job's print-darkness.
int DensityFor(int darknessConfigured, int printDarkness);

// SPEED in inches per second for print-speed (0 gives the default).
int SpeedFor(int printSpeed);

// An offset in hundredths of millimetres as dots at dpi, rounded, within +-80.
int OffsetDots(int hundredthsMm, int dpi);

// The filter's options for a job's IPP values.
FilterJobOptions TranslateJob(const IppJobValues& values);

// The LabelDoc the filter's settings code makes of those options.
LabelDoc ResolveLabelDoc(const FilterJobOptions& options, const LogSink& log);
