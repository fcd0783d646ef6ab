/*
 * Carries each printer's speed default between PAPPL's driver data and lines of text. For saving,
 * the printers are walked into records that are then formatted; for loading, the text is parsed
 * back and each record is matched to a live printer by ID. The printers must therefore exist
 * before the load runs.
 */
#include "app/state_defaults.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "app/atomic_file.h"

namespace {

// Adds printer's defaults to the records in data.
void CollectDefaults(pappl_printer_t* printer, void* data)
{
  pappl_pr_driver_data_t driver{};
  papplPrinterGetDriverData(printer, &driver);
  auto* records = static_cast<std::vector<SavedDefaults>*>(data);
  records->push_back({papplPrinterGetID(printer), driver.speed_default});
}

}  // namespace

std::string FormatSavedDefaults(const std::vector<SavedDefaults>& records)
{
  std::string text;
  for (const SavedDefaults& record : records)
    text += "printer " + std::to_string(record.printerId) + " print-speed-default " +
            std::to_string(record.speedDefault) + "\n";
  return text;
}

std::vector<SavedDefaults> ParseSavedDefaults(const std::string& text)
{
  std::vector<SavedDefaults> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string printer, name, rest;
    SavedDefaults record;
    // The last read must fail: "printer 3 print-speed-default 5080" gives ID 3 and speed 5080,
    // while a fifth word drops the line.
    if (!(words >> printer >> record.printerId >> name >> record.speedDefault) || words >> rest)
      continue;
    // Speed 0 passes, since it means auto; IDs start at 1.
    if (printer != "printer" || name != "print-speed-default" || record.printerId <= 0 ||
        record.speedDefault < 0)
      continue;
    records.push_back(record);
  }
  return records;
}

std::string DefaultsFileFor(const std::string& stateFile)
{
  return stateFile + ".defaults";
}

std::vector<SavedDefaults> CollectSavedDefaults(pappl_system_t* system)
{
  std::vector<SavedDefaults> records;
  papplSystemIteratePrinters(system, CollectDefaults, &records);
  return records;
}

int LoadStateDefaults(pappl_system_t* system, const std::string& path)
{
  std::string text;
  // Any read error, not just a missing file, leaves the printers as they are.
  if (ReadWholeFile(path, text) != 0)
    return 0;
  int changed = 0;
  for (const SavedDefaults& record : ParseSavedDefaults(text)) {
    pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, record.printerId, nullptr);
    if (printer == nullptr)
      continue;
    pappl_pr_driver_data_t driver{};
    // Starts from the printer's current data, so that setting it back alters the speed alone.
    papplPrinterGetDriverData(printer, &driver);
    if (driver.speed_default == record.speedDefault)
      continue;
    driver.speed_default = record.speedDefault;
    if (papplPrinterSetDriverDefaults(printer, &driver, 0, nullptr))
      ++changed;
  }
  return changed;
}
