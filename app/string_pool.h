// libcups' string pool, defined by the executable in place of libcups'
// own (string_pool.cpp): one lock per shard of a hash table instead of one
// lock and one sorted array for the whole process.
#pragma once

#include <cstddef>

extern "C" {
// libcups' private pool routines, with libcups' own signatures.
char* _cupsStrAlloc(const char* s);
void _cupsStrFree(const char* s);
char* _cupsStrRetain(const char* s);
void _cupsStrFlush(void);
std::size_t _cupsStrStatistics(std::size_t* alloc_bytes, std::size_t* total_bytes);
}

// Whether libcups keeps its strings in this pool: false for a libcups that
// calls its pool routines inside itself, whose own pool is then used.
bool StringPoolIsOurs();
