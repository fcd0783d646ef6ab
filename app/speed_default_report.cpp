// The print-speed default in Get-Printer-Attributes under the name it is
// set by.
//
// A client sets the default with print-speed-default (Set-Printer-Attributes,
// or the web page), and PAPPL 1.3.1 keeps it, but answers
// Get-Printer-Attributes with it named printer-speed-default alone: a
// client asking for print-speed-default learns nothing. libpappl copies a
// printer's attributes into every such answer through
// _papplPrinterCopyAttributesNoLock, called through its symbol table with
// the printer's lock held for reading; the definition below, exported by
// the executable, lets PAPPL's own routine answer and then adds
// print-speed-default, as the printer holds it at that moment, when the
// client asked for it (or for everything). A libpappl without this routine
// never calls it; one that calls it internally is refused at start-up
// (routine_binding_check.cpp).
//
// Why no public route: the driver's extra attributes
// (papplPrinterSetDriverData) would carry the name, but they must be set
// again after each change, and PAPPL 1.3.1 tells of a change (its
// configuration-changed event) only from inside it, with the printer and
// the system locked, so that setting them there deadlocks. Set from
// another thread once the change lets go, they lag behind: a client that
// asks right after its change may still get the old value, as 12 of 60 runs
// of 20 changes did with six servers busy at once, and still 3 of 60 with
// the new values read inside the event and the thread already waiting for
// the printer's lock (a reader may take the lock first). The routine
// below reads the value in the same answer, under the same lock.

#include <dlfcn.h>

#include <pappl/pappl.h>

#include "app/replaced_routines.h"

namespace {

using CopyAttributes = void (*)(pappl_printer_t*, pappl_client_t*, cups_array_t*, const char*);

constexpr char kSpeedDefault[] = "print-speed-default";

}  // namespace

extern "C" __attribute__((visibility("default"))) void _papplPrinterCopyAttributesNoLock(
    pappl_printer_t* printer, pappl_client_t* client, cups_array_t* requested, const char* format)
{
  static const CopyAttributes real =
      reinterpret_cast<CopyAttributes>(dlsym(RTLD_NEXT, "_papplPrinterCopyAttributesNoLock"));
  if (real == nullptr)
    return;
  real(printer, client, requested, format);
  if (requested != nullptr && cupsArrayFind(requested, const_cast<char*>(kSpeedDefault)) == nullptr)
    return;
  ipp_t* response = papplClientGetResponse(client);
  if (response == nullptr || ippFindAttribute(response, kSpeedDefault, IPP_TAG_ZERO) != nullptr)
    return;
  // The caller holds the printer's lock for reading; reading the driver
  // data takes it for reading once more, which a reader may.
  pappl_pr_driver_data_t driver{};
  papplPrinterGetDriverData(printer, &driver);
  ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, kSpeedDefault, driver.speed_default);
}
