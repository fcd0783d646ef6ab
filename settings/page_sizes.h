// The label sizes: the named sizes the PPD offers, and custom sizes.
#pragma once

#include <cstdint>
#include <iterator>

#include "settings/label_doc.h"
#include "settings/log_sink.h"

// One named label size: the keyword and its size in whole millimetres.
struct PageSizeEntry {
  const char* name;
  int width;
  int height;
};

// Each keyword gives the size in points; the millimetres are what the printer
// is sent. The PPD (packaging/kq212.drv) offers the same sizes in this order.
inline constexpr PageSizeEntry g_page_list[] = {
    {"w283h425", 100, 150}, {"w144h72", 51, 25},   {"w162h90", 57, 32},
    {"w216h72", 76, 25},    {"w216h90", 76, 32},   {"w216h144", 76, 51},
    {"w216h216", 76, 76},   {"w288h72", 102, 25},  {"w288h144", 102, 51},
    {"w288h216", 102, 76},  {"w288h288", 102, 102}, {"w288h360", 102, 127},
    {"w288h432", 102, 152}, {"w288h468", 102, 165}, {"w288h936", 102, 330},
};

// How many named sizes there are: the table's rows.
inline constexpr int kPageSizeCount = static_cast<int>(std::size(g_page_list));

// The smallest side a custom page size may have, in millimetres.
inline constexpr int16_t kMinCustomSideMm = 10;

// The labels the printer takes, in hundredths of millimetres: at least
// kMinCustomSideMm a side, at most 4.09 in wide and 2 m long.
inline constexpr int kMinLabelSide = kMinCustomSideMm * 100;
inline constexpr int kMaxLabelWidth = 10388;
inline constexpr int kMaxLabelLength = 200000;

// Copies the size of the row named exactly by name into doc; returns false and
// leaves doc alone when no row has that name.
bool LookupPageSize(LabelDoc& doc, const char* name);

// Sets doc's size from "Custom.WxH[unit]" (points unless a unit is given),
// raised to at least kMinCustomSideMm per side, logging each step to log.
void SetCustomPageSize(LabelDoc& doc, const char* value, const LogSink& log);
