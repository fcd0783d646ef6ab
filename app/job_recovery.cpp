/*
 * Puts interrupted jobs back in the queue in two steps: the saved state is edited as text, then a
 * timer callback resumes printers that have active jobs. The edit changes only the file, so it
 * must come before PAPPL loads it.
 */
#include "app/job_recovery.h"

#include <cerrno>
#include <cstring>

#include "app/atomic_file.h"

namespace {

constexpr const char* kProcessing = " state=\"5\"";  // IPP_JSTATE_PROCESSING
constexpr const char* kPending = " state=\"3\"";     // IPP_JSTATE_PENDING

// Resumes printer when it is not stopped and has jobs waiting (resuming
// is PAPPL's public way to have a printer look at its queue).
void StartPrinterJobs(pappl_printer_t* printer, void*)
{
  if (papplPrinterGetState(printer) != IPP_PSTATE_STOPPED &&
      papplPrinterGetNumberOfActiveJobs(printer) > 0)
    papplPrinterResume(printer);
}

}  // namespace

bool RequeueInterruptedJobs(const std::string& stateFile, std::string& why)
{
  std::string text;
  if (const int error = ReadWholeFile(stateFile, text); error != 0) {
    if (error == ENOENT)
      return true;
    why = "Unable to read '" + stateFile + "': " + std::strerror(error);
    return false;
  }
  bool changed = false;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos)
      end = text.size();
    if (text.compare(line, 4, "Job ") == 0) {
      const std::size_t at = text.find(kProcessing, line);
      // The search runs on past this line, so a hit at or beyond end belongs to a later line and
      // is left for that line's turn.
      if (at != std::string::npos && at < end) {
        // Both strings have the same length, so end still marks this line's end afterwards.
        text.replace(at, std::strlen(kProcessing), kPending);
        changed = true;
      }
    }
    line = end + 1;
  }
  if (!changed)
    return true;
  if (const int error = ReplaceFileAtomically(stateFile, text); error != 0) {
    why = "Unable to requeue the interrupted jobs in '" + stateFile + "': " + std::strerror(error);
    return false;
  }
  return true;
}

bool StartPendingJobs(pappl_system_t* system, void*)
{
  papplSystemIteratePrinters(system, StartPrinterJobs, nullptr);
  // False stops PAPPL from repeating the timer.
  return false;
}
