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

// Renames the former names in one printer's default and ready media.
void RenameInPrinter(pappl_printer_t* printer, void*)
{
  pappl_pr_driver_data_t data;
  if (papplPrinterGetDriverData(printer, &data) == nullptr)
    return;
  if (Rename(data.media_default))
    papplPrinterSetDriverDefaults(printer, &data, 0, nullptr);
  bool renamed = false;
  for (int i = 0; i < data.num_source && i < PAPPL_MAX_SOURCE; ++i)
    renamed = Rename(data.media_ready[i]) || renamed;
  if (renamed)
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
  papplSystemIteratePrinters(system, RenameInPrinter, nullptr);
}
