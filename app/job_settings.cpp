/*
 * Turns a job's IPP numbers into label settings: RequestFor copies the size and the continuous
 * flag as given and has the helpers scale and round the rest.
 */
#include "app/job_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int DensityFor(int darknessConfigured, int printDarkness)
{
  const int d = std::clamp(darknessConfigured + printDarkness, 0, 100);
  // Level 1 is the lowest, so the scale has one step fewer than levels: with 14 steps, 43 gives
  // 6.02, rounded to 6, hence DENSITY 7.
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
  // An inch is 2540 hundredths of a millimetre: 100 at 203 dpi is 7.99, so 8 dots.
  const long dots = std::lround(hundredthsMm * static_cast<double>(dpi) / 2540.0);
  return static_cast<int>(std::clamp<long>(dots, -kMaxOffsetDots, kMaxOffsetDots));
}

bool ContinuousMedia(const char* jobTracking, const char* jobType, bool printerContinuous)
{
  // A tracking value given by the job settles it, even when the type says otherwise.
  if (jobTracking != nullptr)
    return std::strcmp(jobTracking, "continuous") == 0;
  if (jobType != nullptr && std::strcmp(jobType, "continuous") == 0)
    return true;
  if (jobType != nullptr && std::strcmp(jobType, "labels") == 0)
    return false;
  return printerContinuous;
}

LabelRequest RequestFor(const IppJobValues& values)
{
  LabelRequest request;
  request.width = values.width;
  request.length = values.length;
  request.density = DensityFor(values.darknessConfigured, values.printDarkness);
  request.speed = SpeedFor(values.printSpeed);
  request.continuous = values.continuous;
  request.horizontal = OffsetDots(values.leftOffset, values.dpi);
  request.vertical = OffsetDots(values.topOffset, values.dpi);
  return request;
}
