#include "tests/support/log_lines.h"

#include <cctype>
#include <gtest/gtest.h>

#include "tests/support/run_process.h"

namespace {

// True when line starts with "YYYY-MM-DD hh:mm:ss ".
bool HasTimePrefix(const std::string& line)
{
  static const char kShape[] = "dddd-dd-dd dd:dd:dd ";
  if (line.size() < sizeof kShape - 1)
    return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i])
      return false;
  }
  return true;
}

}  // namespace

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
    if (line.empty()) {  // the blank line after a message that ends in CR LF
      messages.emplace_back();
      continue;
    }
    if (!HasTimePrefix(line)) {
      ADD_FAILURE() << "log line without time prefix: " << line;
      continue;
    }
    messages.push_back(line.substr(20));
  }
  return messages;
}
