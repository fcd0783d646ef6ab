#include "app/devices.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <atomic>
#include <cstdint>
#include <random>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// PAPPL 1.3.1's registration of its network (dnssd, snmp, socket) and USB
// device schemes: exported by libpappl without a public declaration. They
// are called directly, so a libpappl without them fails to load this
// program rather than run without its USB and network printers.
extern "C" void _papplDeviceAddNetworkSchemes(void);
extern "C" void _papplDeviceAddUSBScheme(void);

namespace {

// A folder file devices may write in: as configured, and with its links resolved.
struct AllowedFolder {
  std::string given;
  std::string real;
};

DeviceSettings g_settings;

// Set once SIGTERM or SIGINT reached the server (PAPPL 1.3.1 tells no one
// until its jobs are done), and the handlers PAPPL had for them.
volatile sig_atomic_t g_terminating = 0;
struct sigaction g_paplTerm {}, g_paplInt {};

// Notes the signal, then hands it to PAPPL's handler.
void OnTerminate(int signal, siginfo_t* info, void* context)
{
  g_terminating = 1;
  const struct sigaction& pappl = signal == SIGINT ? g_paplInt : g_paplTerm;
  if ((pappl.sa_flags & SA_SIGINFO) != 0 && pappl.sa_sigaction != nullptr)
    pappl.sa_sigaction(signal, info, context);
  else if (pappl.sa_handler != SIG_DFL && pappl.sa_handler != SIG_IGN && pappl.sa_handler != nullptr)
    pappl.sa_handler(signal);
}
std::vector<AllowedFolder> g_folders;
std::string g_stateReal, g_outputReal;

// What a device of ours writes to.
enum class DeviceKind {
  kFolder,     // a file per job, named after the job, in a folder
  kFile,       // one file, replaced by each job
  kCharacter,  // a character device (a printer's /dev node)
  kSocket,     // a network printer (AppSocket)
  kRefused,    // one that may not or cannot be written: every write fails with the reason
};

// One open device of ours.
struct OurDevice {
  DeviceKind kind = DeviceKind::kFile;
  int fd = -1;
  int folderFd = -1;       // kFolder, kFile: the folder the job's file goes in
  std::string temporary;   // kFolder, kFile: the file being written
  std::string finalName;   // kFolder, kFile: the name it takes once written
  bool reused = false;     // the file being written held an earlier job: cut it to length
  bool placed = false;     // the job's file has taken its name
  pappl_job_t* job = nullptr;
  pappl_system_t* system = nullptr;
  std::string failure;     // why the last write failed
};

// Devices of ours, by PAPPL's handle; guards every OurDevice's job and failure.
std::mutex g_mutex;
std::map<pappl_device_t*, OurDevice*> g_devices;

// The device data of one of ours, or null.
OurDevice* Ours(pappl_device_t* device)
{
  const auto found = g_devices.find(device);
  return found != g_devices.end() ? found->second : nullptr;
}

// Whether path is folder or lies below it.
bool Within(const std::string& path, const std::string& folder)
{
  if (folder == "/")
    return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The path with its links resolved, or the path itself when it does not exist.
std::string RealPath(const std::string& path)
{
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// A file: URI's path split below one of the allowed folders.
struct FilePath {
  std::string folder;              // the allowed folder, links resolved
  std::vector<std::string> below;  // the names below it, in order
};

// Finds where a file: URI points; false with why when it may not be written.
bool ResolveFileUri(const char* uri, FilePath& out, std::string& why)
{
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass,
                      host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
      std::strcmp(scheme, "file") != 0 || resource[0] != '/') {
    why = std::string("The device URI '") + uri + "' is not a file: URI with an absolute path.";
    return false;
  }
  std::vector<std::string> names;
  const std::string path = resource;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos)
      end = path.size();
    const std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty())
      continue;
    if (name == "." || name == "..") {
      why = "The file device '" + path + "' names a folder by '.' or '..'.";
      return false;
    }
    names.push_back(name);
  }
  std::string clean;
  for (const std::string& name : names)
    clean += "/" + name;
  if (clean.empty())
    clean.push_back('/');
  if ((Within(clean, g_settings.stateDirectory) || Within(clean, g_stateReal)) &&
      !(Within(clean, g_settings.outputDirectory) || Within(clean, g_outputReal))) {
    why = "The file device '" + clean + "' lies in the server's state directory; only its output/ "
          "folder may be written.";
    return false;
  }
  if (clean == "/dev/null") {
    // The null device takes every job and keeps nothing: it is how a queue
    // is tried without a printer, and writing to it changes no file.
    struct stat info {};
    if (lstat("/dev/null", &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != makedev(1, 3)) {
      why = "The file device '/dev/null' is not the null device.";
      return false;
    }
    out.folder = "/dev";
    out.below = {"null"};
    return true;
  }
  for (const AllowedFolder& folder : g_folders) {
    for (const std::string* base : {&folder.given, &folder.real}) {
      if (!Within(clean, *base))
        continue;
      std::size_t skip = 0;
      for (std::size_t i = 1; i < base->size(); ++i)
        skip += (*base)[i] == '/';
      skip += *base == "/" ? 0 : 1;
      out.folder = folder.real;
      out.below.assign(names.begin() + static_cast<std::ptrdiff_t>(skip), names.end());
      return true;
    }
  }
  why = "The file device '" + clean + "' is outside the folders file devices may write in (" +
        g_settings.outputDirectory;
  for (const std::string& folder : g_settings.fileFolders)
    why += ", " + folder;
  why += "; the server option file-device-folders adds folders).";
  return false;
}

// Opens the folder a resolved path's last name is in, without following a
// link on the way; returns its descriptor, or -1 with why.
int OpenParentFolder(const FilePath& path, std::string& why)
{
  int fd = open(path.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = "Unable to open the folder '" + path.folder + "': " + std::strerror(errno) + ".";
    return -1;
  }
  for (std::size_t i = 0; i + 1 < path.below.size(); ++i) {
    const int next = openat(fd, path.below[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(fd);
    if (next < 0) {
      why = "Unable to open the folder '" + path.below[i] + "' of the file device: " +
            (error == ELOOP ? std::string("it is a symbolic link") : std::strerror(error)) + ".";
      return -1;
    }
    fd = next;
  }
  return fd;
}

// A number for a temporary file's name, new for each call in this process:
// a random start, drawn once (drawing one for every job cost as much as the
// rest of naming the file), and a count.
std::uint64_t NextTemporaryNumber()
{
  static const std::uint64_t start = std::random_device{}();
  static std::atomic<std::uint64_t> count{0};
  return start + count.fetch_add(1, std::memory_order_relaxed);
}

// The hidden name of the file that held the job before the last one of
// finalName: the next job with that name is written into it.
std::string SpareName(const OurDevice& ours)
{
  return "." + ours.finalName + ".spare";
}

// Takes the spare of finalName as the job's file under the new name name.
// It is used only when it is a plain file of this server's user that no
// one has open and no other name links to, so that whoever kept or is
// reading an earlier job's file keeps it whole; otherwise its name is
// dropped (an open or linked file lives on) and false is returned.
bool TakeSpare(OurDevice& ours, const std::string& name)
{
  if (renameat(ours.folderFd, SpareName(ours).c_str(), ours.folderFd, name.c_str()) != 0)
    return false;
  const int fd = openat(ours.folderFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  bool usable = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                info.st_uid == geteuid();
  // A write lease is granted only while no other descriptor, in any
  // process, has the file open. It is let go at once; should an open race
  // it, the break is signalled with SIGURG, which is ignored by default.
  usable = usable && fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (usable) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    usable = fcntl(fd, F_SETFL, 0) == 0 && fchmod(fd, 0640) == 0;
  }
  if (!usable) {
    if (fd >= 0)
      close(fd);
    unlinkat(ours.folderFd, name.c_str(), 0);
    return false;
  }
  ours.fd = fd;
  ours.temporary = name;
  ours.reused = true;
  return true;
}

// Opens a file beside finalName in folder for the job's data: the spare
// that finalName's job before last left, or a new one. Writing over the
// spare's blocks instead of freeing one file's and allocating another's
// per job keeps the file system from work that, on an ext4 without a
// journal, grows with the jobs of the last minute.
bool CreateTemporary(OurDevice& ours, std::string& why)
{
  ours.reused = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        "." + ours.finalName + "." + std::to_string(NextTemporaryNumber() % 1000000000u);
    if (attempt == 0 && TakeSpare(ours, name))
      return true;
    const int fd = openat(ours.folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0640);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0) {
      why = "Unable to create a file for the job in the file device's folder: " +
            std::string(std::strerror(errno)) + ".";
      return false;
    }
    // The server runs with umask 077; a printed file is readable by its group.
    fchmod(fd, 0640);
    ours.fd = fd;
    ours.temporary = name;
    return true;
  }
  why = "Unable to create a file for the job in the file device's folder.";
  return false;
}

// Gives the job's written file the final name. A plain file that had the
// name is swapped out, to be the spare of the next job; anything else there
// is replaced, as is everything where the file system cannot swap names.
bool NameFile(OurDevice& ours)
{
  struct stat info {};
  if (fstatat(ours.folderFd, ours.finalName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
      renameat2(ours.folderFd, ours.temporary.c_str(), ours.folderFd, ours.finalName.c_str(), RENAME_EXCHANGE) ==
          0) {
    if (renameat(ours.folderFd, ours.temporary.c_str(), ours.folderFd, SpareName(ours).c_str()) != 0)
      unlinkat(ours.folderFd, ours.temporary.c_str(), 0);
    return true;
  }
  return renameat(ours.folderFd, ours.temporary.c_str(), ours.folderFd, ours.finalName.c_str()) == 0;
}

// Gives the job's file its name, replacing what had it; false with why.
bool PlaceFile(OurDevice& ours, std::string& why)
{
  if (ours.placed || ours.temporary.empty())
    return true;
  ours.placed = true;
  // A file that could not be written whole goes: the name keeps the last
  // whole job.
  const auto unwritten = [&](int error) {
    why = std::string("Unable to write the job's file: ") + std::strerror(error) + ".";
    unlinkat(ours.folderFd, ours.temporary.c_str(), 0);
    return false;
  };
  // A spare written over keeps the earlier job's bytes beyond this one's end.
  off_t end = 0;
  if (ours.reused && ((end = lseek(ours.fd, 0, SEEK_CUR)) < 0 || ftruncate(ours.fd, end) != 0))
    return unwritten(errno);
  if (fsync(ours.fd) != 0)
    return unwritten(errno);
  const int fd = ours.fd;
  ours.fd = -1;
  if (close(fd) != 0)
    return unwritten(errno);
  if (!NameFile(ours)) {
    why = "Unable to name the job's file '" + ours.finalName + "': " + std::strerror(errno) + ".";
    unlinkat(ours.folderFd, ours.temporary.c_str(), 0);
    return false;
  }
  fsync(ours.folderFd);
  return true;
}

// Registers an opened device of ours with PAPPL's handle.
void Adopt(pappl_device_t* device, std::unique_ptr<OurDevice> ours)
{
  const std::lock_guard<std::mutex> lock(g_mutex);
  papplDeviceSetData(device, ours.get());
  g_devices[device] = ours.release();
}

// Opens device as one that refuses every job with why: PAPPL would
// otherwise stop the queue and try the device again for good, and hold a
// shutdown for a minute while it does.
bool AdoptRefusal(pappl_device_t* device, const std::string& why)
{
  papplDeviceError(device, "%s", why.c_str());
  auto ours = std::make_unique<OurDevice>();
  ours->kind = DeviceKind::kRefused;
  ours->failure = why;
  Adopt(device, std::move(ours));
  return true;
}

// pappl_devopen_cb_t for file: URIs.
bool OpenFileDevice(pappl_device_t* device, const char* uri, const char* name)
{
  FilePath path;
  std::string why;
  if (!ResolveFileUri(uri, path, why))
    return AdoptRefusal(device, why);
  auto ours = std::make_unique<OurDevice>();
  int folder = OpenParentFolder(path, why);
  if (folder < 0)
    return AdoptRefusal(device, why);
  ours->folderFd = folder;
  if (path.below.empty()) {
    ours->kind = DeviceKind::kFolder;
  } else {
    const std::string& last = path.below.back();
    struct stat info {};
    const int looked = fstatat(folder, last.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    if (looked != 0 && error != ENOENT) {
      why = "Unable to look at the file device '" + last + "': " + std::strerror(error) + ".";
    } else if (looked != 0) {
      ours->kind = DeviceKind::kFile;
      ours->finalName = last;
    } else if (S_ISLNK(info.st_mode)) {
      why = "The file device '" + last + "' is a symbolic link; it is not followed.";
    } else if (S_ISDIR(info.st_mode)) {
      const int inner = openat(folder, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) {
        why = "Unable to open the folder '" + last + "': " + std::strerror(errno) + ".";
      } else {
        close(folder);
        ours->folderFd = inner;
        ours->kind = DeviceKind::kFolder;
      }
    } else if (S_ISCHR(info.st_mode)) {
      ours->kind = DeviceKind::kCharacter;
      ours->fd = openat(folder, last.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      struct stat opened {};
      if (ours->fd < 0 || fstat(ours->fd, &opened) != 0 || !S_ISCHR(opened.st_mode))
        why = "Unable to open the printer device '" + last + "': " +
              (ours->fd < 0 ? std::strerror(errno) : "it is not a character device") + ".";
    } else if (S_ISREG(info.st_mode)) {
      ours->kind = DeviceKind::kFile;
      ours->finalName = last;
    } else {
      why = "The file device '" + last + "' is neither a file, a folder nor a printer device.";
    }
  }
  if (why.empty() && ours->kind == DeviceKind::kFolder)
    ours->finalName = JobFileName(name);
  if (why.empty() && (ours->kind == DeviceKind::kFolder || ours->kind == DeviceKind::kFile))
    CreateTemporary(*ours, why);
  if (!why.empty()) {
    if (ours->fd >= 0)
      close(ours->fd);
    close(ours->folderFd);
    return AdoptRefusal(device, why);
  }
  Adopt(device, std::move(ours));
  return true;
}

// Takes a device out of the table; returns its data for closing.
std::unique_ptr<OurDevice> Release(pappl_device_t* device)
{
  const std::lock_guard<std::mutex> lock(g_mutex);
  std::unique_ptr<OurDevice> ours(Ours(device));
  g_devices.erase(device);
  return ours;
}

// pappl_devclose_cb_t: the file of a job that did not finish is removed
// (a file device keeps the last whole job), then everything is closed.
void CloseDevice(pappl_device_t* device)
{
  std::unique_ptr<OurDevice> ours = Release(device);
  if (!ours)
    return;
  if ((ours->kind == DeviceKind::kFolder || ours->kind == DeviceKind::kFile) && !ours->placed &&
      !ours->temporary.empty())
    unlinkat(ours->folderFd, ours->temporary.c_str(), 0);
  if (ours->fd >= 0)
    close(ours->fd);
  if (ours->folderFd >= 0)
    close(ours->folderFd);
}

// pappl_devread_cb_t: nothing comes back from a file; a socket is asked briefly.
ssize_t ReadDevice(pappl_device_t* device, void* buffer, size_t bytes)
{
  int fd = -1;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const OurDevice* ours = Ours(device);
    if (ours == nullptr || ours->kind != DeviceKind::kSocket)
      return 0;
    fd = ours->fd;
  }
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, 100) <= 0)
    return 0;
  const ssize_t n = recv(fd, buffer, bytes, MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : n;
}

// Why a write should stop now: the job was cancelled, or the printer has
// taken nothing for too long (less while the server shuts down); "" to go on.
std::string StopReason(pappl_device_t* device, std::chrono::steady_clock::time_point lastProgress,
                       std::chrono::steady_clock::time_point& shutdownSeen)
{
  pappl_job_t* job = nullptr;
  pappl_system_t* system = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (const OurDevice* ours = Ours(device)) {
      job = ours->job;
      system = ours->system;
    }
  }
  if (job != nullptr && papplJobIsCanceled(job))
    return "The job was canceled while the printer was not taking data.";
  const auto now = std::chrono::steady_clock::now();
  auto limit = std::chrono::seconds(g_settings.timeoutSeconds);
  if (g_terminating || (system != nullptr && papplSystemIsShutdown(system))) {
    if (shutdownSeen == std::chrono::steady_clock::time_point{})
      shutdownSeen = now;
    if (now - shutdownSeen >= std::chrono::seconds(10))
      return "The server shut down while the printer was not taking data.";
  }
  if (now - lastProgress >= limit)
    return "The printer stopped taking data.";
  return "";
}

// Records why a write failed and tells PAPPL.
ssize_t FailWrite(pappl_device_t* device, const std::string& why)
{
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (OurDevice* ours = Ours(device))
      ours->failure = why;
  }
  papplDeviceError(device, "%s", why.c_str());
  return -1;
}

// pappl_devwrite_cb_t: writes every byte, or fails saying why.
ssize_t WriteDevice(pappl_device_t* device, const void* buffer, size_t bytes)
{
  std::string refusal;
  int fd = -1;
  DeviceKind kind = DeviceKind::kFile;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const OurDevice* ours = Ours(device);
    if (ours != nullptr && ours->kind == DeviceKind::kRefused)
      refusal = ours->failure;
    else if (ours == nullptr || ours->fd < 0)
      return -1;
    fd = ours != nullptr ? ours->fd : -1;
    kind = ours != nullptr ? ours->kind : kind;
  }
  if (!refusal.empty())
    return FailWrite(device, refusal);
  const auto* data = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shutdownSeen{};
  while (done < bytes) {
    if (kind == DeviceKind::kSocket) {
      pollfd wait{fd, POLLOUT, 0};
      const int ready = poll(&wait, 1, 250);
      if (ready <= 0) {
        if (ready < 0 && errno != EINTR)
          return FailWrite(device, std::string("Unable to send data to the printer: ") +
                                       std::strerror(errno) + ".");
        const std::string stop = StopReason(device, lastProgress, shutdownSeen);
        if (!stop.empty())
          return FailWrite(device, stop);
        continue;
      }
    }
    const ssize_t n = kind == DeviceKind::kSocket
                          ? send(fd, data + done, bytes - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                          : write(fd, data + done, bytes - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    return FailWrite(device, kind == DeviceKind::kSocket
                                 ? std::string("Unable to send data to the printer: ") +
                                       (n == 0 ? "connection closed" : std::strerror(errno)) + "."
                                 : std::string("Unable to write the job's data: ") +
                                       (n == 0 ? "nothing was written" : std::strerror(errno)) + ".");
  }
  return static_cast<ssize_t>(bytes);
}

// pappl_devopen_cb_t for socket://HOST[:PORT] (AppSocket, port 9100 by default).
bool OpenSocketDevice(pappl_device_t* device, const char* uri, const char*)
{
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass,
                      host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
      host[0] == '\0') {
    papplDeviceError(device, "Bad printer address '%s'.", uri);
    return false;
  }
  if (port <= 0)
    port = 9100;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host, service.c_str(), &hints, &found); error != 0) {
    papplDeviceError(device, "Unable to find the printer '%s': %s.", host, gai_strerror(error));
    return false;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  std::string why = "no address";
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0)
      continue;
    if (connect(fd, at->ai_addr, at->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = std::strerror(errno);
      close(fd);
      continue;
    }
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // In slices, so that a shutdown is noticed while the printer is silent.
    int ready = 0;
    for (int waited = 0; ready == 0 && !g_terminating && waited < g_settings.timeoutSeconds * 1000;
         waited += 250)
      ready = poll(&wait, 1, 250);
    if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      why = ready == 0 ? "no answer" : std::strerror(error != 0 ? error : errno);
      close(fd);
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    auto ours = std::make_unique<OurDevice>();
    ours->kind = DeviceKind::kSocket;
    ours->fd = fd;
    Adopt(device, std::move(ours));
    return true;
  }
  const std::string failure =
      "Unable to connect to the printer at " + std::string(host) + ":" + std::to_string(port) + ": " + why + ".";
  // PAPPL tries again until the printer answers; a server that is shutting
  // down gives the job up instead.
  if (g_terminating)
    return AdoptRefusal(device, "The server shut down while the printer did not answer. " + failure);
  papplDeviceError(device, "%s", failure.c_str());
  return false;
}

// Waits until a network printer has acknowledged every byte written to it:
// until then the data may sit in this machine's send queue. False, with
// why, when the printer hangs up first or stops taking data.
bool DrainSocket(pappl_device_t* device, int socketFd, std::string& why)
{
  auto lastProgress = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shutdownSeen{};
  int before = -1;
  for (;;) {
    int pending = 0;
    if (ioctl(socketFd, SIOCOUTQ, &pending) != 0 || pending <= 0)
      break;
    if (pending != before) {
      before = pending;
      lastProgress = std::chrono::steady_clock::now();
    }
    pollfd wait{socketFd, POLLRDHUP, 0};
    if (poll(&wait, 1, 100) > 0 && (wait.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &error, &length);
      why = std::string("The printer closed the connection before it took the whole job") +
            (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) + ".";
      FailWrite(device, why);
      return false;
    }
    const std::string stop = StopReason(device, lastProgress, shutdownSeen);
    if (!stop.empty()) {
      why = stop;
      FailWrite(device, why);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string JobFileName(const char* name)
{
  std::string file;
  for (const char* c = name != nullptr ? name : ""; *c != '\0' && file.size() < 200; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '_' || u == '.';
    file += plain ? static_cast<char>(u) : '_';
  }
  while (!file.empty() && file[0] == '.')
    file.erase(0, 1);
  return (file.empty() ? std::string("Untitled") : file) + ".prn";
}

void AddKq212DeviceSchemes(const DeviceSettings& settings)
{
  g_settings = settings;
  g_stateReal = RealPath(settings.stateDirectory);
  g_outputReal = RealPath(settings.outputDirectory);
  g_folders.clear();
  g_folders.push_back({settings.outputDirectory, g_outputReal});
  for (const std::string& folder : settings.fileFolders)
    g_folders.push_back({folder, RealPath(folder)});
  // PAPPL looks a scheme up as the first one registered under its name, and
  // registers its own (file, socket, dnssd, snmp, usb) only when it has
  // none at all. Ours go first; PAPPL's network and USB schemes are then
  // added beside them, its file and socket ones never used.
  papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, OpenFileDevice, CloseDevice, ReadDevice,
                       WriteDevice, nullptr, nullptr);
  papplDeviceAddScheme("socket", PAPPL_DEVTYPE_SOCKET, nullptr, OpenSocketDevice, CloseDevice,
                       ReadDevice, WriteDevice, nullptr, nullptr);
  _papplDeviceAddNetworkSchemes();
  _papplDeviceAddUSBScheme();
}

bool WatchForTermination(pappl_system_t*, void*)
{
  struct sigaction ours {};
  ours.sa_sigaction = OnTerminate;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGTERM, &ours, &g_paplTerm);
  sigaction(SIGINT, &ours, &g_paplInt);
  return false;
}

bool DeviceUriAllowed(const char* uri, std::string& why)
{
  if (uri == nullptr || std::strncmp(uri, "file:", 5) != 0)
    return true;
  FilePath path;
  return ResolveFileUri(uri, path, why);
}

void WatchJobOnDevice(pappl_device_t* device, pappl_job_t* job)
{
  const std::lock_guard<std::mutex> lock(g_mutex);
  OurDevice* ours = Ours(device);
  if (ours == nullptr)
    return;
  ours->job = job;
  ours->system = job != nullptr ? papplPrinterGetSystem(papplJobGetPrinter(job)) : nullptr;
  // A device kept open from one job to the next gives the next its own file.
  if (job != nullptr && ours->placed &&
      (ours->kind == DeviceKind::kFolder || ours->kind == DeviceKind::kFile)) {
    if (ours->kind == DeviceKind::kFolder)
      ours->finalName = JobFileName(papplJobGetName(job));
    ours->placed = false;
    ours->failure.clear();
    std::string why;
    if (!CreateTemporary(*ours, why))
      ours->failure = why;
  }
  if (job != nullptr && ours->kind != DeviceKind::kFolder && ours->kind != DeviceKind::kFile &&
      ours->kind != DeviceKind::kRefused)
    ours->failure.clear();
}

bool FinishDeviceOutput(pappl_device_t* device, std::string& why)
{
  papplDeviceFlush(device);
  int socketFd = -1;
  OurDevice* file = nullptr;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    OurDevice* ours = Ours(device);
    if (ours == nullptr)
      return true;
    if (!ours->failure.empty()) {
      why = ours->failure;
      return false;
    }
    if (ours->kind == DeviceKind::kCharacter && fsync(ours->fd) != 0 && errno != EINVAL &&
        errno != EROFS) {
      why = std::string("Unable to write to the printer device: ") + std::strerror(errno) + ".";
      return false;
    }
    if (ours->kind == DeviceKind::kSocket)
      socketFd = ours->fd;
    else if (ours->kind == DeviceKind::kFolder || ours->kind == DeviceKind::kFile)
      file = ours;
    else
      return true;
  }
  if (file == nullptr)
    return DrainSocket(device, socketFd, why);
  // The job's own thread is the only one that opens, writes, places and
  // closes its device, so the file is placed without the table's lock: a
  // job's sync would otherwise hold every other printer's writes.
  if (PlaceFile(*file, why))
    return true;
  const std::lock_guard<std::mutex> lock(g_mutex);
  file->failure = why;
  return false;
}

bool DeviceTookEverything(pappl_device_t* device, std::string& why)
{
  papplDeviceFlush(device);
  int socketFd = -1;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    const OurDevice* ours = Ours(device);
    if (ours == nullptr)
      return true;
    if (!ours->failure.empty()) {
      why = ours->failure;
      return false;
    }
    if (ours->kind != DeviceKind::kSocket)
      return true;
    socketFd = ours->fd;
  }
  return DrainSocket(device, socketFd, why);
}

std::string DeviceFailure(pappl_device_t* device)
{
  const std::lock_guard<std::mutex> lock(g_mutex);
  const OurDevice* ours = Ours(device);
  return ours != nullptr ? ours->failure : "";
}
