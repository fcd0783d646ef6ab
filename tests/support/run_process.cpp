/*
 * Runs programs as child processes and collects their exit status, peak memory and output.
 * RunProcess does this in one call, with files for the streams. StartProcess, Feed and then Finish
 * or Stop do it in steps, with RunningProcess carrying the pid and pipe ends between them. Each
 * child is set up by ExecChild, and Collected turns a reaped status into a ProcessResult.
 * StartWithOutputPipe instead leaves both reading and reaping to its caller.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <grp.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A file that cannot be opened reads as an empty string, with no error.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string MakeTempDir()
{
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kq212-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern is the new folder's name afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  return pattern;
}

void RemoveTree(const std::string& dir)
{
  // The error_code overload keeps a failed removal from throwing out of a test's teardown.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

namespace {

// In the forked child: standard streams from the given descriptors, the
// run's working directory, environment, limits and user, then exec.
[[noreturn]] void ExecChild(const ProcessRun& run, int in, int out, int err)
{
  // Status 126 means the set-up failed, 127 below that exec did. _exit leaves alone the stream
  // buffers and exit handlers copied from the parent, which exit would flush and run a second
  // time.
  if (in < 0 || out < 0 || err < 0 || chdir(run.workDir.c_str()) != 0)
    _exit(126);
  // Copies made by dup2 are not close-on-exec, so they survive exec even when the originals do
  // not.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (run.closeStdout)
    close(1);
  if (run.ppd)
    setenv("PPD", run.ppd->c_str(), 1);
  else
    unsetenv("PPD");
  // putenv keeps the pointer instead of copying, which works because run lives until exec.
  for (const std::string& setting : run.env)
    putenv(const_cast<char*>(setting.c_str()));
  if (run.addressSpaceLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(run.addressSpaceLimit), static_cast<rlim_t>(run.addressSpaceLimit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (run.ignoreSigpipe)
    signal(SIGPIPE, SIG_IGN);
  // The order matters: once setuid has given up root, the groups can no longer be changed. The uid
  // serves as the group id too, and a negative one keeps the current user. The output files are
  // already open by now, with the parent's rights.
  if (run.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(run.uid)) != 0 ||
                       setuid(static_cast<uid_t>(run.uid)) != 0))
    _exit(126);

  std::vector<char*> argv;
  for (const std::string& arg : run.argv)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(run.program.c_str(), argv.data());
  _exit(127);
}

int CreateOutput(const std::string& path)
{
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// The status, peak memory and output files (an empty path: none) of a
// process that wait4 has reaped.
ProcessResult Collected(int status, const rusage& usage, const std::string& outPath, const std::string& errPath)
{
  ProcessResult result;
  result.maxRssKiB = usage.ru_maxrss;
  // An exit with status 3 sets exitStatus to 3, while death by SIGTERM sets signal to 15; the
  // other field keeps its default.
  if (WIFEXITED(status))
    result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  if (!outPath.empty())
    result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// Waits for pid and collects its results.
ProcessResult Collect(pid_t pid, const std::string& outPath, const std::string& errPath)
{
  int status = 0;
  rusage usage{};
  // wait4 also reports this one child's resource usage, from which the peak memory comes.
  wait4(pid, &status, 0, &usage);
  return Collected(status, usage, outPath, errPath);
}

// Closes fd if it is open and marks it closed.
void CloseFd(int& fd)
{
  if (fd >= 0)
    close(fd);
  // With -1 stored, a second call does nothing instead of closing an unrelated file that got the
  // same number.
  fd = -1;
}

}  // namespace

ProcessResult RunProcess(const ProcessRun& run)
{
  const std::string inPath = run.workDir + "/.stdin";
  const std::string outPath = run.workDir + "/.stdout";
  const std::string errPath = run.workDir + "/.stderr";
  // Input and captured output go through files, so neither side can block on a full pipe, however
  // much data there is.
  WriteFile(inPath, run.stdinData);

  // A given stdoutPath is opened without O_CREAT: it must exist, or the child ends with status
  // 126.
  const pid_t pid = fork();
  if (pid == 0)
    ExecChild(run, open(inPath.c_str(), O_RDONLY),
              run.stdoutPath.empty() ? CreateOutput(outPath) : open(run.stdoutPath.c_str(), O_WRONLY),
              CreateOutput(errPath));
  return Collect(pid, outPath, errPath);
}

// Looks in /usr/sbin, /usr/bin, /sbin and /bin, in that order, for an executable.
std::string FindProgram(const std::string& name)
{
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0)
      return path;
  }
  return "";
}

// Runs the program under its own name, in dir.
ProcessResult RunTool(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                      const std::string& input)
{
  ProcessRun run;
  run.program = FindProgram(program);
  run.argv = {program};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.workDir = dir;
  run.stdinData = input;
  return RunProcess(run);
}

ProcessRun FilterRun(const std::string& program, const std::string& workDir, const std::string& options,
                     const std::string& input, const std::optional<std::string>& file)
{
  ProcessRun run;
  run.program = program;
  // CUPS passes a filter the job, user, title, copies and options, then perhaps a file; without a
  // file the filter reads standard input.
  run.argv = {"kq212-queue", "42", "alice", "shipping label", "1", options};
  if (file)
    run.argv.push_back(*file);
  run.stdinData = input;
  run.workDir = workDir;
  return run;
}

RunningProcess StartProcess(const ProcessRun& run)
{
  RunningProcess process;
  process.outPath = run.stdoutPipe ? "" : run.workDir + "/.stdout";
  process.errPath = run.workDir + "/.stderr";
  // Close-on-exec, so that no other child keeps a pipe open: the child's
  // ends become its standard streams, which exec keeps.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0)
    return process;
  if (run.stdoutPipe && pipe2(out, O_CLOEXEC) != 0) {
    CloseFd(in[0]);
    CloseFd(in[1]);
    return process;
  }

  const pid_t pid = fork();
  if (pid == 0)
    ExecChild(run, in[0], run.stdoutPipe ? out[1] : CreateOutput(process.outPath),
              CreateOutput(process.errPath));
  // The parent must drop the child's ends. While it held out[1] itself, reading stdoutFd would
  // never reach end of file.
  CloseFd(in[0]);
  CloseFd(out[1]);
  if (pid < 0) {
    CloseFd(in[1]);
    CloseFd(out[0]);
    return process;
  }
  process.pid = pid;
  process.stdinFd = in[1];
  process.stdoutFd = out[0];
  return process;
}

bool Feed(RunningProcess& process, const std::string& data)
{
  size_t done = 0;
  while (done < data.size()) {
    // A pipe may take only part of the data, so the loop goes on from done. The call blocks while
    // the pipe is full and the child does not read.
    const ssize_t n = write(process.stdinFd, data.data() + done, data.size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ProcessResult Finish(RunningProcess& process)
{
  // Closing standard input comes before the wait, since a child that reads to end of file would
  // otherwise never finish. Piped output has to be read before this call.
  CloseFd(process.stdinFd);
  CloseFd(process.stdoutFd);
  if (process.pid <= 0)
    return {};
  const ProcessResult result = Collect(process.pid, process.outPath, process.errPath);
  process.pid = -1;
  return result;
}

ProcessResult Stop(RunningProcess& process, std::chrono::milliseconds grace)
{
  CloseFd(process.stdinFd);
  CloseFd(process.stdoutFd);
  if (process.pid <= 0)
    return {};
  kill(process.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + grace;
  pid_t reaped = 0;
  // wait4 returns 0 while the child still runs, so this polls every 20 ms until it ends or grace
  // is over.
  while ((reaped = wait4(process.pid, &status, WNOHANG, &usage)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (reaped == 0) {
    // SIGKILL cannot be caught or ignored, so the wait that follows may block without a deadline.
    kill(process.pid, SIGKILL);
    wait4(process.pid, &status, 0, &usage);
  }
  const ProcessResult result = Collected(status, usage, process.outPath, process.errPath);
  // Marks the process as reaped: a later Stop or Finish returns an empty result and cannot signal
  // a process that reuses the pid.
  process.pid = -1;
  return result;
}

int StartWithOutputPipe(const ProcessRun& run, int& readEnd)
{
  const std::string inPath = run.workDir + "/.stdin";
  WriteFile(inPath, run.stdinData);
  int out[2];
  if (pipe(out) != 0)
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // This pipe is not close-on-exec, so the child closes its copy of the read end by hand. If it
    // kept one, its writes would not fail after the test closes readEnd.
    close(out[0]);
    ExecChild(run, open(inPath.c_str(), O_RDONLY), out[1], CreateOutput(run.workDir + "/.stderr"));
  }
  // Without this the test's own write end would keep readEnd from ever reaching end of file.
  close(out[1]);
  readEnd = out[0];
  return pid;
}
