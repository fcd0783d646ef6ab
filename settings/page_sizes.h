// The label sizes: the named sizes the PPD offers, and custom sizes.
#pragma once

#include <cstdint>
#include <iterator>

#include "settings/label_doc.h"
#include "settings/log_sink.h"

// One named label size. Every caller reads its sizes from g_page_list: the
// filter's PageSize keywords, the PPD (its sizes are generated from this
// table at build time) and the printer application's media list.
struct PageSizeEntry {
  const char* name;      // PPD PageSize keyword, "wWIDTHhHEIGHT" in points
  int width;             // millimetres, as the printer is sent them (SIZE)
  int height;
  const char* text;      // the PPD's name for people
  const char* pwgName;   // PWG name as libcups spells it (its own table's, if it has the size)
  int pwgWidth;          // the PWG name's size, hundredths of millimetres
  int pwgLength;
  const char* formerPwgName;  // the name printer application 1.0.0 saved; null: the same
};

// The named sizes, in the PPD's order. The name part of a PWG
// self-describing name takes no '.': sizes with fractions of an inch are
// named after their keyword.
inline constexpr PageSizeEntry g_page_list[] = {
    {"w283h425", 100, 150, "100 x 150 mm", "om_small-photo_100x150mm", 10000, 15000, "om_100x150mm_100x150mm"},
    {"w144h72", 51, 25, "2.00 x 1.00\"", "oe_2x1-label_2x1in", 5080, 2540, nullptr},
    {"w162h90", 57, 32, "2.25 x 1.25\"", "oe_w162h90-label_2.25x1.25in", 5715, 3175, nullptr},
    {"w216h72", 76, 25, "3.00 x 1.00\"", "oe_3x1-label_3x1in", 7620, 2540, nullptr},
    {"w216h90", 76, 32, "3.00 x 1.25\"", "oe_w216h90-label_3x1.25in", 7620, 3175, nullptr},
    {"w216h144", 76, 51, "3.00 x 2.00\"", "oe_3x2-label_3x2in", 7620, 5080, nullptr},
    {"w216h216", 76, 76, "3.00 x 3.00\"", "oe_3x3-label_3x3in", 7620, 7620, nullptr},
    {"w288h72", 102, 25, "4.00 x 1.00\"", "oe_4x1-label_4x1in", 10160, 2540, nullptr},
    {"w288h144", 102, 51, "4.00 x 2.00\"", "oe_4x2-label_4x2in", 10160, 5080, nullptr},
    {"w288h216", 102, 76, "4.00 x 3.00\"", "oe_4x3-label_4x3in", 10160, 7620, nullptr},
    {"w288h288", 102, 102, "4.00 x 4.00\"", "oe_4x4-label_4x4in", 10160, 10160, nullptr},
    {"w288h360", 102, 127, "4.00 x 5.00\"", "oe_4x5-label_4x5in", 10160, 12700, nullptr},
    {"w288h432", 102, 152, "4.00 x 6.00\"", "na_index-4x6_4x6in", 10160, 15240, "na_4x6_4x6in"},
    {"w288h468", 102, 165, "4.00 x 6.50\"", "oe_w288h468-label_4x6.5in", 10160, 16510, nullptr},
    {"w288h936", 102, 330, "4.00 x 13.00\"", "oe_4x13-label_4x13in", 10160, 33020, nullptr},
};

// How many named sizes there are: the table's rows.
inline constexpr int kPageSizeCount = static_cast<int>(std::size(g_page_list));

// The default label, in the PPD and the printer application: 4 x 6 in.
inline constexpr int kDefaultPageSize = 12;

// The smallest side a custom page size may have, in millimetres.
inline constexpr int16_t kMinCustomSideMm = 10;

// The labels the printer takes, in hundredths of millimetres: at least
// kMinCustomSideMm a side, at most 4.09 in wide and 2 m long.
inline constexpr int kMinLabelSide = kMinCustomSideMm * 100;
inline constexpr int kMaxLabelWidth = 10388;
inline constexpr int kMaxLabelLength = 200000;

// The custom size range under the PWG names PAPPL advertises it with, and
// in points as the PPD gives it (MinSize, MaxSize).
inline constexpr const char* kCustomMinName = "custom_min_10x10mm";
inline constexpr const char* kCustomMaxName = "custom_max_103.88x2000mm";
inline constexpr const char* kCustomMinPoints = "28.35 28.35";
inline constexpr const char* kCustomMaxPoints = "294.48 5669.29";

// Copies the size of the row named exactly by name into doc; returns false and
// leaves doc alone when no row has that name.
bool LookupPageSize(LabelDoc& doc, const char* name);

// Sets doc's size from "Custom.WxH[unit]" (points unless a unit is given),
// raised to at least kMinCustomSideMm per side, logging each step to log.
void SetCustomPageSize(LabelDoc& doc, const char* value, const LogSink& log);
