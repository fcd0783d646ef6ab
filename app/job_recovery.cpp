#include "app/job_recovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>


namespace {

constexpr const char* kProcessing = " state=\"5\"";  // IPP_JSTATE_PROCESSING
constexpr const char* kPending = " state=\"3\"";     // IPP_JSTATE_PENDING

// The whole file at path into text; false when it cannot be read.
bool ReadAll(const std::string& path, std::string& text)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  const int error = errno;
  close(fd);
  errno = error;
  return n == 0;
}

// Writes text to a new file beside path, syncs it and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& why)
{
  const std::string temporary = path + ".requeue";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0)
    close(fd);
  if (ok && rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  why = std::string("Unable to requeue the interrupted jobs in '") + path +
        "': " + std::strerror(ok ? errno : error);
  unlink(temporary.c_str());
  return false;
}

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
  if (!ReadAll(stateFile, text)) {
    if (errno == ENOENT)
      return true;
    why = "Unable to read '" + stateFile + "': " + std::strerror(errno);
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
      if (at != std::string::npos && at < end) {
        text.replace(at, std::strlen(kProcessing), kPending);
        changed = true;
      }
    }
    line = end + 1;
  }
  return !changed || ReplaceFile(stateFile, text, why);
}

bool StartPendingJobs(pappl_system_t* system, void*)
{
  papplSystemIteratePrinters(system, StartPrinterJobs, nullptr);
  return false;
}
