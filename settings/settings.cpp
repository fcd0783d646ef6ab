#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "filter/log.h"
#include "settings/conversions.h"
#include "settings/label_doc.h"

// Keyword of each named size gives the size in points; the millimetres are
// what the printer is sent.
const PageSizeEntry g_page_list[kPageSizeCount] = {
    {"w283h425", 100, 150}, {"w144h72", 51, 25},   {"w162h90", 57, 32},
    {"w216h72", 76, 25},    {"w216h90", 76, 32},   {"w216h144", 76, 51},
    {"w216h216", 76, 76},   {"w288h72", 102, 25},  {"w288h144", 102, 51},
    {"w288h216", 102, 76},  {"w288h288", 102, 102}, {"w288h360", 102, 127},
    {"w288h432", 102, 152}, {"w288h468", 102, 165}, {"w288h936", 102, 330},
};

namespace {

// Job option keywords, in the order each option is compared with them.
enum OptionKeyword { kDarkness, kPrintSpeed, kHorizontal, kVertical, kMediaTracking, kPageSize,
                     kKeywordCount };

constexpr const char* kOptionKeywords[kKeywordCount] = {
    "Darkness", "PrintSpeed", "Horizontal", "Vertical", "MediaTracking", "PageSize"};

// Points per unit of the unit suffixes that CUPS writes after a custom size.
struct CustomUnit {
  const char* suffix;
  float points;
};

constexpr CustomUnit kCustomUnits[] = {
    {"pt", 1.0f},  {"in", 72.0f},          {"ft", 12.0f * 72.0f},
    {"cm", 72.0f / 2.54f}, {"mm", 72.0f / 25.4f}, {"m", 72.0f / 0.0254f},
};

// Points per unit of suffix, or 1 (points) for no or an unknown suffix.
float CustomUnitPoints(const char* suffix)
{
  for (const CustomUnit& unit : kCustomUnits)
    if (strcasecmp(suffix, unit.suffix) == 0)
      return unit.points;
  return 1.0f;
}

// Millimetres from points the way the printer's sizes were always computed:
// divide by 2.83, scale by 0.98, truncate; NaN or out-of-range gives 0.
int16_t PointsToMillimetres(float points)
{
  const double product = static_cast<double>(points) / 2.83 * 0.98;
  if (!(product > -2147483649.0 && product < 2147483648.0))
    return 0;
  return ToInt16(static_cast<int>(product));
}

// Stores the value of one job option into doc, as its keyword says.
void ApplyOption(LabelDoc& doc, OptionKeyword keyword, const char* value)
{
  switch (keyword) {
    case kDarkness:
      doc.darkness = ToInt16(ParseInteger(value));
      break;
    case kPrintSpeed:
      doc.speed = ParseSpeed(value);
      WriteLog("doc->speed = %d", doc.speed);
      break;
    case kHorizontal:
      doc.horizontal = ToInt16(ParseInteger(value));
      break;
    case kVertical:
      doc.vertical = ToInt16(ParseInteger(value));
      break;
    case kMediaTracking:
      doc.mediaTracking = ToInt16(ParseInteger(value));
      WriteLog("doc->mediaTracking = %d", doc.mediaTracking);
      break;
    case kPageSize:
      WriteLog("page_size=%s", value);
      if (std::strstr(value, "Custom") != nullptr)
        SetCustomPageSize(doc, value);
      else
        LookupPageSize(doc, value);
      break;
    case kKeywordCount:
      break;
  }
}

// Applies the job's options in array order; each keyword acts on its first
// option only, and names are matched exactly.
void ApplyJobOptions(LabelDoc& doc, int num_options, const cups_option_t* options)
{
  bool acted[kKeywordCount] = {};
  for (int i = 0; i < num_options; ++i) {
    const char* name = options[i].name ? options[i].name : "";
    const char* value = options[i].value ? options[i].value : "";
    for (int k = 0; k < kKeywordCount; ++k) {
      if (std::strcmp(name, kOptionKeywords[k]) != 0)
        continue;
      if (!acted[k]) {
        acted[k] = true;
        ApplyOption(doc, static_cast<OptionKeyword>(k), value);
      }
      break;
    }
  }
}

}  // namespace

int ParseInteger(const char* text)
{
  // atoi is (int)strtol: out-of-range numbers keep the low 32 bits of the
  // clamped long, exactly as the C library has always done.
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

int16_t ToInt16(int value)
{
  return static_cast<int16_t>(value);
}

int16_t ParseSpeed(const char* text)
{
  return ToInt16(ParseInteger(text) / 10);
}

bool LookupPageSize(LabelDoc& doc, const char* name)
{
  for (const PageSizeEntry& entry : g_page_list) {
    if (std::strcmp(name, entry.name) == 0) {
      doc.width = ToInt16(entry.width);
      doc.height = ToInt16(entry.height);
      return true;
    }
  }
  return false;
}

void SetCustomPageSize(LabelDoc& doc, const char* value)
{
  float w = 0.0f;
  float h = 0.0f;
  int consumed = -1;
  const int count = std::sscanf(value, "Custom.%fx%f%n", &w, &h, &consumed);
  if (count == 2 && consumed >= 0) {
    const float points = CustomUnitPoints(value + consumed);
    w = w * points;
    h = h * points;
  }

  WriteLog("(wxh)|%f|%f|", static_cast<double>(w), static_cast<double>(h));
  WriteLog("(wxh)|%f|%f|", static_cast<double>(w) / 2.83, static_cast<double>(h) / 2.83);
  doc.width = PointsToMillimetres(w);
  doc.height = PointsToMillimetres(h);
  if (doc.height <= kMinCustomSideMm)
    doc.height = kMinCustomSideMm;
  if (doc.width <= kMinCustomSideMm)
    doc.width = kMinCustomSideMm;
  WriteLog("(wxh)|%d|%d|", doc.width, doc.height);
}

void set_pstops_options(LabelDoc& doc, int num_options, const cups_option_t* options)
{
  doc.width = 60;
  doc.height = 40;
  doc.speed = 4;
  doc.darkness = 7;
  doc.mediaTracking = 0;

  set_pstops_with_ppd(doc);

  if (options != nullptr)
    ApplyJobOptions(doc, num_options, options);
}
