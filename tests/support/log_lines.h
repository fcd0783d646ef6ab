// Reading the filter's diagnostic log back in tests.
#pragma once

#include <string>
#include <vector>

// The messages of a log file's lines, time prefix removed. Fails the current
// test if a line lacks the "YYYY-MM-DD hh:mm:ss " prefix or the CR LF end.
std::vector<std::string> LogMessages(const std::string& path);
