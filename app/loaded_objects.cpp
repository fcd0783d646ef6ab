/*
 * Finds a shared library already loaded in the process and tells whether its relocation tables
 * refer to a given symbol. FindLoadedObject comes first: it fills a LoadedObject from the loader's
 * list, and HasRelocationFor then walks the dynamic section it points to. The tables are read in
 * the library's own mapped memory, so the object is usable only while the library stays loaded.
 */
#include "app/loaded_objects.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <elf.h>

namespace {

// The path of a loaded object with its folder's links resolved, the file's
// own name kept (libpappl.so.1, not the file it links to).
std::string CanonicalFolderPath(const char* name)
{
  const std::string_view path(name);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return std::string(path);
  char folder[PATH_MAX];
  // For a file directly under the root this is empty, realpath fails, and the path is returned as
  // given.
  const std::string given(path.substr(0, slash));
  if (realpath(given.c_str(), folder) == nullptr)
    return std::string(path);
  // The tail keeps its slash: with /lib a link to /usr/lib, /lib/libpappl.so.1 becomes
  // /usr/lib/libpappl.so.1.
  return std::string(folder) + std::string(path.substr(slash));
}

// What FindLoadedObject looks for and what it found, for dl_iterate_phdr.
struct Search {
  std::string_view fileName;
  LoadedObject* object;
};

// Notes the library searched for among the loaded objects.
int NoteObject(dl_phdr_info* info, size_t, void* data)
{
  const auto* search = static_cast<const Search*>(data);
  const char* name = info->dlpi_name;
  const char* file = name != nullptr ? std::strrchr(name, '/') : nullptr;
  // Only the start of the file name has to match, so libpappl.so also finds libpappl.so.1. An
  // object whose name has no slash is passed over.
  if (file == nullptr || std::string_view(file + 1).substr(0, search->fileName.size()) != search->fileName)
    return 0;
  LoadedObject* library = search->object;
  library->path = CanonicalFolderPath(name);
  library->base = info->dlpi_addr;
  library->headers = info->dlpi_phdr;
  library->headerCount = info->dlpi_phnum;
  // Segment addresses are relative to the load base, hence the sum. Without such a segment dynamic
  // stays null, and FindLoadedObject reports failure.
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      library->dynamic =
          reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  // Nonzero stops the walk, so the first match wins, and dl_iterate_phdr hands this value back to
  // FindLoadedObject.
  return 1;
}

// An address from the dynamic section: the loader has usually made it
// absolute already; an offset into the library is made absolute here.
template <typename T>
const T* DynamicAddress(const LoadedObject& library, ElfW(Addr) value)
{
  // With base 0x7000, the value 0x200 becomes 0x7200, while 0x7200 is kept as it is.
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
    // Index 0 means the relocation names no symbol, as with those that only add the load base.
    if (symbol == 0)
      continue;
    const std::size_t offset = symbols[symbol].st_name;
    // The offset is checked before the string is touched; the comparison then takes the whole name
    // up to its null, not a prefix.
    if (offset < stringsSize && std::string_view(strings + offset) == name)
      return true;
  }
  return false;
}

}  // namespace

bool FindLoadedObject(std::string_view fileName, LoadedObject& object)
{
  // Emptied first, so that a failed search leaves no result of an earlier one.
  object = LoadedObject{};
  Search search{fileName, &object};
  return dl_iterate_phdr(NoteObject, &search) != 0 && object.dynamic != nullptr;
}

bool HasRelocationFor(const LoadedObject& library, std::string_view name)
{
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  std::size_t stringsSize = 0;
  // Entries may come in any order, so addresses and sizes are only collected in the loop and
  // paired after it; zero stands for an absent table.
  ElfW(Addr) rela = 0, rel = 0, jmprel = 0;
  std::size_t relaSize = 0, relSize = 0, jmprelSize = 0;
  // The PLT's table can have either entry layout, and DT_PLTREL says which; reading it with the
  // wrong one would misplace every entry after the first.
  ElfW(Sxword) pltKind = DT_RELA;
  // Needs a non-null dynamic, which a successful FindLoadedObject ensures.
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
  // Functions called through the PLT are usually in the first table; symbols whose address is
  // stored in data or the GOT are in the others, so all three count.
  return refers(jmprel, jmprelSize, pltKind == DT_RELA) || refers(rela, relaSize, true) ||
         refers(rel, relSize, false);
}

