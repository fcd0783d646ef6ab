// libcups' string pool, in place of its own. Every string libcups keeps
// in an IPP message (each attribute's names and values, in every request
// read, every answer built, every job's attributes) is counted in one
// pool: libcups keeps it as one sorted array behind one mutex for the
// whole process, so that each string added or dropped searches, and
// often moves, that array while every other thread that reads or builds
// an IPP message waits. Under many printers at once that one lock was
// what most of the server's threads waited on.
//
// The pool here keeps libcups' contract (equal texts share one counted
// copy; a string is freed when its last holder frees it; freeing or
// retaining a string the pool does not hold changes nothing) in a hash
// table split into shards, each with a lock of its own.
//
// libcups reaches its pool only through these five routines, and calls
// them through its symbol table (PLT), so the executable's definitions
// are the ones it calls. Where a libcups binds any of them inside itself,
// its own copies and this pool would each hold strings the other frees:
// the first call checks libcups' relocations, and when they are not all
// there every call goes on to libcups' own pool instead.
#include "app/string_pool.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>

#include "app/loaded_objects.h"

namespace {

// One counted string: the text follows the record.
struct PoolItem {
  PoolItem* next;
  std::size_t hash;
  std::size_t length;
  unsigned references;
  char text[1];
};

// A shard: a chained hash table of its own behind its own lock.
struct Shard {
  std::mutex mutex;
  PoolItem** buckets = nullptr;
  std::size_t bucketCount = 0;
  std::size_t count = 0;
};

constexpr std::size_t kShards = 64;
constexpr std::size_t kFirstBuckets = 64;

// Never destroyed (no destructor runs at exit): libcups frees strings until
// the process has ended.
constinit Shard g_shards[kShards];
static_assert(std::is_trivially_destructible_v<Shard>);

std::size_t HashOf(const char* text, std::size_t length)
{
  // FNV-1a, 64 bits.
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

Shard& ShardOf(std::size_t hash)
{
  return g_shards[(hash >> 26) % kShards];
}

// Doubles the shard's table (or makes its first); false when out of memory,
// the table then kept as it was.
bool Grow(Shard& shard)
{
  const std::size_t count = shard.bucketCount == 0 ? kFirstBuckets : shard.bucketCount * 2;
  auto* buckets = static_cast<PoolItem**>(std::calloc(count, sizeof(PoolItem*)));
  if (buckets == nullptr)
    return false;
  for (std::size_t i = 0; i < shard.bucketCount; ++i) {
    for (PoolItem* item = shard.buckets[i]; item != nullptr;) {
      PoolItem* next = item->next;
      PoolItem*& head = buckets[item->hash & (count - 1)];
      item->next = head;
      head = item;
      item = next;
    }
  }
  std::free(shard.buckets);
  shard.buckets = buckets;
  shard.bucketCount = count;
  return true;
}

// The item that holds exactly the string text (not an equal copy), with the
// link that points to it; nullptr when the pool does not hold it.
PoolItem** LinkTo(Shard& shard, std::size_t hash, const char* text)
{
  if (shard.bucketCount == 0)
    return nullptr;
  for (PoolItem** link = &shard.buckets[hash & (shard.bucketCount - 1)]; *link != nullptr;
       link = &(*link)->next)
    if ((*link)->text == text)
      return link;
  return nullptr;
}

char* OurAlloc(const char* text)
{
  const std::size_t length = std::strlen(text);
  const std::size_t hash = HashOf(text, length);
  Shard& shard = ShardOf(hash);
  const std::lock_guard<std::mutex> lock(shard.mutex);
  if (shard.bucketCount != 0) {
    for (PoolItem* item = shard.buckets[hash & (shard.bucketCount - 1)]; item != nullptr;
         item = item->next) {
      if (item->hash == hash && item->length == length && std::memcmp(item->text, text, length) == 0) {
        ++item->references;
        return item->text;
      }
    }
  }
  if (shard.count >= shard.bucketCount && !Grow(shard) && shard.bucketCount == 0)
    return nullptr;
  auto* item = static_cast<PoolItem*>(std::malloc(offsetof(PoolItem, text) + length + 1));
  if (item == nullptr)
    return nullptr;
  std::memcpy(item->text, text, length + 1);
  item->hash = hash;
  item->length = length;
  item->references = 1;
  PoolItem*& head = shard.buckets[hash & (shard.bucketCount - 1)];
  item->next = head;
  head = item;
  ++shard.count;
  return item->text;
}

void OurFree(const char* text)
{
  const std::size_t hash = HashOf(text, std::strlen(text));
  Shard& shard = ShardOf(hash);
  const std::lock_guard<std::mutex> lock(shard.mutex);
  PoolItem** link = LinkTo(shard, hash, text);
  if (link == nullptr)
    return;
  PoolItem* item = *link;
  if (--item->references != 0)
    return;
  *link = item->next;
  --shard.count;
  std::free(item);
}

void OurRetain(const char* text)
{
  const std::size_t hash = HashOf(text, std::strlen(text));
  Shard& shard = ShardOf(hash);
  const std::lock_guard<std::mutex> lock(shard.mutex);
  if (PoolItem** link = LinkTo(shard, hash, text))
    ++(*link)->references;
}

void OurFlush()
{
  for (Shard& shard : g_shards) {
    const std::lock_guard<std::mutex> lock(shard.mutex);
    for (std::size_t i = 0; i < shard.bucketCount; ++i) {
      for (PoolItem* item = shard.buckets[i]; item != nullptr;) {
        PoolItem* next = item->next;
        std::free(item);
        item = next;
      }
    }
    std::free(shard.buckets);
    shard.buckets = nullptr;
    shard.bucketCount = 0;
    shard.count = 0;
  }
}

std::size_t OurStatistics(std::size_t* allocated, std::size_t* total)
{
  std::size_t count = 0, allocatedBytes = 0, totalBytes = 0;
  for (Shard& shard : g_shards) {
    const std::lock_guard<std::mutex> lock(shard.mutex);
    count += shard.count;
    for (std::size_t i = 0; i < shard.bucketCount; ++i) {
      for (const PoolItem* item = shard.buckets[i]; item != nullptr; item = item->next) {
        allocatedBytes += offsetof(PoolItem, text) + item->length + 1;
        totalBytes += item->references * (item->length + 1);
      }
    }
  }
  if (allocated != nullptr)
    *allocated = allocatedBytes;
  if (total != nullptr)
    *total = totalBytes;
  return count;
}

// The routines libcups must call through its symbol table for this pool to
// be the only one, with this executable's definitions.
struct PoolRoutine {
  const char* name;
  void* ours;
};
const PoolRoutine kPoolRoutines[] = {
    {"_cupsStrAlloc", reinterpret_cast<void*>(&_cupsStrAlloc)},
    {"_cupsStrFree", reinterpret_cast<void*>(&_cupsStrFree)},
    {"_cupsStrRetain", reinterpret_cast<void*>(&_cupsStrRetain)},
};

// Whether libcups has a relocation (a PLT or GOT entry) for every pool
// routine, so that its calls to each go through its symbol table.
bool LibcupsCallsThroughItsSymbolTable()
{
  LoadedObject libcups;
  if (!FindLoadedObject("libcups.so", libcups))
    return false;
  for (const PoolRoutine& routine : kPoolRoutines)
    if (!HasRelocationFor(libcups, routine.name))
      return false;
  return true;
}

// libcups' own pool routines, for a libcups that cannot be given this pool.
struct LibcupsPool {
  char* (*alloc)(const char*) = nullptr;
  void (*free)(const char*) = nullptr;
  char* (*retain)(const char*) = nullptr;
  void (*flush)() = nullptr;
  std::size_t (*statistics)(std::size_t*, std::size_t*) = nullptr;
};

// Whether this pool is the process's, decided once, on the first call; when
// it is not, libcups' own routines.
struct PoolChoice {
  bool ours = false;
  LibcupsPool libcups;
};

const PoolChoice& Choice()
{
  static const PoolChoice choice = [] {
    PoolChoice made;
    made.ours = LibcupsCallsThroughItsSymbolTable();
    for (const PoolRoutine& routine : kPoolRoutines)
      made.ours = made.ours && dlsym(RTLD_DEFAULT, routine.name) == routine.ours;
    if (!made.ours) {
      made.libcups.alloc = reinterpret_cast<char* (*)(const char*)>(dlsym(RTLD_NEXT, "_cupsStrAlloc"));
      made.libcups.free = reinterpret_cast<void (*)(const char*)>(dlsym(RTLD_NEXT, "_cupsStrFree"));
      made.libcups.retain = reinterpret_cast<char* (*)(const char*)>(dlsym(RTLD_NEXT, "_cupsStrRetain"));
      made.libcups.flush = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "_cupsStrFlush"));
      made.libcups.statistics =
          reinterpret_cast<std::size_t (*)(std::size_t*, std::size_t*)>(dlsym(RTLD_NEXT, "_cupsStrStatistics"));
    }
    return made;
  }();
  return choice;
}

}  // namespace

bool StringPoolIsOurs()
{
  return Choice().ours;
}

extern "C" {

char* _cupsStrAlloc(const char* s)
{
  if (s == nullptr)
    return nullptr;
  const PoolChoice& choice = Choice();
  if (choice.ours)
    return OurAlloc(s);
  return choice.libcups.alloc != nullptr ? choice.libcups.alloc(s) : nullptr;
}

void _cupsStrFree(const char* s)
{
  if (s == nullptr)
    return;
  const PoolChoice& choice = Choice();
  if (choice.ours)
    OurFree(s);
  else if (choice.libcups.free != nullptr)
    choice.libcups.free(s);
}

char* _cupsStrRetain(const char* s)
{
  if (s == nullptr)
    return nullptr;
  const PoolChoice& choice = Choice();
  if (choice.ours) {
    OurRetain(s);
    return const_cast<char*>(s);
  }
  return choice.libcups.retain != nullptr ? choice.libcups.retain(s) : const_cast<char*>(s);
}

void _cupsStrFlush()
{
  const PoolChoice& choice = Choice();
  if (choice.ours)
    OurFlush();
  else if (choice.libcups.flush != nullptr)
    choice.libcups.flush();
}

std::size_t _cupsStrStatistics(std::size_t* alloc_bytes, std::size_t* total_bytes)
{
  const PoolChoice& choice = Choice();
  if (choice.ours)
    return OurStatistics(alloc_bytes, total_bytes);
  if (choice.libcups.statistics != nullptr)
    return choice.libcups.statistics(alloc_bytes, total_bytes);
  if (alloc_bytes != nullptr)
    *alloc_bytes = 0;
  if (total_bytes != nullptr)
    *total_bytes = 0;
  return 0;
}

}  // extern "C"
