/*
 * Walks the job's option list once, matching each name against a keyword table whose index tells
 * ApplyOption which field to set. A field whose keyword is absent keeps what doc held on entry, so
 * defaults must be in place before the call. The number conversions and size parsing are shared
 * with other stages.
 */
#include "settings/job_options.h"

#include <cstring>

#include "settings/option_values.h"
#include "settings/page_sizes.h"

namespace {

// Job option keywords, in the order each option is compared with them.
enum OptionKeyword { kDarkness, kPrintSpeed, kHorizontal, kVertical, kMediaTracking, kPageSize,
                     kKeywordCount };

constexpr const char* kOptionKeywords[kKeywordCount] = {
    "Darkness", "PrintSpeed", "Horizontal", "Vertical", "MediaTracking", "PageSize"};

// Stores the value of one job option into doc, as its keyword says.
void ApplyOption(LabelDoc& doc, OptionKeyword keyword, const char* value, const LogSink& log)
{
  switch (keyword) {
    case kDarkness:
      doc.darkness = ToInt16(ParseInteger(value));
      break;
    case kPrintSpeed:
      // The text holds ten times the stored speed: "40" gives 4, and so does "45".
      doc.speed = ParseSpeed(value);
      LogTo(log, LogLevel::kDebug, "doc->speed = %d", doc.speed);
      break;
    case kHorizontal:
      doc.horizontal = ToInt16(ParseInteger(value));
      break;
    case kVertical:
      doc.vertical = ToInt16(ParseInteger(value));
      break;
    case kMediaTracking:
      doc.mediaTracking = ToInt16(ParseInteger(value));
      LogTo(log, LogLevel::kDebug, "doc->mediaTracking = %d", doc.mediaTracking);
      break;
    case kPageSize:
      LogTo(log, LogLevel::kDebug, "page_size=%s", value);
      // "Custom" is looked for anywhere in the value; other values must name a table row exactly,
      // or the size stays as it was.
      if (std::strstr(value, "Custom") != nullptr)
        SetCustomPageSize(doc, value, log);
      else
        LookupPageSize(doc, value);
      break;
    case kKeywordCount:
      break;
  }
}

}  // namespace

void ApplyJobOptions(LabelDoc& doc, int num_options, const cups_option_t* options,
                     const LogSink& log)
{
  bool acted[kKeywordCount] = {};
  for (int i = 0; i < num_options; ++i) {
    // strcmp and strtol must not be given null, so both pointers are replaced first.
    const char* name = options[i].name ? options[i].name : "";
    const char* value = options[i].value ? options[i].value : "";
    for (int k = 0; k < kKeywordCount; ++k) {
      if (std::strcmp(name, kOptionKeywords[k]) != 0)
        continue;
      if (!acted[k]) {
        // Set whatever the value turns out to be: an unknown PageSize still uses up its keyword.
        acted[k] = true;
        ApplyOption(doc, static_cast<OptionKeyword>(k), value, log);
      }
      break;
    }
  }
}
