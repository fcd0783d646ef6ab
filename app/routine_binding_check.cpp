#include "app/routine_binding_check.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string_view>

#include <cups/cups.h>
#include <cups/raster.h>

#include "app/loaded_objects.h"
#include "app/replaced_routines.h"

namespace {

// A routine that libpappl must call through its symbol tables, reaching
// the executable's definition.
struct ReplacedRoutine {
  const char* name;
  void* ours;           // the executable's definition
  const char* purpose;  // what stops working when libpappl does not reach it
};

// A private routine of libpappl's that a workaround calls.
struct NeededRoutine {
  const char* name;
  const char* purpose;
};

constexpr char kJobStartGuard[] = "the job start guard";

// Every routine this executable replaces, and what each is for.
const ReplacedRoutine kReplaced[] = {
    {"_papplJobProcess", reinterpret_cast<void*>(&_papplJobProcess), kJobStartGuard},
    {"_papplJobCopyDocumentData", reinterpret_cast<void*>(&_papplJobCopyDocumentData),
     kJobStartGuard},
    {"cupsSetServerCredentials", reinterpret_cast<void*>(&cupsSetServerCredentials),
     "the TLS key in the state directory"},
    {"_papplClientIsAuthorizedForGroup", reinterpret_cast<void*>(&_papplClientIsAuthorizedForGroup),
     "access control"},
    {"papplClientHTMLAuthorize", reinterpret_cast<void*>(&papplClientHTMLAuthorize),
     "access control"},
    {"cupsRasterOpenIO", reinterpret_cast<void*>(&cupsRasterOpenIO),
     "the end of a raster cut short"},
    {"cupsRasterClose", reinterpret_cast<void*>(&cupsRasterClose),
     "the end of a raster cut short"},
    {"_papplMainloopGetServerPath", reinterpret_cast<void*>(&_papplMainloopGetServerPath),
     "the state directory's local socket"},
    {"papplDeviceList", reinterpret_cast<void*>(&papplDeviceList),
     "listing devices without avahi-daemon"},
    {"_papplJobValidateDocumentAttributes",
     reinterpret_cast<void*>(&_papplJobValidateDocumentAttributes),
     "the refusal of documents the printer cannot print"},
    {"_papplPrinterWebMedia", reinterpret_cast<void*>(&_papplPrinterWebMedia),
     "the Media page's size check"},
    {"papplClientGetForm", reinterpret_cast<void*>(&papplClientGetForm),
     "the Media page's size check"},
    {"papplSystemRun", reinterpret_cast<void*>(&papplSystemRun), "saving the state off the run loop"},
    {"papplClientRespond", reinterpret_cast<void*>(&papplClientRespond),
     "saving a change before it is answered, and the printer attributes put right"},
    {"cupsFileOpen", reinterpret_cast<void*>(&cupsFileOpen), "the state rendered in memory"},
    {"cupsAddOption", reinterpret_cast<void*>(&cupsAddOption),
     "the state rendered without libcups' string pool"},
    {"cupsAddIntegerOption", reinterpret_cast<void*>(&cupsAddIntegerOption),
     "the state rendered without libcups' string pool"},
    {"cupsFreeOptions", reinterpret_cast<void*>(&cupsFreeOptions),
     "the state rendered without libcups' string pool"},
    {"_papplPrinterCleanJobsNoLock", reinterpret_cast<void*>(&_papplPrinterCleanJobsNoLock),
     "the job history cap"},
    {"papplSystemFindPrinter", reinterpret_cast<void*>(&papplSystemFindPrinter),
     "printer lookups one at a time"},
};

// The private routines the workarounds call by name.
const NeededRoutine kNeeded[] = {
    {"_papplPrinterCheckJobs", kJobStartGuard},
};

// What was found of the loaded libpappl.
struct LoadedLibrary {
  LoadedObject object;
  std::string version = "unknown version";
};

// The version the library names itself by ("PAPPL/1.3.1" in its server
// header), read from its loaded segments; "unknown version" when absent.
std::string VersionOf(const LoadedObject& library)
{
  constexpr std::string_view kMark = "PAPPL/";
  for (ElfW(Half) i = 0; i < library.headerCount; ++i) {
    const ElfW(Phdr)& header = library.headers[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_R) == 0 || (header.p_flags & PF_W) != 0)
      continue;
    const std::string_view segment(reinterpret_cast<const char*>(library.base + header.p_vaddr),
                                   header.p_filesz);
    for (std::size_t at = segment.find(kMark); at != std::string_view::npos;
         at = segment.find(kMark, at + 1)) {
      std::size_t end = at + kMark.size();
      while (end < segment.size() &&
             ((segment[end] >= '0' && segment[end] <= '9') || segment[end] == '.'))
        ++end;
      if (end > at + kMark.size() && segment[at + kMark.size()] != '.')
        return std::string(segment.substr(at + kMark.size(), end - at - kMark.size()));
    }
  }
  return "unknown version";
}

// The line that refuses this libpappl for a routine and its workaround.
std::string Refusal(const LoadedLibrary& library, const std::string& what, const char* purpose)
{
  return std::string("kq212-printer-app: this libpappl (") + library.version + ", " +
         library.object.path + ") " + what + "; " + purpose + " cannot work with it";
}

}  // namespace

bool CheckRoutineBindings(std::string& message)
{
  LoadedLibrary library;
  if (!FindLoadedObject("libpappl.so", library.object)) {
    message = "kq212-printer-app: libpappl is not among the loaded libraries, or has no dynamic "
              "section; the job start guard cannot work without it";
    return false;
  }
  library.version = VersionOf(library.object);
  for (const ReplacedRoutine& routine : kReplaced) {
    if (dlsym(RTLD_NEXT, routine.name) == nullptr) {
      message = Refusal(library, std::string("has no ") + routine.name, routine.purpose);
      return false;
    }
    // Where libpappl binds its call inside itself, it has no relocation for
    // the name, or the name no longer leads to our definition.
    if (!HasRelocationFor(library.object, routine.name) ||
        dlsym(RTLD_DEFAULT, routine.name) != routine.ours) {
      message = Refusal(library, std::string("calls ") + routine.name + " internally",
                        routine.purpose);
      return false;
    }
  }
  for (const NeededRoutine& routine : kNeeded) {
    if (dlsym(RTLD_NEXT, routine.name) == nullptr) {
      message = Refusal(library, std::string("has no ") + routine.name, routine.purpose);
      return false;
    }
  }
  return true;
}
