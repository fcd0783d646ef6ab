/*
 * Formats into a stack buffer first and turns to the heap only for messages of 512 characters or
 * more; a formatting error or a failed allocation drops the message.
 */
#include "settings/log_sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void LogTo(const LogSink& sink, LogLevel level, const char* format, ...)
{
  if (sink.write == nullptr)
    return;
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    sink.write(sink.context, level, small);
  } else if (length > 0) {
    // malloc, not std::string: the filter's core needs no C++ runtime library.
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    if (char* message = static_cast<char*>(std::malloc(size))) {
      std::vsnprintf(message, size, format, again);
      sink.write(sink.context, level, message);
      std::free(message);
    }
  }
  va_end(again);
}
