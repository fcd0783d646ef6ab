// rastertokq212: CUPS filter from 8-bit gray raster to label printer commands.
//
//   rastertokq212 job-id user title copies options [file]
//
// The queue's PPD is named by $PPD; the command stream goes to standard output.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <cups/cups.h>

#include "filter/log.h"
#include "output/print_bitmap.h"
#include "settings/label_doc.h"

namespace {

struct CupsFileCloser {
  void operator()(cups_file_t* file) const { cupsFileClose(file); }
};
using CupsFilePtr = std::unique_ptr<cups_file_t, CupsFileCloser>;

constexpr char kUsage[] = "ERROR: rastertokq212 job-id user title copies options [file]\n";

// Logs the command line as received, one line per argument.
void LogArguments(int argc, char* argv[])
{
  for (int i = 0; i < argc; ++i)
    WriteLog("argv[%d]:%s", i, argv[i]);
}

// The raster input: the named file, or standard input without one.
CupsFilePtr OpenInput(int argc, char* argv[])
{
  return CupsFilePtr(argc == 7 ? cupsFileOpen(argv[6], "r") : cupsFileStdin());
}

// Resolves the label settings from the defaults, the PPD and the option string.
LabelDoc ResolveSettings(const char* option_string)
{
  LabelDoc doc{};
  cups_option_t* options = nullptr;
  const int num_options = cupsParseOptions(option_string, 0, &options);
  set_pstops_options(doc, num_options, options);
  cupsFreeOptions(num_options, options);
  return doc;
}

}  // namespace

int main(int argc, char* argv[])
{
  WatchForCancel();
  InitLog();
  WriteLog("Enter main");
  LogArguments(argc, argv);
  WriteLog("Begin main");

  if (argc != 6 && argc != 7) {
    WriteLog("Input param is not enough");
    std::fwrite(kUsage, 1, sizeof kUsage - 1, stderr);
    return 1;
  }

  CupsFilePtr input = OpenInput(argc, argv);
  const int open_error = errno;
  const LabelDoc doc = ResolveSettings(argv[5]);

  int status = 0;
  if (input) {
    WriteLog("cups_file is not null");
    const PrintResult result = print_bitmap(doc, input.get());
    if (result == kPrintOutOfMemory)
      status = 1;
    else if (result == kPrintCancelled)
      WriteLog("Job cancelled: stopped after the last complete label");
    input.reset();
  } else {
    // A job that printed nothing must not be reported as done.
    std::fprintf(stderr, "ERROR: Unable to open print file: %s\n", std::strerror(open_error));
    status = 1;
  }

  WriteLog("Exit main");
  CloseLog();
  return status;
}
