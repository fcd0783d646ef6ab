#include "app/spooled_job_answer.h"

#include <chrono>
#include <thread>

namespace {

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
  // Short naps at first: a label prints in milliseconds.
  auto nap = std::chrono::milliseconds(1);
  while (!Settled(job) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(nap);
    if (nap < std::chrono::milliseconds(20))
      nap *= 2;
  }
}
