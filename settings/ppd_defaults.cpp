#include <cstdlib>
#include <memory>

// The PPD reader is marked deprecated in libcups 2.4 but is still the way a
// filter reads its queue's PPD; the warning is silenced for this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "settings/label_doc.h"
#include "settings/log_sink.h"
#include "settings/option_values.h"
#include "settings/page_sizes.h"

namespace {

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// Value of the PPD attribute name, logged when present; null when absent.
const char* FindDefault(ppd_file_t* ppd, const char* name, const LogSink& log)
{
  ppd_attr_t* attr = ppdFindAttr(ppd, name, nullptr);
  if (attr == nullptr)
    return nullptr;
  const char* value = attr->value ? attr->value : "";
  LogTo(log, LogLevel::kDebug, "ppdfile %s:%s", attr->name, value);
  return value;
}

}  // namespace

void set_pstops_with_ppd(LabelDoc& doc, const LogSink& log)
{
  const char* path = std::getenv("PPD");
  LogTo(log, LogLevel::kDebug, "PPD=%s", path ? path : "(null)");

  PpdPtr ppd(path ? ppdOpenFile(path) : nullptr);
  if (!ppd) {
    LogTo(log, LogLevel::kDebug, "can't param ppdfile");
    return;
  }
  LogTo(log, LogLevel::kDebug, "module_number:%d", ppd->model_number);

  // A named size only: the queue's default never carries a custom size.
  if (const char* value = FindDefault(ppd.get(), "DefaultPageSize", log))
    LookupPageSize(doc, value);
  if (const char* value = FindDefault(ppd.get(), "DefaultDarkness", log))
    doc.darkness = ToInt16(ParseInteger(value));
  if (const char* value = FindDefault(ppd.get(), "DefaultPrintSpeed", log))
    doc.speed = ParseSpeed(value);
  if (const char* value = FindDefault(ppd.get(), "DefaultVertical", log))
    doc.vertical = ToInt16(ParseInteger(value));
  if (const char* value = FindDefault(ppd.get(), "DefaultHorizontal", log))
    doc.horizontal = ToInt16(ParseInteger(value));
  if (const char* value = FindDefault(ppd.get(), "DefaultMediaTracking", log))
    doc.mediaTracking = ToInt16(ParseInteger(value));

  LogTo(log, LogLevel::kDebug, "ppdfile PageSize:%dx%d", doc.width, doc.height);
  LogTo(log, LogLevel::kDebug, "ppdfile Speed:%d", doc.speed);
  LogTo(log, LogLevel::kDebug, "ppdfile Darkness:%d", doc.darkness);
  LogTo(log, LogLevel::kDebug, "ppdfile MediaTracking:%d", doc.mediaTracking);
}

#pragma GCC diagnostic pop
