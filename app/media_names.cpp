#include "app/media_names.h"

#include <cstring>

#include "settings/page_sizes.h"

namespace {

// Sets col's size name to its current name; true when it changed.
bool Rename(pappl_media_col_t& col)
{
  const char* current = CurrentMediaName(col.size_name);
  if (current == col.size_name)
    return false;
  std::strncpy(col.size_name, current, sizeof col.size_name - 1);
  col.size_name[sizeof col.size_name - 1] = '\0';
  return true;
}

// Makes col's media type say its tracking; true when it changed.
bool MatchTypeToTracking(pappl_media_col_t& col)
{
  if (col.tracking == 0)
    return false;  // no tracking to say
  const char* type = MediaTypeForTracking(col.tracking);
  if (std::strcmp(col.type, type) == 0)
    return false;
  std::strncpy(col.type, type, sizeof col.type - 1);
  col.type[sizeof col.type - 1] = '\0';
  return true;
}

// Tidies one printer's default and ready media: former names renamed when
// renameFormer is set (a non-null data), media types made to say tracking.
void TidyPrinterMedia(pappl_printer_t* printer, void* renameFormer)
{
  pappl_pr_driver_data_t data;
  if (papplPrinterGetDriverData(printer, &data) == nullptr)
    return;
  bool changed = renameFormer != nullptr && Rename(data.media_default);
  changed = MatchTypeToTracking(data.media_default) || changed;
  if (changed)
    papplPrinterSetDriverDefaults(printer, &data, 0, nullptr);
  bool ready = false;
  for (int i = 0; i < data.num_source && i < PAPPL_MAX_SOURCE; ++i) {
    if (data.media_ready[i].size_name[0] == '\0')
      continue;
    ready = (renameFormer != nullptr && Rename(data.media_ready[i])) || ready;
    ready = MatchTypeToTracking(data.media_ready[i]) || ready;
  }
  if (ready)
    papplPrinterSetReadyMedia(printer, data.num_source, data.media_ready);
}

}  // namespace

const char* CurrentMediaName(const char* name)
{
  for (const PageSizeEntry& size : g_page_list)
    if (size.formerPwgName != nullptr && std::strcmp(name, size.formerPwgName) == 0)
      return size.pwgName;
  return name;
}

void RenameFormerMedia(pappl_system_t* system)
{
  static int rename = 1;
  papplSystemIteratePrinters(system, TidyPrinterMedia, &rename);
}

const char* MediaTypeForTracking(pappl_media_tracking_t tracking)
{
  return tracking == PAPPL_MEDIA_TRACKING_CONTINUOUS ? "continuous" : "labels";
}

bool KeepMediaTypeWithTracking(pappl_system_t* system, void*)
{
  papplSystemIteratePrinters(system, TidyPrinterMedia, nullptr);
  return true;
}
