// A print job's IPP values turned into the label settings, through the
// core's typed entry: the printer application and the filter print with the
// same settings code, and no option text is made and read back.
#pragma once

#include "settings/label_request.h"

// The job's values as IPP gives them (PAPPL's print options).
struct IppJobValues {
  int width = 0;               // media-size, hundredths of millimetres
  int length = 0;
  int darknessConfigured = 43; // printer-darkness-configured, 0 to 100
  int printDarkness = 0;       // print-darkness, -100 to 100
  int printSpeed = 0;          // print-speed in 2540ths of an inch per second; 0: default
  bool continuous = false;     // continuous media; otherwise labels with gaps
  int leftOffset = 0;          // media-left-offset, hundredths of millimetres
  int topOffset = 0;           // media-top-offset, hundredths of millimetres
  int dpi = 203;               // the driver's resolution
};

// Limits the printer takes.
inline constexpr int kDefaultSpeed = 4;        // in/s
inline constexpr int kDarknessLevels = kMaxDensity;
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

// Whether a job's media is continuous: its own media-tracking when it gives
// one ("continuous" or another), else its media-type when that is
// "continuous" or "labels", else the printer's default tracking. Null: not
// given by the job.
bool ContinuousMedia(const char* jobTracking, const char* jobType, bool printerContinuous);

// The typed settings request for a job's IPP values.
LabelRequest RequestFor(const IppJobValues& values);
