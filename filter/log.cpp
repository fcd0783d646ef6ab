#include "filter/log.h"

#include <cstdarg>
#include <ctime>

#ifndef KQ212_LOG_PATH
#define KQ212_LOG_PATH "/var/log/cups/KQ212.log"
#endif

FILE* pLogFile = nullptr;

// Opens the log with "w+", so each run starts with an empty file.
void InitLog()
{
  pLogFile = std::fopen(KQ212_LOG_PATH, "w+");
}

// Writes the time prefix, the caller's message and CR LF, then flushes.
int WriteLog(const char* format, ...)
{
  if (pLogFile == nullptr)
    return -1;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::fprintf(pLogFile, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(pLogFile, format, args);
  va_end(args);

  std::fputs("\r\n", pLogFile);
  std::fflush(pLogFile);
  return written;
}

// Closes the log; no line may be written after this.
void CloseLog()
{
  if (pLogFile != nullptr) {
    std::fclose(pLogFile);
    pLogFile = nullptr;
  }
}
