/*
 * Cuts a log at each CR LF, checks the time stamp that starts a line and returns what follows it.
 * LogMessages and HoldsTimePrefix both rest on HasTimeAt, which compares the shape only: a month
 * of 99 passes.
 */
#include "tests/support/log_lines.h"

#include <cctype>
#include <gtest/gtest.h>

#include "tests/support/run_process.h"

namespace {

// True when text holds "YYYY-MM-DD hh:mm:ss " at offset at.
bool HasTimeAt(const std::string& text, size_t at)
{
  static const char kShape[] = "dddd-dd-dd dd:dd:dd ";
  // sizeof counts the closing NUL, so 20 characters must remain; testing at first keeps the
  // unsigned subtraction from wrapping.
  if (at > text.size() || text.size() - at < sizeof kShape - 1)
    return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const char c = text[at + i];
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (kShape[i] == 'd' ? !digit : c != kShape[i])
      return false;
  }
  return true;
}

bool HasTimePrefix(const std::string& line)
{
  return HasTimeAt(line, 0);
}

}  // namespace

bool HoldsTimePrefix(const std::string& text)
{
  for (size_t at = 0; at < text.size(); ++at)
    if (HasTimeAt(text, at))
      return true;
  return false;
}

std::vector<std::string> LogMessages(const std::string& path)
{
  const std::string text = ReadFile(path);
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "log line without CR LF: " << text.substr(start);
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    // This comes before the prefix check, which would fail the test on an empty line.
    if (line.empty()) {  // the blank line after a message that ends in CR LF
      messages.emplace_back();
      continue;
    }
    if (!HasTimePrefix(line)) {
      ADD_FAILURE() << "log line without time prefix: " << line;
      continue;
    }
    // 20 is the length of kShape without its NUL; the two must change together.
    messages.push_back(line.substr(20));
  }
  return messages;
}
