/*
 * Rewrites copy counts in place, pair for pair, so the other arguments keep their positions; a bad
 * count ends the scan with earlier pairs already rewritten.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cstdlib>

bool CopiesAsJobOption(std::vector<std::string>& args, std::string& error)
{
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A "-o" or "-d" takes the next argument as its value, whatever it is.
    if (args[i] == "-o" || args[i] == "-d" || args[i] == "-u" || args[i] == "-j" ||
        args[i] == "-m" || args[i] == "-v" || args[i] == "-t") {
      ++i;
      continue;
    }
    if (args[i] == "-")
      break;  // the document on standard input
    if (args[i] != "-n")
      continue;
    if (i + 1 >= args.size()) {
      error = "Missing number of copies after '-n'.";
      return false;
    }
    const std::string& text = args[i + 1];
    errno = 0;
    char* end = nullptr;
    const long copies = std::strtol(text.c_str(), &end, 10);
    // Trailing text, as in "3x", leaves end short of the terminator; a number too large for long
    // shows only in errno.
    if (text.empty() || *end != '\0' || errno != 0 || copies < 1 || copies > kMaxCopies) {
      error = "The number of copies must be a whole number from 1 to " +
              std::to_string(kMaxCopies) + ", not '" + text + "'.";
      return false;
    }
    args[i] = "-o";
    // Printing the parsed number normalises it: "+07" becomes "copies=7".
    args[i + 1] = "copies=" + std::to_string(copies);
    ++i;
  }
  return true;
}
