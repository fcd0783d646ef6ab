/*
 * Keeps one byte count under a mutex: taking a share adds to it, waiting while the sum would pass
 * the limit, and the share's destructor subtracts and wakes the waiters.
 */
#include "app/decode_memory.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The shares held. Never destroyed: a job thread may still hold one while
// the process exits.
struct DecodeMemoryPool {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t inUse = 0;
};
DecodeMemoryPool& pool = *new DecodeMemoryPool;

}  // namespace

DecodeMemoryShare::~DecodeMemoryShare()
{
  if (bytes == 0)
    return;
  {
    const std::lock_guard<std::mutex> lock(pool.mutex);
    pool.inUse -= bytes;
  }
  // Wakes all, since waiters want different amounts and one woken alone might still not fit.
  pool.freed.notify_all();
}

DecodeMemoryAnswer TakeDecodeMemory(std::size_t bytes, bool (*canceled)(void* context), void* context,
                                    DecodeMemoryShare& share)
{
  if (bytes > kDecodeMemory)
    return DecodeMemoryAnswer::kTooLarge;
  std::unique_lock<std::mutex> lock(pool.mutex);
  // With 40 MiB held, a request for 8 passes at once and one for 10 waits.
  while (pool.inUse + bytes > kDecodeMemory) {
    // Runs with the pool's mutex held, so the callback must not call DecodeMemoryInUse or release
    // a share.
    if (canceled != nullptr && canceled(context))
      return DecodeMemoryAnswer::kCanceled;
    pool.freed.wait_for(lock, std::chrono::milliseconds(100));
  }
  pool.inUse += bytes;
  share.bytes += bytes;
  return DecodeMemoryAnswer::kGranted;
}

std::size_t DecodeMemoryInUse()
{
  const std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.inUse;
}
