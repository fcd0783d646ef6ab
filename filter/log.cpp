#include "filter/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "output/byte_buffer.h"

#ifndef KQ212_LOG_PATH
#define KQ212_LOG_PATH "/var/log/cups/KQ212.log"
#endif

FILE* pLogFile = nullptr;

namespace {

// The time prefix of the last line and the second it was made for. Lines of
// one second share it: breaking the time down into local time costs more
// than the rest of a line (and more again where TZ is set, as CUPS sets it
// for its filters), and a job writes two lines a page.
struct TimePrefix {
  std::time_t second = -1;
  char text[64] = {};
  std::size_t length = 0;
};
TimePrefix g_timePrefix;

// The prefix "YYYY-MM-DD hh:mm:ss " of a line written at now, in local time.
const TimePrefix& PrefixFor(std::time_t now)
{
  TimePrefix& prefix = g_timePrefix;
  if (prefix.second == now && prefix.second != -1)
    return prefix;
  std::tm local{};
  localtime_r(&now, &local);
  const int length =
      std::snprintf(prefix.text, sizeof prefix.text, "%04d-%02d-%02d %02d:%02d:%02d ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec);
  prefix.length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof prefix.text - 1);
  prefix.second = now;
  return prefix;
}

}  // namespace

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

  const TimePrefix& prefix = PrefixFor(std::time(nullptr));

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[512];
  const int written = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // The line is put together on the stack, or from malloc when it is long
  // (not std::string: the filter needs no C++ runtime library).
  const std::size_t head = prefix.length;
  const std::size_t length = written > 0 ? static_cast<std::size_t>(written) : 0;
  const std::size_t size = head + length + 2;
  char onStack[sizeof prefix.text + sizeof small + 2];
  std::unique_ptr<char[], FreeMemory> onHeap(
      size > sizeof onStack ? static_cast<char*>(std::malloc(size)) : nullptr);
  char* const line = size > sizeof onStack ? onHeap.get() : onStack;
  if (line == nullptr) {
    va_end(again);
    return written;
  }
  std::memcpy(line, prefix.text, head);
  if (length < sizeof small)
    std::memcpy(line + head, small, length);
  else
    std::vsnprintf(line + head, length + 1, format, again);  // its NUL lands on the CR
  va_end(again);
  std::memcpy(line + head + length, "\r\n", 2);

  const int fd = fileno(pLogFile);
  const char* bytes = line;
  std::size_t left = size;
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
