/*
 * Turns a printer's current settings into a one-page raster of its test label. Kq212TestPage reads
 * the driver data, builds a new file name under the shared folder and passes the values to
 * WriteTestLabelRaster, which lays the label out once, writes the page header, then draws and
 * writes one line at a time. A failed write comes back as text in error, which the callback logs
 * before returning nullptr.
 */
#include "app/test_page.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <cups/raster.h>

#include "app/file_descriptor.h"
#include "app/job_settings.h"
#include "output/raster_source.h"
#include "app/test_label.h"

namespace {

// The folder test label files go to; set once before the server runs.
std::string g_directory = "/tmp";

// Numbers the test label files of this process.
std::atomic<unsigned> g_serial{0};

}  // namespace

// Kq212TestPage reads this string without a lock, so changing it while a label is being made would
// be a data race.
void SetTestPageDirectory(const std::string& directory)
{
  g_directory = directory;
}

// The label is laid out before the file is opened, so a size out of range creates nothing. Once
// the file exists, a failure leaves it in place for the caller to remove.
bool WriteTestLabelRaster(const std::string& path, const std::string& name, int widthHmm,
                          int lengthHmm, const char* sizeName, int dpi, int density, int speed,
                          std::string& error)
{
  TestLabel label;
  label.name = name;
  label.widthMm = widthHmm / 100.0;
  label.heightMm = lengthHmm / 100.0;
  label.darkness = density;
  label.speed = speed;
  label.dpi = dpi;
  TestLabelLayout layout;
  if (!LayOutTestLabel(label, layout)) {
    error = "the label size or resolution is out of range";
    return false;
  }

  pwg_media_t media{};
  media.pwg = sizeName;
  media.width = widthHmm;
  media.length = lengthHmm;
  cups_page_header2_t header;
  if (!cupsRasterInitPWGHeader(&header, &media, "sgray_8", dpi, dpi, "one-sided", nullptr)) {
    error = std::string("no raster header: ") + cupsLastErrorString();
    return false;
  }

  FileDescriptor file;
  // O_EXCL makes open fail when the name already exists, so no existing file is overwritten.
  file.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file.fd < 0) {
    error = "cannot create '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Declared after file, so an early return destroys the stream before the descriptor it writes
  // to.
  RasterPtr raster(cupsRasterOpen(file.fd, CUPS_RASTER_WRITE_PWG));
  if (!raster || !cupsRasterWriteHeader2(raster.get(), &header)) {
    error = "cannot write the raster header";
    return false;
  }
  // The header and the layout round the label to dots the same way; a
  // line is drawn in a buffer of the wider of the two and cut or padded white.
  const std::size_t lineBytes = header.cupsBytesPerLine;
  // sgray_8 takes one byte a dot: 60 mm at 203 dpi is 479.53, so 480 bytes.
  std::vector<unsigned char> line(std::max(lineBytes, layout.width), 255);
  for (std::size_t row = 0; row < header.cupsHeight; ++row) {
    if (row < layout.height)
      DrawTestLabelLine(layout, row, line.data());
    else
      std::fill(line.begin(), line.end(), 255);
    if (layout.width < lineBytes)
      std::fill(line.begin() + static_cast<std::ptrdiff_t>(layout.width), line.end(), 255);
    if (cupsRasterWritePixels(raster.get(), line.data(), static_cast<unsigned>(lineBytes)) !=
        lineBytes) {
      error = "cannot write the raster";
      return false;
    }
  }
  // The stream is finished while its descriptor is still open. The descriptor is then taken out of
  // file, so that it is closed once, here, where a failure can be reported.
  raster.reset();
  const int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

const char* Kq212TestPage(pappl_printer_t* printer, char* buffer, std::size_t bufsize)
{
  pappl_pr_driver_data_t data;
  if (papplPrinterGetDriverData(printer, &data) == nullptr)
    return nullptr;
  const pappl_media_col_t& media = data.media_default;
  const int dpi = data.x_default > 0 ? data.x_default : 203;
  const int density = DensityFor(data.darkness_configured, data.darkness_default);
  const int speed = SpeedFor(data.speed_default);
  const std::string path = g_directory + "/testlabel-" + std::to_string(papplPrinterGetID(printer)) +
                           "-" + std::to_string(getpid()) + "-" + std::to_string(++g_serial) +
                           ".pwg";
  // The terminating zero needs a byte too: 255 characters fit a buffer of 256, 256 do not. A
  // bufsize of 0 is refused here as well, which keeps bufsize - 1 below from wrapping.
  if (path.size() >= bufsize) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test label file name '%s' is too long.",
                    path.c_str());
    return nullptr;
  }
  std::string error;
  if (!WriteTestLabelRaster(path, papplPrinterGetName(printer), media.size_width,
                            media.size_length, media.size_name, dpi, density, speed, error)) {
    unlink(path.c_str());
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unable to make the test label: %s",
                    error.c_str());
    return nullptr;
  }
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                  "Test label for %.2f x %.2f mm at %d dpi, DENSITY %d, SPEED %d in '%s'.",
                  media.size_width / 100.0, media.size_length / 100.0, dpi, density, speed,
                  path.c_str());
  std::strncpy(buffer, path.c_str(), bufsize - 1);
  buffer[bufsize - 1] = '\0';
  return buffer;
}
