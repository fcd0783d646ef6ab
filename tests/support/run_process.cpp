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
#include <unistd.h>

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
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  return pattern;
}

void RemoveTree(const std::string& dir)
{
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

namespace {

// In the forked child: standard streams from the given descriptors, the
// run's working directory, environment, limits and user, then exec.
[[noreturn]] void ExecChild(const ProcessRun& run, int in, int out, int err)
{
  if (in < 0 || out < 0 || err < 0 || chdir(run.workDir.c_str()) != 0)
    _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (run.closeStdout)
    close(1);
  if (run.ppd)
    setenv("PPD", run.ppd->c_str(), 1);
  else
    unsetenv("PPD");
  for (const std::string& setting : run.env)
    putenv(const_cast<char*>(setting.c_str()));
  if (run.addressSpaceLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(run.addressSpaceLimit), static_cast<rlim_t>(run.addressSpaceLimit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (run.ignoreSigpipe)
    signal(SIGPIPE, SIG_IGN);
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

// Waits for pid and collects its status, peak memory and output files.
ProcessResult Collect(pid_t pid, const std::string& outPath, const std::string& errPath)
{
  ProcessResult result;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status))
    result.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

}  // namespace

ProcessResult RunProcess(const ProcessRun& run)
{
  const std::string inPath = run.workDir + "/.stdin";
  const std::string outPath = run.workDir + "/.stdout";
  const std::string errPath = run.workDir + "/.stderr";
  WriteFile(inPath, run.stdinData);

  const pid_t pid = fork();
  if (pid == 0)
    ExecChild(run, open(inPath.c_str(), O_RDONLY),
              run.stdoutPath.empty() ? CreateOutput(outPath) : open(run.stdoutPath.c_str(), O_WRONLY),
              CreateOutput(errPath));
  return Collect(pid, outPath, errPath);
}

RunningProcess StartProcess(const ProcessRun& run)
{
  RunningProcess process;
  process.outPath = run.workDir + "/.stdout";
  process.errPath = run.workDir + "/.stderr";
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    return process;

  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[1]);
    ExecChild(run, pipeFds[0], CreateOutput(process.outPath), CreateOutput(process.errPath));
  }
  close(pipeFds[0]);
  process.pid = pid;
  process.stdinFd = pipeFds[1];
  return process;
}

bool Feed(RunningProcess& process, const std::string& data)
{
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(process.stdinFd, data.data() + done, data.size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ProcessResult Finish(RunningProcess& process)
{
  if (process.stdinFd >= 0)
    close(process.stdinFd);
  process.stdinFd = -1;
  return Collect(process.pid, process.outPath, process.errPath);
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
    close(out[0]);
    ExecChild(run, open(inPath.c_str(), O_RDONLY), out[1], CreateOutput(run.workDir + "/.stderr"));
  }
  close(out[1]);
  readEnd = out[0];
  return pid;
}
