// Reading the filter's diagnostic log back in tests.
#pragma once

#include <string>
#include <vector>

// The messages of a log file's lines, time prefix removed. Fails the current
// test if a line lacks the "YYYY-MM-DD hh:mm:ss " prefix or the CR LF end.
std::vector<std::string> LogMessages(const std::string& path);

// Whether a "YYYY-MM-DD hh:mm:ss " prefix appears anywhere in text: in a
// message, the mark of two lines spliced into one.
bool HoldsTimePrefix(const std::string& text);
