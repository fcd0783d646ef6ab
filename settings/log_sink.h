// Where the core's diagnostics go: a function and its context, chosen by the
// caller (the filter's diagnostic log, a printer application's job log, a
// test's memory). The core never opens a log of its own.
#pragma once

// How much a diagnostic matters to the person reading the log.
enum class LogLevel {
  kDebug,    // what was read and computed, step by step
  kInfo,     // a setting as it was decided
  kWarning,  // a value that could not be used as given and what was used instead
};

// The caller's log. write receives one message, without a line end of its
// own; a sink with no write function drops every message.
struct LogSink {
  void (*write)(void* context, LogLevel level, const char* message) = nullptr;
  void* context = nullptr;
};

// Formats one message as printf does and hands it to sink.
void LogTo(const LogSink& sink, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
