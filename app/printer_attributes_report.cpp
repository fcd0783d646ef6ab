// What Get-Printer-Attributes answers, where PAPPL 1.3.1 answers wrong.
//
// print-speed-default: a client sets the default with print-speed-default
// (Set-Printer-Attributes, or the web page), and PAPPL 1.3.1 keeps it, but
// answers Get-Printer-Attributes with it named printer-speed-default alone:
// a client asking for print-speed-default learns nothing.
//
// printer-id: PAPPL 1.3.1 records a printer's printer-id attribute before
// it gives the printer its id, so a printer added since the server started
// reports printer-id 0 until the next restart. The application's own
// "delete" sub-command looks the printer up by that id, and refused
// ("Unable to get information for printer: successful-ok").
//
// libpappl copies a printer's attributes into every such answer through
// _papplPrinterCopyAttributesNoLock, called through its symbol table with
// the printer's lock held for reading; the definition below, exported by
// the executable, lets PAPPL's own routine answer, then puts the printer's
// real id in the printer-id it wrote, and adds print-speed-default, as the
// printer holds it at that moment, when the client asked for it (or for
// everything). A libpappl without this routine never calls it; one that
// calls it internally is refused at start-up (routine_binding_check.cpp).
//
// Why no public route for print-speed-default: the driver's extra
// attributes (papplPrinterSetDriverData) would carry the name, but they
// must be set again after each change, and PAPPL 1.3.1 tells of a change
// (its configuration-changed event) only from inside it, with the printer
// and the system locked, so that setting them there deadlocks. Set from
// another thread once the change lets go, they lag behind: a client that
// asks right after its change may still get the old value, as 12 of 60
// runs of 20 changes did with six servers busy at once, and still 3 of 60
// with the new values read inside the event and the thread already waiting
// for the printer's lock (a reader may take the lock first). The routine
// below reads the value in the same answer, under the same lock.

#include <cstring>
#include <dlfcn.h>

#include <pappl/pappl.h>

#include "app/replaced_routines.h"

namespace {

using CopyAttributes = void (*)(pappl_printer_t*, pappl_client_t*, cups_array_t*, const char*);

constexpr char kSpeedDefault[] = "print-speed-default";

// Whether the client asked for the attribute (or for everything).
bool Requested(cups_array_t* requested, const char* name)
{
  return requested == nullptr || cupsArrayFind(requested, const_cast<char*>(name)) != nullptr;
}

// Sets the last printer-id in the response, the one PAPPL's routine just
// wrote for this printer (Get-Printers answers several), to the printer's id.
void CorrectPrinterId(ipp_t* response, pappl_printer_t* printer)
{
  ipp_attribute_t* last = nullptr;
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (name != nullptr && std::strcmp(name, "printer-id") == 0)
      last = attr;
  }
  const int id = papplPrinterGetID(printer);
  if (last != nullptr && ippGetInteger(last, 0) != id)
    ippSetInteger(response, &last, 0, id);
}

}  // namespace

// PAPPL's copy of a printer's attributes, its printer-id and print-speed-default put right.
extern "C" __attribute__((visibility("default"))) void _papplPrinterCopyAttributesNoLock(
    pappl_printer_t* printer, pappl_client_t* client, cups_array_t* requested, const char* format)
{
  static const CopyAttributes real =
      reinterpret_cast<CopyAttributes>(dlsym(RTLD_NEXT, "_papplPrinterCopyAttributesNoLock"));
  if (real == nullptr)
    return;
  real(printer, client, requested, format);
  ipp_t* response = papplClientGetResponse(client);
  if (response == nullptr)
    return;
  if (Requested(requested, "printer-id"))
    CorrectPrinterId(response, printer);
  if (!Requested(requested, kSpeedDefault) ||
      ippFindAttribute(response, kSpeedDefault, IPP_TAG_ZERO) != nullptr)
    return;
  // The caller holds the printer's lock for reading; reading the driver
  // data takes it for reading once more, which a reader may.
  pappl_pr_driver_data_t driver{};
  papplPrinterGetDriverData(printer, &driver);
  ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, kSpeedDefault, driver.speed_default);
}
