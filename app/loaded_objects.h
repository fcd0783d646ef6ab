// What the dynamic loader shows of a shared library this process has
// loaded: where it is, and whether its calls to a routine go through its
// symbol tables (and so reach a definition the executable exports).
#pragma once

#include <link.h>

#include <string>
#include <string_view>

// A loaded shared library.
struct LoadedObject {
  std::string path;  // as loaded, its folder's links resolved
  ElfW(Addr) base = 0;
  const ElfW(Dyn)* dynamic = nullptr;
  const ElfW(Phdr)* headers = nullptr;
  ElfW(Half) headerCount = 0;
};

// Finds the first loaded library whose file name starts with fileName
// ("libpappl.so"); false when none is loaded or it has no dynamic section.
bool FindLoadedObject(std::string_view fileName, LoadedObject& object);

// Whether the library has a dynamic relocation (PLT or GOT entry) for
// name: calls it makes to name then go through its symbol tables.
bool HasRelocationFor(const LoadedObject& object, std::string_view name);
