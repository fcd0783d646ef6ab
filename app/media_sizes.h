// The label sizes the printer application offers: the filter's fifteen named
// sizes under their PWG self-describing names, and the custom size range of
// the queue PPD. Sizes are in hundredths of millimetres, as IPP gives them.
#pragma once

#include "settings/page_sizes.h"

// One named label size: its PWG name, the filter's PageSize keyword, its size.
struct AppMedia {
  const char* pwgName;     // e.g. "na_4x6_4x6in"
  const char* filterName;  // e.g. "w288h432", a row of g_page_list
  int width;               // hundredths of millimetres
  int length;
};

inline constexpr int kAppMediaCount = kPageSizeCount;
extern const AppMedia kAppMedia[kAppMediaCount];

// The custom size range: at least 10 mm a side, at most 4.09 in by 2 m,
// in hundredths of millimetres, and the PWG names PAPPL advertises it with.
inline constexpr int kCustomMinSide = 1000;
inline constexpr int kCustomMaxWidth = 10388;
inline constexpr int kCustomMaxLength = 200000;
inline constexpr const char* kCustomMinName = "custom_min_10x10mm";
inline constexpr const char* kCustomMaxName = "custom_max_103.88x2000mm";

// The default label: 4 x 6 in, as in the queue PPD.
inline constexpr int kDefaultMediaIndex = 12;
