#include <cstdlib>
#include <memory>

// The PPD reader is marked deprecated in libcups 2.4 but is still the way a
// filter reads its queue's PPD; the warning is silenced for this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "filter/log.h"
#include "settings/label_doc.h"
#include "settings/option_values.h"
#include "settings/page_sizes.h"

namespace {

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// Value of the PPD attribute name, logged when present; null when absent.
const char* FindDefault(ppd_file_t* ppd, const char* name)
{
  ppd_attr_t* attr = ppdFindAttr(ppd, name, nullptr);
  if (attr == nullptr)
    return nullptr;
  const char* value = attr->value ? attr->value : "";
  WriteLog("ppdfile %s:%s", attr->name, value);
  return value;
}

}  // namespace

void set_pstops_with_ppd(LabelDoc& doc)
{
  const char* path = std::getenv("PPD");
  WriteLog("PPD=%s", path ? path : "(null)");

  PpdPtr ppd(path ? ppdOpenFile(path) : nullptr);
  if (!ppd) {
    WriteLog("can't param ppdfile");
    return;
  }
  WriteLog("module_number:%d", ppd->model_number);

  // A named size only: the queue's default never carries a custom size.
  if (const char* value = FindDefault(ppd.get(), "DefaultPageSize"))
    LookupPageSize(doc, value);
  if (const char* value = FindDefault(ppd.get(), "DefaultDarkness"))
    doc.darkness = ToInt16(ParseInteger(value));
  if (const char* value = FindDefault(ppd.get(), "DefaultPrintSpeed"))
    doc.speed = ParseSpeed(value);
  if (const char* value = FindDefault(ppd.get(), "DefaultVertical"))
    doc.vertical = ToInt16(ParseInteger(value));
  if (const char* value = FindDefault(ppd.get(), "DefaultHorizontal"))
    doc.horizontal = ToInt16(ParseInteger(value));
  if (const char* value = FindDefault(ppd.get(), "DefaultMediaTracking"))
    doc.mediaTracking = ToInt16(ParseInteger(value));

  WriteLog("ppdfile PageSize:%dx%d", doc.width, doc.height);
  WriteLog("ppdfile Speed:%d", doc.speed);
  WriteLog("ppdfile Darkness:%d", doc.darkness);
  WriteLog("ppdfile MediaTracking:%d", doc.mediaTracking);
}

#pragma GCC diagnostic pop
