// Job history kept to each printer's cap of finished jobs.
//
// PAPPL 1.3.1 drops a printer's oldest finished jobs beyond its cap
// (papplPrinterGetMaxCompletedJobs, 100) in _papplPrinterCleanJobsNoLock,
// but only jobs that finished more than 60 s before: a printer that finishes
// jobs faster than its cap a minute keeps them all, and every job kept makes
// each request dearer (3,362 jobs kept on 20 printers after 3,357 jobs).
// libpappl calls that routine and time() through its symbol tables; the
// definitions below, exported by the executable, let PAPPL's own routine
// run with a clock 60 s ahead, so that every finished job counts as old
// and the history stays at the cap, oldest dropped first. Every other
// caller of time(), and that routine's callers, see the true clock.

#include <ctime>
#include <dlfcn.h>

#include <pappl/pappl.h>

namespace {

// How far ahead PAPPL's cleaning routine sees the clock: past the age it
// keeps finished jobs for.
constexpr time_t kFinishedJobAge = 61;

// Whether this thread runs PAPPL's cleaning routine now.
thread_local bool cleaningJobs = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) void _papplPrinterCleanJobsNoLock(
    pappl_printer_t* printer)
{
  using CleanJobs = void (*)(pappl_printer_t*);
  static const CleanJobs real =
      reinterpret_cast<CleanJobs>(dlsym(RTLD_NEXT, "_papplPrinterCleanJobsNoLock"));
  if (real == nullptr)
    return;
  cleaningJobs = true;
  real(printer);
  cleaningJobs = false;
}

// The time of day in seconds, as the C library's time() gives it; ahead by
// kFinishedJobAge for PAPPL's cleaning routine.
time_t time(time_t* result) noexcept
{
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec + (cleaningJobs ? kFinishedJobAge : 0);
  if (result != nullptr)
    *result = seconds;
  return seconds;
}
