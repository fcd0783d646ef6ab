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
  std::string path;
  std::string version = "unknown version";
  ElfW(Addr) base = 0;
  const ElfW(Dyn)* dynamic = nullptr;
  const ElfW(Phdr)* headers = nullptr;
  ElfW(Half) headerCount = 0;
};

// The path of a loaded object with its folder's links resolved, the file's
// own name kept (libpappl.so.1, not the file it links to).
std::string CanonicalFolderPath(const char* name)
{
  const std::string_view path(name);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return std::string(path);
  char folder[PATH_MAX];
  const std::string given(path.substr(0, slash));
  if (realpath(given.c_str(), folder) == nullptr)
    return std::string(path);
  return std::string(folder) + std::string(path.substr(slash));
}

// Notes libpappl among the loaded objects, for dl_iterate_phdr.
int NoteLibpappl(dl_phdr_info* info, size_t, void* data)
{
  const char* name = info->dlpi_name;
  const char* file = name != nullptr ? std::strrchr(name, '/') : nullptr;
  if (file == nullptr || std::strncmp(file + 1, "libpappl.so", 11) != 0)
    return 0;
  auto* library = static_cast<LoadedLibrary*>(data);
  library->path = CanonicalFolderPath(name);
  library->base = info->dlpi_addr;
  library->headers = info->dlpi_phdr;
  library->headerCount = info->dlpi_phnum;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      library->dynamic =
          reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  return 1;
}

// The version the library names itself by ("PAPPL/1.3.1" in its server
// header), read from its loaded segments; "unknown version" when absent.
std::string VersionOf(const LoadedLibrary& library)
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

// An address from the dynamic section: the loader has usually made it
// absolute already; an offset into the library is made absolute here.
template <typename T>
const T* DynamicAddress(const LoadedLibrary& library, ElfW(Addr) value)
{
  return reinterpret_cast<const T*>(value < library.base ? library.base + value : value);
}

// Whether any of count relocations of the table refers to the symbol name.
template <typename Relocation>
bool TableRefersTo(const Relocation* table, std::size_t count, const ElfW(Sym)* symbols,
                   const char* strings, std::size_t stringsSize, std::string_view name)
{
  for (std::size_t i = 0; i < count; ++i) {
#if __ELF_NATIVE_CLASS == 64
    const std::size_t symbol = ELF64_R_SYM(table[i].r_info);
#else
    const std::size_t symbol = ELF32_R_SYM(table[i].r_info);
#endif
    if (symbol == 0)
      continue;
    const std::size_t offset = symbols[symbol].st_name;
    if (offset < stringsSize && std::string_view(strings + offset) == name)
      return true;
  }
  return false;
}

// Whether the library has a dynamic relocation (PLT or GOT entry) for
// name: calls it makes to name then go through its symbol tables.
bool HasRelocationFor(const LoadedLibrary& library, std::string_view name)
{
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  std::size_t stringsSize = 0;
  ElfW(Addr) rela = 0, rel = 0, jmprel = 0;
  std::size_t relaSize = 0, relSize = 0, jmprelSize = 0;
  ElfW(Sxword) pltKind = DT_RELA;
  for (const ElfW(Dyn)* entry = library.dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        symbols = DynamicAddress<ElfW(Sym)>(library, entry->d_un.d_ptr);
        break;
      case DT_STRTAB:
        strings = DynamicAddress<char>(library, entry->d_un.d_ptr);
        break;
      case DT_STRSZ:
        stringsSize = entry->d_un.d_val;
        break;
      case DT_RELA:
        rela = entry->d_un.d_ptr;
        break;
      case DT_RELASZ:
        relaSize = entry->d_un.d_val;
        break;
      case DT_REL:
        rel = entry->d_un.d_ptr;
        break;
      case DT_RELSZ:
        relSize = entry->d_un.d_val;
        break;
      case DT_JMPREL:
        jmprel = entry->d_un.d_ptr;
        break;
      case DT_PLTRELSZ:
        jmprelSize = entry->d_un.d_val;
        break;
      case DT_PLTREL:
        pltKind = static_cast<ElfW(Sxword)>(entry->d_un.d_val);
        break;
      default:
        break;
    }
  }
  if (symbols == nullptr || strings == nullptr)
    return false;
  const auto refers = [&](ElfW(Addr) table, std::size_t size, bool withAddend) {
    if (table == 0 || size == 0)
      return false;
    if (withAddend)
      return TableRefersTo(DynamicAddress<ElfW(Rela)>(library, table), size / sizeof(ElfW(Rela)),
                           symbols, strings, stringsSize, name);
    return TableRefersTo(DynamicAddress<ElfW(Rel)>(library, table), size / sizeof(ElfW(Rel)),
                         symbols, strings, stringsSize, name);
  };
  return refers(jmprel, jmprelSize, pltKind == DT_RELA) || refers(rela, relaSize, true) ||
         refers(rel, relSize, false);
}

// The line that refuses this libpappl for a routine and its workaround.
std::string Refusal(const LoadedLibrary& library, const std::string& what, const char* purpose)
{
  return std::string("kq212-printer-app: this libpappl (") + library.version + ", " +
         library.path + ") " + what + "; " + purpose + " cannot work with it";
}

}  // namespace

bool CheckRoutineBindings(std::string& message)
{
  LoadedLibrary library;
  if (dl_iterate_phdr(NoteLibpappl, &library) == 0 || library.dynamic == nullptr) {
    message = "kq212-printer-app: libpappl is not among the loaded libraries, or has no dynamic "
              "section; the job start guard cannot work without it";
    return false;
  }
  library.version = VersionOf(library);
  for (const ReplacedRoutine& routine : kReplaced) {
    if (dlsym(RTLD_NEXT, routine.name) == nullptr) {
      message = Refusal(library, std::string("has no ") + routine.name, routine.purpose);
      return false;
    }
    // Where libpappl binds its call inside itself, it has no relocation for
    // the name, or the name no longer leads to our definition.
    if (!HasRelocationFor(library, routine.name) ||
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
