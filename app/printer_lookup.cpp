// Printers looked up one thread at a time.
//
// PAPPL 1.3.1's papplSystemFindPrinter walks the system's printer list with
// cupsArrayIndex, which stores the position in the list's one shared cursor
// and reads it back: two threads that look up printers at the same moment
// (every IPP request looks one up) can read each other's position, and a
// request for a printer that exists is answered "printer-uri ... not
// found" (seen in one run of eight of 2,000 jobs from four clients to two
// printers, with a fifth client polling). libpappl calls the routine through its symbol table; the
// definition below, exported by the executable, lets PAPPL's own routine
// run for one caller at a time. No caller holds a PAPPL lock when it looks
// a printer up, so the wait is for other lookups alone.

#include <dlfcn.h>
#include <mutex>

#include <pappl/pappl.h>

namespace {

// Held around each lookup. Never destroyed: a client's thread may look a
// printer up while the process exits.
std::mutex& lookupMutex = *new std::mutex;

}  // namespace

extern "C" __attribute__((visibility("default"))) pappl_printer_t* papplSystemFindPrinter(
    pappl_system_t* system, const char* resource, int printer_id, const char* device_uri)
{
  using Find = pappl_printer_t* (*)(pappl_system_t*, const char*, int, const char*);
  static const Find real = reinterpret_cast<Find>(dlsym(RTLD_NEXT, "papplSystemFindPrinter"));
  if (real == nullptr)
    return nullptr;
  const std::lock_guard<std::mutex> lock(lookupMutex);
  return real(system, resource, printer_id, device_uri);
}
