// Job history kept to each printer's cap of finished jobs, the oldest
// dropped first.
//
// PAPPL 1.3.1 drops finished jobs beyond a printer's cap
// (papplPrinterGetMaxCompletedJobs, 100) in _papplPrinterCleanJobsNoLock,
// from its main loop a minute after a job ended, and then only jobs that
// finished more than 60 s before, starting from the newest: a printer that
// finishes jobs faster than its cap a minute keeps them all (3,362 jobs
// kept on 20 printers after 3,357 jobs), and every job kept makes each
// request dearer. Here the end of each job drops its printer's oldest
// finished jobs until no more than the cap are left, and PAPPL's own
// routine, which libpappl calls through its symbol table, is taken over by
// the definition below (exported by the executable) to do the same before
// PAPPL's code does the rest (the preserved jobs' files). No public route
// gives the same: papplSystemCleanJobs runs this very routine, with its
// 60 s rule, and nothing public removes a finished job.
//
// The printer's lock and job lists are PAPPL 1.3.1's private fields,
// reached where that version keeps them; with another PAPPL the history is
// PAPPL's alone.

#include "app/job_history_cap.h"

#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

#include "app/replaced_routines.h"

namespace {

#ifdef KQ212_PAPPL_VERSION
constexpr const char* kPapplVersion = KQ212_PAPPL_VERSION;
#else
constexpr const char* kPapplVersion = "";
#endif

// Where PAPPL 1.3.1's printer keeps its lock (first), its list of every
// job and its list of finished jobs (the lists papplPrinterGetNumberOfJobs
// and papplPrinterGetNumberOfCompletedJobs count).
constexpr std::size_t kAllJobsField = 0x4848;
constexpr std::size_t kCompletedJobsField = 0x4850;

// Whether this libpappl's printer is laid out as above.
bool KnownLayout()
{
  static const bool known = std::strcmp(kPapplVersion, "1.3.1") == 0;
  return known;
}

// The printer's job list at offset field.
cups_array_t* JobList(pappl_printer_t* printer, std::size_t field)
{
  cups_array_t* list = nullptr;
  std::memcpy(&list, reinterpret_cast<const unsigned char*>(printer) + field, sizeof list);
  return list;
}

// The finished job with the lowest id in completed, or null.
pappl_job_t* OldestFinished(cups_array_t* completed)
{
  pappl_job_t* oldest = nullptr;
  for (auto* job = static_cast<pappl_job_t*>(cupsArrayFirst(completed)); job != nullptr;
       job = static_cast<pappl_job_t*>(cupsArrayNext(completed)))
    if (oldest == nullptr || papplJobGetID(job) < papplJobGetID(oldest))
      oldest = job;
  return oldest;
}

// With the printer's lock held for writing: drops its oldest finished jobs
// beyond the cap, as PAPPL's routine drops a job (off the finished list,
// then off the list of every job, which frees it).
void DropFinishedBeyondCap(pappl_printer_t* printer)
{
  const int cap = papplPrinterGetMaxCompletedJobs(printer);
  cups_array_t* completed = JobList(printer, kCompletedJobsField);
  cups_array_t* all = JobList(printer, kAllJobsField);
  if (cap <= 0 || completed == nullptr || all == nullptr)
    return;
  while (cupsArrayCount(completed) > cap) {
    pappl_job_t* oldest = OldestFinished(completed);
    if (oldest == nullptr)
      return;
    cupsArrayRemove(completed, oldest);
    cupsArrayRemove(all, oldest);
  }
}

}  // namespace

void CapJobHistory(pappl_printer_t* printer)
{
  if (!KnownLayout()) {
    papplSystemCleanJobs(papplPrinterGetSystem(printer));
    return;
  }
  // The lock PAPPL's papplSystemCleanJobs takes around its cleaning routine.
  auto* lock = reinterpret_cast<pthread_rwlock_t*>(printer);
  pthread_rwlock_wrlock(lock);
  DropFinishedBeyondCap(printer);
  pthread_rwlock_unlock(lock);
}

extern "C" __attribute__((visibility("default"))) void _papplPrinterCleanJobsNoLock(
    pappl_printer_t* printer)
{
  using CleanJobs = void (*)(pappl_printer_t*);
  static const CleanJobs real =
      reinterpret_cast<CleanJobs>(dlsym(RTLD_NEXT, "_papplPrinterCleanJobsNoLock"));
  if (KnownLayout())
    DropFinishedBeyondCap(printer);
  if (real != nullptr)
    real(printer);
}
