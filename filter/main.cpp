// rastertokq212: CUPS filter from 8-bit gray raster to label printer commands.
//
//   rastertokq212 job-id user title copies options [file]
//
// The queue's PPD is named by $PPD; the command stream goes to standard output.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <cups/cups.h>

#include "filter/log.h"
#include "output/print_bitmap.h"
#include "settings/label_doc.h"

namespace {

// Set by the SIGTERM handler; the page loop reads it between lines.
volatile std::sig_atomic_t g_cancelled = 0;

extern "C" void OnSigterm(int)
{
  g_cancelled = 1;
}

// Makes SIGTERM (CUPS cancelling the job) end the page loop between two
// command blocks, never inside one: a printer left waiting for bitmap bytes
// would swallow the next job as picture data. Returns errno, 0 on success.
int WatchForCancel()
{
  struct sigaction action {};
  action.sa_handler = OnSigterm;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a write to the backend interrupted by the signal
  // still completes, so the block under way goes out whole.
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 ? 0 : errno;
}

// Makes a reader that goes away (a backend that died) a write error like any
// other, reported and ending with status 1, instead of death by SIGPIPE with
// no word to the user. Returns errno, 0 on success.
int IgnoreBrokenPipe()
{
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGPIPE, &action, nullptr) == 0 ? 0 : errno;
}

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes their place: print data must go nowhere but
// standard output. Returns whether standard output was open.
bool OpenStandardDescriptors()
{
  bool outputOpen = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    if (fd == STDOUT_FILENO)
      outputOpen = false;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return outputOpen;
}

// The status line for print data that standard output did not take.
void ReportWriteError(int error)
{
  std::fprintf(stderr, "ERROR: Unable to write print data: %s\n", std::strerror(error));
}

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
  set_pstops_options(doc, num_options, options, DiagnosticLogSink());
  cupsFreeOptions(num_options, options);
  return doc;
}

}  // namespace

int main(int argc, char* argv[])
{
  const bool output_open = OpenStandardDescriptors();
  const int cancel_error = WatchForCancel();
  const int pipe_error = IgnoreBrokenPipe();
  InitLog();
  WriteLog("Enter main");
  if (cancel_error != 0)
    WriteLog("sigaction(SIGTERM) failed: %s", std::strerror(cancel_error));
  if (pipe_error != 0)
    WriteLog("sigaction(SIGPIPE) failed: %s", std::strerror(pipe_error));
  LogArguments(argc, argv);
  WriteLog("Begin main");

  if (argc != 6 && argc != 7) {
    WriteLog("Input param is not enough");
    std::fwrite(kUsage, 1, sizeof kUsage - 1, stderr);
    return 1;
  }

  if (!output_open) {
    // Nothing could reach the printer: no job is reported printed.
    ReportWriteError(EBADF);
    WriteLog("Exit main");
    CloseLog();
    return 1;
  }

  CupsFilePtr input = OpenInput(argc, argv);
  const int open_error = errno;
  const LabelDoc doc = ResolveSettings(argv[5]);

  int status = 0;
  if (input) {
    WriteLog("cups_file is not null");
    DescriptorSink out{STDOUT_FILENO};
    PageLoopIo io;
    io.out = SinkFor(out);
    io.cancelled = &g_cancelled;
    io.log = DiagnosticLogSink();
    const PrintResult result = print_bitmap(doc, input.get(), io);
    if (result == kPrintOutOfMemory || result == kPrintUnsupported) {
      status = 1;
    } else if (result == kPrintWriteFailed) {
      ReportWriteError(out.error);
      status = 1;
    } else if (result == kPrintCancelled) {
      WriteLog("Job cancelled: stopped after the last complete label");
    }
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
