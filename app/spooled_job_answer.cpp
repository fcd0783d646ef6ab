#include "app/spooled_job_answer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

// Job state changes told so far, for answers waiting on their jobs. Never
// destroyed: a job's thread may tell of a change while the process exits.
struct StateChanges {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
};
StateChanges& g_changes = *new StateChanges;

// Whether the job needs no more waiting for: done, or held (a person must
// release it), or on a printer that is stopped.
bool Settled(pappl_job_t* job)
{
  const ipp_jstate_t state = papplJobGetState(job);
  if (state >= IPP_JSTATE_CANCELED || state == IPP_JSTATE_HELD || state == IPP_JSTATE_STOPPED)
    return true;
  return state == IPP_JSTATE_PENDING && papplPrinterGetState(papplJobGetPrinter(job)) == IPP_PSTATE_STOPPED;
}

}  // namespace

void AwaitSpooledJob(pappl_job_t* job, int maxSeconds)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  for (;;) {
    std::uint64_t seen = 0;
    {
      const std::lock_guard<std::mutex> lock(g_changes.mutex);
      seen = g_changes.count;
    }
    // The job is looked at with no lock of ours held: PAPPL may tell of a
    // change while it holds the job's.
    if (Settled(job) || std::chrono::steady_clock::now() >= end)
      return;
    // A change that PAPPL tells of ends the wait at once; a look every
    // 20 ms covers those it does not (a printer stopped, say).
    std::unique_lock<std::mutex> lock(g_changes.mutex);
    g_changes.changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return g_changes.count != seen; });
  }
}

void NoteJobStateChanged()
{
  {
    const std::lock_guard<std::mutex> lock(g_changes.mutex);
    ++g_changes.count;
  }
  g_changes.changed.notify_all();
}
