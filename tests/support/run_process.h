// Runs a program the way CUPS runs a filter, capturing what it writes.
#pragma once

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

// A fresh directory under $TMPDIR (or /tmp), removed by RemoveTree.
std::string MakeTempDir();
void RemoveTree(const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// A filter started with a pipe on its standard input, for feeding it in
// steps and signalling it mid-job. Standard output and error go to files.
struct RunningProcess {
  int pid = -1;
  int stdinFd = -1;    // write end; close it to end the input
  std::string outPath;
  std::string errPath;
};

RunningProcess StartProcess(const ProcessRun& run);
// Writes all of data to the process's standard input.
bool Feed(RunningProcess& process, const std::string& data);
// Closes standard input, waits for the end and collects the results.
ProcessResult Finish(RunningProcess& process);

// Starts run with its standard output on a pipe whose read end is returned
// in readEnd (standard input from run.stdinData, error to .stderr). Returns
// the process id; the caller waits for it.
int StartWithOutputPipe(const ProcessRun& run, int& readEnd);
