#include "app/file_device.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <cups/cups.h>
#include <pappl/pappl.h>

namespace {

// The descriptor of an open file device, kept as the device's data.
struct FileDevice {
  int fd = -1;
};

// The file name part for a job name: letters, digits, '-' and '_' kept.
std::string SafeName(const char* name)
{
  std::string safe;
  for (const char* p = name ? name : ""; *p != '\0' && safe.size() < 64; ++p)
    safe += (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_') ? *p : '_';
  return safe.empty() ? "job" : safe;
}

// Opens the file (emptied) or a new file in the directory named by the URI.
bool OpenFile(pappl_device_t* device, const char* device_uri, const char* name)
{
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, device_uri, scheme, sizeof scheme, userpass,
                      sizeof userpass, host, sizeof host, &port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK ||
      resource[0] != '/') {
    papplDeviceError(device, "Bad file device URI '%s'.", device_uri);
    return false;
  }
  int fd = -1;
  struct stat info {};
  if (stat(resource, &info) == 0 && S_ISDIR(info.st_mode)) {
    const std::string base = std::string(resource) + "/" + SafeName(name);
    for (int n = 1; fd < 0 && n < 100000; ++n) {
      const std::string path = base + "-" + std::to_string(n) + ".kq212";
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST)
        break;
    }
  } else {
    fd = open(resource, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    papplDeviceError(device, "Unable to open '%s': %s", resource, std::strerror(errno));
    return false;
  }
  auto* file = new FileDevice;
  file->fd = fd;
  papplDeviceSetData(device, file);
  return true;
}

// Closes the file.
void CloseFile(pappl_device_t* device)
{
  auto* file = static_cast<FileDevice*>(papplDeviceGetData(device));
  if (file == nullptr)
    return;
  close(file->fd);
  delete file;
  papplDeviceSetData(device, nullptr);
}

// A file has nothing to say back.
ssize_t ReadFile(pappl_device_t*, void*, size_t)
{
  return 0;
}

// Writes all of buffer, resuming short and interrupted writes.
ssize_t WriteFile(pappl_device_t* device, const void* buffer, size_t bytes)
{
  auto* file = static_cast<FileDevice*>(papplDeviceGetData(device));
  if (file == nullptr)
    return -1;
  const char* data = static_cast<const char*>(buffer);
  size_t left = bytes;
  while (left > 0) {
    const ssize_t n = write(file->fd, data, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      papplDeviceError(device, "Unable to write to the file: %s", std::strerror(errno));
      return -1;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(bytes);
}

}  // namespace

void AddFileDeviceScheme()
{
  // PAPPL adds its own schemes (usb, socket, dnssd, snmp) when first asked
  // about one, unless a scheme is already there: ask first, then add ours.
  papplDeviceIsSupported("socket://localhost");
  papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, OpenFile, CloseFile, ReadFile,
                       WriteFile, nullptr, nullptr);
}
