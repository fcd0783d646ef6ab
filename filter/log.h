// Diagnostic log of the filter: one time-stamped line per call, CR LF ended.
#pragma once

#include <cstdio>

#include "settings/log_sink.h"

// The open log stream, or null when no log is open.
extern FILE* pLogFile;

// Opens the log file afresh (created or emptied); leaves pLogFile null on failure.
void InitLog();

// Writes one line (local time, the formatted message, "\r\n") and flushes it.
// Returns the length of the message alone, or -1 when no log is open.
int WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Closes the log stream if one is open.
void CloseLog();

// The sink that writes each of the core's messages as one line of this log.
LogSink DiagnosticLogSink();
