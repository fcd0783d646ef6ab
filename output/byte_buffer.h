// Memory of the filter's core, had from malloc and given back with free:
// the core takes nothing from the C++ runtime library, so that the filter
// starts without loading it (its libraries are loaded anew for every job).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Gives back what malloc gave.
struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

// Bytes from malloc, freed with their owner.
using ByteBuffer = std::unique_ptr<unsigned char[], FreeMemory>;

// count uninitialised bytes (count > 0); null when the memory cannot be had.
inline ByteBuffer AllocateBytes(std::size_t count)
{
  return ByteBuffer(static_cast<unsigned char*>(std::malloc(count)));
}
