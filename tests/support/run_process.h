// Runs a program the way CUPS runs a filter, capturing what it writes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ProcessRun {
  std::vector<std::string> argv;     // argv[0] is the name the program is given
  std::string program;               // path of the executable
  std::string stdinData;             // fed on standard input
  std::optional<std::string> ppd;    // $PPD, or unset
  std::string workDir;               // working directory of the child
  long addressSpaceLimit = 0;        // RLIMIT_AS in bytes, 0 for none
  std::vector<std::string> env;      // "NAME=value" set in the child
  int uid = -1;                      // run as this user (when started as root)
  bool ignoreSigpipe = false;        // start with SIGPIPE ignored
  std::string stdoutPath;            // RunProcess: standard output to this file (e.g. /dev/full)
  bool closeStdout = false;          // start with standard output closed
  bool stdoutPipe = false;           // StartProcess: standard output on a pipe
                                     // (RunningProcess::stdoutFd) instead of a file
};

struct ProcessResult {
  int exitStatus = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;       // the signal that ended it, if any
  long maxRssKiB = 0;   // peak resident memory
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs run to completion. Standard input, output and error are files in workDir.
ProcessResult RunProcess(const ProcessRun& run);

// Full path of a program in the usual system folders, or "".
std::string FindProgram(const std::string& name);

// Runs a system program (found by FindProgram) in dir with args and input on
// standard input; returns its result.
ProcessResult RunTool(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "");

// A fresh directory under $TMPDIR (or /tmp), removed by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// The command line CUPS gives a filter (queue, job id, user, title, copies,
// options, and the print file when given), with input on standard input and
// workDir as working directory: one job that every test of the filter runs.
ProcessRun FilterRun(const std::string& program, const std::string& workDir, const std::string& options,
                     const std::string& input = "", const std::optional<std::string>& file = std::nullopt);

// A process started with a pipe on its standard input, for feeding it in
// steps and signalling it mid-job. Standard output and error go to files in
// workDir, or standard output to a pipe (ProcessRun::stdoutPipe).
struct RunningProcess {
  int pid = -1;
  int stdinFd = -1;    // write end; close it to end the input
  int stdoutFd = -1;   // read end when standard output is a pipe; Finish closes it
  std::string outPath;
  std::string errPath;
};

// Starts run; pid is -1 when it could not be started.
RunningProcess StartProcess(const ProcessRun& run);
// Writes all of data to the process's standard input.
bool Feed(RunningProcess& process, const std::string& data);
// Closes standard input (and the read end of a piped standard output, as a
// reader that goes away would), waits for the end and collects the results.
ProcessResult Finish(RunningProcess& process);
// Ends a process that runs until told to: SIGTERM, then SIGKILL if it is
// still there after grace; collects the results as Finish does.
ProcessResult Stop(RunningProcess& process, std::chrono::milliseconds grace);

// Starts run with its standard output on a pipe whose read end is returned
// in readEnd (standard input from run.stdinData, error to .stderr). Returns
// the process id; the caller waits for it.
int StartWithOutputPipe(const ProcessRun& run, int& readEnd);
