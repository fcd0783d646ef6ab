#include "app/state_saver.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "app/atomic_file.h"
#include "app/state_defaults.h"

namespace {

// The shortest time between two writes of the saver's thread.
constexpr std::chrono::milliseconds kSaveInterval{1000};

// What the saver keeps. Never destroyed: a client's thread may save while
// the process exits.
struct Saver {
  std::string stateFile;
  std::mutex mutex;  // guards the fields below
  std::condition_variable wake;
  bool dirty = false;
  bool running = false;   // the thread is there to write
  bool stopping = false;  // the thread is to end
  std::thread thread;
  std::mutex writing;  // held while the state is read and written; guards lastError
  int lastError = 0;   // of the last write
};
Saver& saver = *new Saver;

// The memory file that papplSystemSaveState writes into on this thread,
// or -1.
thread_local int renderFd = -1;

// The name the state is rendered under: the memory file's own name in /proc,
// which libcups would refuse to open (a link) were it not taken over below.
std::string RenderName(int fd)
{
  return "/proc/self/fd/" + std::to_string(fd);
}

// Reads the state file that papplSystemSaveState writes into the memory
// file fd; 0 or errno.
int RenderInto(pappl_system_t* system, int fd, std::string& text)
{
  renderFd = fd;
  const bool saved = papplSystemSaveState(system, RenderName(fd).c_str());
  renderFd = -1;
  if (!saved)
    return EIO;
  char buffer[16384];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  // PAPPL's state file always names its system; an empty one is a write
  // that went wrong.
  return text.empty() ? EIO : 0;
}

// The state file's text as papplSystemSaveState writes it, rendered in
// memory so that PAPPL's own unchecked writes never meet a full disk; 0 or
// errno.
int RenderState(pappl_system_t* system, std::string& text)
{
  const int fd = memfd_create("kq212-state", MFD_CLOEXEC);
  if (fd < 0)
    return errno;
  const int error = RenderInto(system, fd, text);
  close(fd);
  return error;
}

// Logs a failed or recovered write when it differs from the last one; with
// saver.writing held.
void LogOutcome(pappl_system_t* system, int error, const char* file, bool always)
{
  if (error != 0 && (always || error != saver.lastError)) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the printer's settings to '%s': %s",
             file, std::strerror(error));
    // The log may sit on the full disk itself.
    std::fprintf(stderr, "kq212-printer-app: Unable to save the printer's settings to '%s': %s\n",
                 file, std::strerror(error));
  } else if (error == 0 && saver.lastError != 0) {
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Saved the printer's settings to '%s' again.", file);
  }
  saver.lastError = error;
}

// Renders and writes the state file and the defaults file; 0 or errno.
// A failure leaves the state dirty, for the saver's thread to try again.
int WriteState(pappl_system_t* system, bool always_log)
{
  const std::lock_guard<std::mutex> writing(saver.writing);
  {
    const std::lock_guard<std::mutex> lock(saver.mutex);
    saver.dirty = false;
  }
  const std::string& stateFile = saver.stateFile;
  const std::string defaultsFile = DefaultsFileFor(stateFile);
  std::string state;
  int error = RenderState(system, state);
  const char* failed = stateFile.c_str();
  if (error == 0)
    error = ReplaceFileAtomically(stateFile, state);
  if (error == 0) {
    failed = defaultsFile.c_str();
    error = ReplaceFileAtomically(defaultsFile, FormatSavedDefaults(CollectSavedDefaults(system)));
  }
  LogOutcome(system, error, failed, always_log);
  if (error != 0) {
    const std::lock_guard<std::mutex> lock(saver.mutex);
    saver.dirty = true;
  }
  return error;
}

// The saver's thread: writes a dirty state, at most once per kSaveInterval,
// until it is told to stop.
void RunSaver(pappl_system_t* system)
{
  std::unique_lock<std::mutex> lock(saver.mutex);
  auto last = std::chrono::steady_clock::now() - kSaveInterval;
  for (;;) {
    saver.wake.wait(lock, [] { return saver.dirty || saver.stopping; });
    if (saver.wake.wait_until(lock, last + kSaveInterval, [] { return saver.stopping; }))
      return;
    if (!saver.dirty)
      continue;  // written meanwhile by a change's own save
    lock.unlock();
    WriteState(system, false);
    lock.lock();
    last = std::chrono::steady_clock::now();
  }
}

// Starts the saver's thread for system.
void StartSaver(pappl_system_t* system)
{
  const std::lock_guard<std::mutex> lock(saver.mutex);
  saver.stopping = false;
  saver.thread = std::thread(RunSaver, system);
  saver.running = true;
}

// Stops the saver's thread, then writes what it left unwritten.
void StopSaver(pappl_system_t* system)
{
  bool dirty = false;
  {
    const std::lock_guard<std::mutex> lock(saver.mutex);
    if (!saver.running)
      return;
    saver.stopping = true;
    saver.running = false;
  }
  saver.wake.notify_all();
  saver.thread.join();
  {
    const std::lock_guard<std::mutex> lock(saver.mutex);
    dirty = saver.dirty;
  }
  if (dirty)
    WriteState(system, true);
}

}  // namespace

void SetStateFile(const std::string& stateFile)
{
  saver.stateFile = stateFile;
}

bool NoteStateChanged(pappl_system_t* system, void*)
{
  {
    const std::lock_guard<std::mutex> lock(saver.mutex);
    saver.dirty = true;
    if (saver.running) {
      saver.wake.notify_all();
      return true;
    }
  }
  return WriteState(system, true) == 0;
}

int SaveStateNow(pappl_system_t* system)
{
  return WriteState(system, true);
}

// PAPPL's main loop, with the saver's thread beside it for as long as it
// runs. libpappl's papplMainloop calls papplSystemRun through its symbol
// table, so this definition, exported by the executable, is the one it
// calls; PAPPL's own is found past the executable.
extern "C" __attribute__((visibility("default"))) void papplSystemRun(pappl_system_t* system)
{
  using Run = void (*)(pappl_system_t*);
  static const Run real = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "papplSystemRun"));
  if (real == nullptr)
    return;
  StartSaver(system);
  real(system);
  StopSaver(system);
}

// libcups' cupsFileOpen, but the state that papplSystemSaveState renders on
// this thread goes to the memory file. libpappl calls it through its
// symbol table, so this definition, exported by the executable, is the one
// it calls.
extern "C" __attribute__((visibility("default"))) cups_file_t* cupsFileOpen(const char* filename,
                                                                           const char* mode)
{
  using Open = cups_file_t* (*)(const char*, const char*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "cupsFileOpen"));
  if (renderFd >= 0 && filename != nullptr && mode != nullptr && mode[0] == 'w' &&
      RenderName(renderFd) == filename) {
    const int fd = fcntl(renderFd, F_DUPFD_CLOEXEC, 0);
    cups_file_t* file = fd < 0 ? nullptr : cupsFileOpenFd(fd, "w");
    if (file == nullptr && fd >= 0)
      close(fd);
    return file;
  }
  return real != nullptr ? real(filename, mode) : nullptr;
}

// While papplSystemSaveState renders the state on this thread, the option
// lists it builds for each printer and job line are kept with the C
// library's allocator instead of libcups' string pool: the pool is one
// list behind one lock for the whole process, sorted, so that each of the
// render's tens of thousands of additions and removals moved the pool and
// waited on every client thread that builds an IPP message, and a render
// that holds PAPPL's system lock took up to 4.7 s under load while new
// connections waited on that lock. The lists never leave the render: they
// are made and freed by the three routines below, which keep libcups'
// order (sorted by name, ignoring case) and replacement of a name given
// twice, so that the file's bytes are the same.
namespace {

// Drops the option named name from the list, freeing what it held; returns
// the new count.
int RemoveRenderOption(const char* name, int count, cups_option_t** options)
{
  for (int i = 0; i < count; ++i) {
    if (strcasecmp((*options)[i].name, name) != 0)
      continue;
    std::free((*options)[i].name);
    std::free((*options)[i].value);
    std::memmove(*options + i, *options + i + 1, sizeof(cups_option_t) * static_cast<size_t>(count - i - 1));
    return count - 1;
  }
  return count;
}

// cupsAddOption for the render's lists, with the C library's allocator.
int AddRenderOption(const char* name, const char* value, int count, cups_option_t** options)
{
  if (name == nullptr || *name == '\0' || value == nullptr || options == nullptr || count < 0)
    return count;
  if (strcasecmp(name, "cupsPrintQuality") == 0)
    count = RemoveRenderOption("print-quality", count, options);
  else if (strcasecmp(name, "print-quality") == 0)
    count = RemoveRenderOption("cupsPrintQuality", count, options);
  int at = 0;
  while (at < count && strcasecmp((*options)[at].name, name) < 0)
    ++at;
  char* copy = strdup(value);
  if (copy == nullptr)
    return count;
  if (at < count && strcasecmp((*options)[at].name, name) == 0) {
    std::free((*options)[at].value);
    (*options)[at].value = copy;
    return count;
  }
  char* key = strdup(name);
  auto* grown = static_cast<cups_option_t*>(
      std::realloc(count == 0 ? nullptr : *options, sizeof(cups_option_t) * static_cast<size_t>(count + 1)));
  if (key == nullptr || grown == nullptr) {
    std::free(key);
    std::free(copy);
    return count;
  }
  *options = grown;
  std::memmove(grown + at + 1, grown + at, sizeof(cups_option_t) * static_cast<size_t>(count - at));
  grown[at].name = key;
  grown[at].value = copy;
  return count + 1;
}

}  // namespace

// libcups' cupsAddOption, with the render's lists kept apart (see above).
extern "C" __attribute__((visibility("default"))) int cupsAddOption(const char* name,
                                                                   const char* value,
                                                                   int num_options,
                                                                   cups_option_t** options)
{
  using Add = int (*)(const char*, const char*, int, cups_option_t**);
  static const Add real = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "cupsAddOption"));
  if (renderFd >= 0)
    return AddRenderOption(name, value, num_options, options);
  return real != nullptr ? real(name, value, num_options, options) : num_options;
}

// libcups' cupsAddIntegerOption, with the render's lists kept apart.
extern "C" __attribute__((visibility("default"))) int cupsAddIntegerOption(
    const char* name, int value, int num_options, cups_option_t** options)
{
  using AddInteger = int (*)(const char*, int, int, cups_option_t**);
  static const AddInteger real =
      reinterpret_cast<AddInteger>(dlsym(RTLD_NEXT, "cupsAddIntegerOption"));
  if (renderFd >= 0)
    return AddRenderOption(name, std::to_string(value).c_str(), num_options, options);
  return real != nullptr ? real(name, value, num_options, options) : num_options;
}

// libcups' cupsFreeOptions, with the render's lists kept apart.
extern "C" __attribute__((visibility("default"))) void cupsFreeOptions(int num_options,
                                                                      cups_option_t* options)
{
  using Free = void (*)(int, cups_option_t*);
  static const Free real = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "cupsFreeOptions"));
  if (renderFd < 0) {
    if (real != nullptr)
      real(num_options, options);
    return;
  }
  for (int i = 0; i < num_options && options != nullptr; ++i) {
    std::free(options[i].name);
    std::free(options[i].value);
  }
  std::free(options);
}
