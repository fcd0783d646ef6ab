#include "filter/log.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#ifndef KQ212_LOG_PATH
#define KQ212_LOG_PATH "/var/log/cups/KQ212.log"
#endif

FILE* pLogFile = nullptr;

// Opens the log afresh: created when absent, emptied when present. Lines are
// appended with one write each, so that runs sharing the file (CUPS runs one
// filter per job, several at once) only ever interleave whole lines, and a
// line never lands at a stale offset after another run emptied the file.
void InitLog()
{
  const int fd = open(KQ212_LOG_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    pLogFile = nullptr;
    return;
  }
  pLogFile = fdopen(fd, "a");
  if (pLogFile == nullptr)
    close(fd);
}

// Formats the time prefix, the caller's message and CR LF into one line and
// writes it with a single write(2).
int WriteLog(const char* format, ...)
{
  if (pLogFile == nullptr)
    return -1;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[64];
  const int prefixLength =
      std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[512];
  const int written = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string line(prefix, static_cast<std::size_t>(prefixLength));
  if (written >= 0 && static_cast<std::size_t>(written) < sizeof small) {
    line.append(small, static_cast<std::size_t>(written));
  } else if (written > 0) {
    std::string message(static_cast<std::size_t>(written) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, again);
    line.append(message.data(), static_cast<std::size_t>(written));
  }
  va_end(again);
  line += "\r\n";

  const int fd = fileno(pLogFile);
  const char* bytes = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(fd, bytes, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  return written;
}

namespace {

// Writes one message of the core as it is, as one line of the log.
void WriteCoreMessage(void*, LogLevel, const char* message)
{
  WriteLog("%s", message);
}

}  // namespace

LogSink DiagnosticLogSink()
{
  return LogSink{WriteCoreMessage, nullptr};
}

// Closes the log; no line may be written after this.
void CloseLog()
{
  if (pLogFile != nullptr) {
    std::fclose(pLogFile);
    pLogFile = nullptr;
  }
}
