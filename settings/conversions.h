// Text-to-setting conversions shared by the PPD and the option stages.
#pragma once

#include <cstdint>

#include "settings/label_doc.h"

// One named label size: the keyword and its size in whole millimetres.
struct PageSizeEntry {
  const char* name;
  int width;
  int height;
};

inline constexpr int kPageSizeCount = 15;
extern const PageSizeEntry g_page_list[kPageSizeCount];

// The smallest side a custom page size may have, in millimetres.
inline constexpr int16_t kMinCustomSideMm = 10;

// Reads text as atoi does (white space, sign, digits; no digits gives 0).
int ParseInteger(const char* text);

// Keeps the low 16 bits of value as a signed number (65535 becomes -1).
int16_t ToInt16(int value);

// A speed setting: the integer divided by 10, truncated, then cut to 16 bits.
int16_t ParseSpeed(const char* text);

// Copies the size of the row named exactly by name into doc; returns false and
// leaves doc alone when no row has that name.
bool LookupPageSize(LabelDoc& doc, const char* name);

// Sets doc's size from "Custom.WxH[unit]" (points unless a unit is given),
// raised to at least kMinCustomSideMm per side, logging each step.
void SetCustomPageSize(LabelDoc& doc, const char* value);
