// Fuzz target: an option string and a PPD's text through the settings.
// The input is the option string, then optionally a 0 byte and PPD text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <cups/cups.h>

#include "fuzz/sink.h"
#include "settings/label_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const auto* text = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(data, 0, size);
  const size_t optionsLength = zero ? static_cast<const uint8_t*>(zero) - data : size;
  const std::string optionString(text, optionsLength);

  int ppdFd = -1;
  if (zero != nullptr) {
    ppdFd = MemoryFile(data + optionsLength + 1, size - optionsLength - 1);
    if (ppdFd < 0)
      return 0;
    setenv("PPD", ("/proc/self/fd/" + std::to_string(ppdFd)).c_str(), 1);
  } else {
    unsetenv("PPD");
  }

  // Every log line is formatted, then dropped.
  const LogSink log{[](void*, LogLevel, const char*) {}, nullptr};
  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(optionString.c_str(), 0, &options);
  LabelDoc doc{};
  set_pstops_options(doc, count, options, log);
  cupsFreeOptions(count, options);

  if (ppdFd >= 0)
    close(ppdFd);
  return 0;
}
