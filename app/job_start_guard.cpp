// One job at a time per printer, each started once and in the order it
// came, whatever PAPPL's scheduler does.
//
// PAPPL 1.3.1 starts a spooled job by creating a thread that runs
// _papplJobProcess; the job leaves the pending state, and the printer
// records it as its job, only once that thread has run. Another look for
// pending jobs in between (another client's submission, or the previous job
// finishing) starts the same job on a second thread, or the next job beside
// it; and it picks the newest pending job, not the oldest. Two jobs
// printing at once share the printer's device: the first to finish closes
// it while the other still writes, and the server dies in papplDeviceWrite
// or frees memory twice. Seen with 4 clients sending 25 jobs each.
//
// A PWG or Apple raster sent with Print-Job is printed as it arrives, on the
// client's thread, by _papplJobCopyDocumentData, with the same window
// before the printer records it. While another job prints, that routine
// answers server-error-busy instead, and on that path it takes the
// printer's lock and then the system's, the reverse of the order in which
// saving the state takes them: a busy answer while the state is saved
// deadlocks the server.
//
// libpappl calls both routines through its symbol tables, so the
// definitions below, exported by the executable, are the ones it calls.
// They let one job at a time through to PAPPL's own routine on each
// printer, oldest first:
// - a job thread prints the printer's oldest pending job that has its
//   document and was never started, when the printer prints nothing else
//   and no older raster waits; otherwise it ends at once, before it touches
//   a job, which stays pending;
// - a raster to be printed as it arrives waits, before PAPPL reads it,
//   until the printer prints nothing else and every older job has been
//   started; PAPPL then always finds the printer free, and never answers
//   busy. A raster cancelled while it waits is answered here and never
//   handed to PAPPL, whose routine would print it all the same.
// When a job ends, the printer is free and PAPPL's look for pending jobs
// runs again. A libpappl without these routines never calls them. No
// public route gives the same: PAPPL's scheduler and its raster path are
// its own, and no callback runs between a job's creation and its thread.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <pappl/pappl.h>

#include "app/document_formats.h"
#include "app/job_history_cap.h"
#include "app/replaced_routines.h"
#include "app/spooled_job_answer.h"

namespace {

using JobProcess = void* (*)(pappl_job_t*);
using CopyDocumentData = void (*)(pappl_client_t*, pappl_job_t*);
using CheckJobs = void (*)(pappl_printer_t*);

// What the routines below share. Never destroyed: a client's thread may
// still wait on it while the process exits.
struct Guard {
  std::mutex mutex;
  std::condition_variable printerFreed;
  // Jobs started that may still be pending (PAPPL moves a job on from
  // pending only once its thread runs), by printer id and job id: a job is
  // started once in its life, and a server gives neither id twice. A
  // record goes once its job is no longer pending, so that the set holds
  // no more than the jobs in hand.
  std::set<std::pair<int, int>> started;
  // Printers, by id, with a job in PAPPL's hands.
  std::set<int> printing;
  // Rasters waiting to be printed as they arrive, by printer id and job id.
  std::set<std::pair<int, int>> waitingRasters;
};
Guard& guard = *new Guard;

// A routine of libpappl's own, found past this executable.
template <typename Routine>
Routine PapplRoutine(const char* name)
{
  return reinterpret_cast<Routine>(dlsym(RTLD_NEXT, name));
}

// The oldest of a printer's pending jobs that has its document and was
// never started.
struct OldestPending {
  int printerId = 0;
  pappl_job_t* job = nullptr;
};

void NoteIfOldestPending(pappl_job_t* job, void* data)
{
  auto* oldest = static_cast<OldestPending*>(data);
  if (papplJobGetState(job) != IPP_JSTATE_PENDING || papplJobGetFilename(job) == nullptr ||
      guard.started.count({oldest->printerId, papplJobGetID(job)}) != 0)
    return;
  if (oldest->job == nullptr || papplJobGetID(job) < papplJobGetID(oldest->job))
    oldest->job = job;
}

// With guard.mutex held: the printer's oldest spooled job that waits to be
// started, or null.
pappl_job_t* OldestSpooledJob(pappl_printer_t* printer, int printerId)
{
  OldestPending oldest{printerId, nullptr};
  papplPrinterIterateActiveJobs(printer, NoteIfOldestPending, &oldest, 1, 0);
  return oldest.job;
}

// With guard.mutex held: the id of the printer's oldest waiting raster, or 0.
int OldestWaitingRaster(int printerId)
{
  const auto first = guard.waitingRasters.lower_bound({printerId, 0});
  return first != guard.waitingRasters.end() && first->first == printerId ? first->second : 0;
}

// With guard.mutex held: drops the printer's started jobs that are no
// longer pending (or no longer there).
void TrimStarted(pappl_printer_t* printer, int printerId)
{
  for (auto record = guard.started.lower_bound({printerId, 0});
       record != guard.started.end() && record->first == printerId;) {
    pappl_job_t* job = printer != nullptr ? papplPrinterFindJob(printer, record->second) : nullptr;
    if (job == nullptr || papplJobGetState(job) != IPP_JSTATE_PENDING)
      record = guard.started.erase(record);
    else
      ++record;
  }
}

// Frees the printer once its job is done, trims the records of jobs that
// have moved on, drops finished jobs beyond the history's cap, and looks
// for the printer's next job, unless the printer
// went with the job.
void FreePrinter(pappl_system_t* system, int printerId)
{
  pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
  {
    const std::lock_guard<std::mutex> lock(guard.mutex);
    guard.printing.erase(printerId);
    TrimStarted(printer, printerId);
    // Seen by the tests: the records go back to none when no job is in hand.
    papplLog(system, PAPPL_LOGLEVEL_DEBUG,
             "Job start guard: %u started, %u printing, %u waiting on record.",
             static_cast<unsigned>(guard.started.size()),
             static_cast<unsigned>(guard.printing.size()),
             static_cast<unsigned>(guard.waitingRasters.size()));
  }
  guard.printerFreed.notify_all();
  static const CheckJobs checkJobs = PapplRoutine<CheckJobs>("_papplPrinterCheckJobs");
  if (printer != nullptr)
    CapJobHistory(printer);
  if (checkJobs != nullptr && printer != nullptr)
    checkJobs(printer);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* _papplJobProcess(pappl_job_t* created)
{
  static const JobProcess real = PapplRoutine<JobProcess>("_papplJobProcess");
  if (real == nullptr)
    return nullptr;
  pappl_printer_t* printer = papplJobGetPrinter(created);
  pappl_system_t* system = papplPrinterGetSystem(printer);
  const int printerId = papplPrinterGetID(printer);
  pappl_job_t* job = nullptr;
  {
    const std::lock_guard<std::mutex> lock(guard.mutex);
    if (guard.printing.count(printerId) == 0) {
      job = OldestSpooledJob(printer, printerId);
      const int raster = OldestWaitingRaster(printerId);
      if (job != nullptr && raster != 0 && raster < papplJobGetID(job)) {
        job = nullptr;
        guard.printerFreed.notify_all();
      }
    }
    if (job == nullptr) {
      papplLogJob(created, PAPPL_LOGLEVEL_DEBUG,
                  "Not started on this thread: the printer already has a job in hand.");
      return nullptr;
    }
    guard.started.emplace(printerId, papplJobGetID(job));
    guard.printing.insert(printerId);
  }
  real(job);
  FreePrinter(system, printerId);
  return nullptr;
}

// Whether the printer's job was cancelled (or otherwise ended) before it
// printed; looked up by id, since an ended job may leave the history.
bool Ended(pappl_printer_t* printer, int jobId)
{
  pappl_job_t* job = papplPrinterFindJob(printer, jobId);
  return job == nullptr || papplJobIsCanceled(job) || papplJobGetState(job) >= IPP_JSTATE_CANCELED;
}

// Answers the Print-Job or Send-Document of a job that ended before its
// document was read: the document is read and dropped, and the answer
// carries the job's state, as PAPPL's own answer does.
void AnswerEndedJob(pappl_client_t* client, pappl_printer_t* printer, int jobId)
{
  DropDocumentData(client);
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                  "Job %d canceled before it printed: its document is dropped.", jobId);
  ipp_t* response = papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  if (response == nullptr)
    return;
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", jobId);
  ipp_attribute_t* printerUri =
      ippFindAttribute(papplClientGetRequest(client), "printer-uri", IPP_TAG_URI);
  if (printerUri != nullptr) {
    const std::string jobUri =
        std::string(ippGetString(printerUri, 0, nullptr)) + "/" + std::to_string(jobId);
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, jobUri.c_str());
  }
  pappl_job_t* job = papplPrinterFindJob(printer, jobId);
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state",
                job != nullptr ? papplJobGetState(job) : IPP_JSTATE_CANCELED);
  ippAddString(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", nullptr,
               "job-canceled-by-user");
}

// Whether PAPPL prints a document of this format as it arrives.
bool PrintedAsItArrives(const char* format)
{
  return format != nullptr &&
         (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

extern "C" __attribute__((visibility("default"))) void _papplJobCopyDocumentData(
    pappl_client_t* client, pappl_job_t* job)
{
  static const CopyDocumentData real = PapplRoutine<CopyDocumentData>("_papplJobCopyDocumentData");
  if (real == nullptr)
    return;
  if (RefuseUntakenDocument(client, job))
    return;
  if (!PrintedAsItArrives(papplJobGetFormat(job))) {
    real(client, job);
    AwaitSpooledJob(job, 10);
    return;
  }
  pappl_printer_t* printer = papplJobGetPrinter(job);
  pappl_system_t* system = papplPrinterGetSystem(printer);
  const int printerId = papplPrinterGetID(printer);
  const int jobId = papplJobGetID(job);
  {
    std::unique_lock<std::mutex> lock(guard.mutex);
    guard.waitingRasters.emplace(printerId, jobId);
    // Spooled jobs change state without a word here: look again now and then.
    const auto turn = [&] {
      if (guard.printing.count(printerId) != 0 || OldestWaitingRaster(printerId) != jobId)
        return false;
      pappl_job_t* spooled = OldestSpooledJob(printer, printerId);
      return spooled == nullptr || papplJobGetID(spooled) > jobId;
    };
    while (!Ended(printer, jobId) && !turn())
      guard.printerFreed.wait_for(lock, std::chrono::milliseconds(100));
    guard.waitingRasters.erase({printerId, jobId});
    if (Ended(printer, jobId)) {
      // Cancelled while it waited: PAPPL's routine would take it up again
      // and print it.
      lock.unlock();
      guard.printerFreed.notify_all();
      AnswerEndedJob(client, printer, jobId);
      return;
    }
    guard.started.emplace(printerId, jobId);
    guard.printing.insert(printerId);
  }
  real(client, job);
  FreePrinter(system, printerId);
}
