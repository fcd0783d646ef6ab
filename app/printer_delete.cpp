/*
 * Finds the printer that a client's request targets, cancels its jobs and polls until PAPPL counts
 * none active or the time is up. The outcome is logged, not returned, so the caller goes on either
 * way.
 */
#include "app/printer_delete.h"

#include <chrono>
#include <thread>

namespace {

// The printer a Delete-Printer request names: by its resource or printer-id.
pappl_printer_t* PrinterToDelete(pappl_client_t* client)
{
  if (pappl_printer_t* printer = papplClientGetPrinter(client))
    return printer;
  ipp_attribute_t* id = ippFindAttribute(papplClientGetRequest(client), "printer-id", IPP_TAG_INTEGER);
  if (id == nullptr)
    return nullptr;
  return papplSystemFindPrinter(papplClientGetSystem(client), nullptr, ippGetInteger(id, 0), nullptr);
}

}  // namespace

void EndJobsBeforeDelete(pappl_client_t* client, int timeoutSeconds)
{
  pappl_printer_t* printer = PrinterToDelete(client);
  if (printer == nullptr || papplPrinterGetNumberOfActiveJobs(printer) == 0)
    return;
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Canceling the printer's jobs before it is deleted.");
  papplPrinterCancelAllJobs(printer);
  // The steady clock keeps a change of the system's time from stretching or cutting the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (papplPrinterGetNumberOfActiveJobs(printer) > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Counted again because the loop ends on either condition, and only jobs still active deserve
  // the warning.
  if (papplPrinterGetNumberOfActiveJobs(printer) > 0)
    papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "A job of the printer is still active as it is deleted.");
}
