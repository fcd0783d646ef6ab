// The printer application's drivers: one row per KQ212 model, and how a
// printer's IEEE 1284 device ID picks one.
#pragma once

#include <cstddef>
#include <iterator>

// One driver: what PAPPL lists and what the driver callback sets up.
struct DriverModel {
  const char* name;          // driver name, as "add -m" takes it
  const char* description;   // for people, in PAPPL's driver list
  const char* deviceId;      // the device ID PAPPL matches (MFG and MDL)
  const char* makeAndModel;  // printer-make-and-model
  const char* deviceModel;   // the MDL a device of this model reports, or starts with
  int dpi;                   // the print head's resolution
};

// The drivers, one per print head resolution.
inline constexpr DriverModel kDriverModels[] = {
    {"kq212_203dpi", "KQ212 203 dpi", "MFG:KQ;MDL:KQ212;", "KQ KQ212", "KQ212", 203},
    {"kq212_300dpi", "KQ212 300 dpi", "MFG:KQ;MDL:KQ212 300;", "KQ KQ212 300 dpi", "KQ212 300", 300},
};
inline constexpr int kDriverCount = static_cast<int>(std::size(kDriverModels));

// The row of the driver named name, or nullptr.
const DriverModel* FindDriverModel(const char* name);

// The row for a device whose device ID gives model (MODEL or MDL): the row
// whose deviceModel is the longest that model starts with, letter case
// aside; nullptr when none is.
const DriverModel* DriverModelForDevice(const char* model);
