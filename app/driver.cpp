#include "app/driver.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <new>
#include <utility>

#include "app/decode_memory.h"
#include "app/devices.h"
#include "app/document_formats.h"
#include "app/file_descriptor.h"
#include "app/image_canvas.h"
#include "app/image_fit.h"
#include "app/job_settings.h"
#include "app/jpeg_document.h"
#include "app/label_job.h"
#include "app/media_names.h"
#include "app/pdf_document.h"
#include "app/png_document.h"
#include "app/spooled_job_answer.h"
#include "app/test_page.h"
#include "output/label_writer.h"
#include "output/raster_source.h"
#include "settings/page_sizes.h"

namespace {

// PAPPL's list of the drivers, one entry per row of their table.
template <std::size_t... Row>
constexpr std::array<pappl_pr_driver_t, kDriverCount> DriverList(std::index_sequence<Row...>)
{
  return {{{kDriverModels[Row].name, kDriverModels[Row].description, kDriverModels[Row].deviceId,
            nullptr}...}};
}

}  // namespace

std::array<pappl_pr_driver_t, kDriverCount> kDrivers =
    DriverList(std::make_index_sequence<kDriverCount>{});

namespace {

// PAPPL's log level for a level of the core's diagnostics.
pappl_loglevel_t PapplLevel(LogLevel level)
{
  switch (level) {
    case LogLevel::kDebug:
      return PAPPL_LOGLEVEL_DEBUG;
    case LogLevel::kInfo:
      return PAPPL_LOGLEVEL_INFO;
    case LogLevel::kWarning:
      return PAPPL_LOGLEVEL_WARN;
  }
  return PAPPL_LOGLEVEL_DEBUG;
}

// Writes one of the core's diagnostics to the log of the job in context.
void LogToJob(void* context, LogLevel level, const char* message)
{
  papplLogJob(static_cast<pappl_job_t*>(context), PapplLevel(level), "%s", message);
}

// Writes bytes to the printer through PAPPL's device.
bool WriteToDevice(void* context, const void* data, std::size_t length)
{
  return papplDeviceWrite(static_cast<pappl_device_t*>(context), data, length) ==
         static_cast<ssize_t>(length);
}

// Whether the job's copies are made by printing its page again, each block
// saying PRINT 1,1: so for pictures, as PAPPL's own image filters did.
bool PageRepeatedForCopies(pappl_job_t* job)
{
  const char* format = papplJobGetFormat(job);
  return format != nullptr &&
         (std::strcmp(format, "image/png") == 0 || std::strcmp(format, "image/jpeg") == 0);
}

// The keyword member name of the job's media-col, or null when the job
// gives none.
const char* JobMediaKeyword(pappl_job_t* job, const char* name)
{
  ipp_attribute_t* col = papplJobGetAttribute(job, "media-col");
  ipp_t* media = col != nullptr ? ippGetCollection(col, 0) : nullptr;
  ipp_attribute_t* member = media != nullptr ? ippFindAttribute(media, name, IPP_TAG_ZERO) : nullptr;
  return member != nullptr ? ippGetString(member, 0, nullptr) : nullptr;
}

// Whether the printer's default media is continuous.
bool PrinterMediaIsContinuous(pappl_job_t* job)
{
  pappl_pr_driver_data_t data;
  return papplPrinterGetDriverData(papplJobGetPrinter(job), &data) != nullptr &&
         data.media_default.tracking == PAPPL_MEDIA_TRACKING_CONTINUOUS;
}

// The job's IPP values as the settings translation takes them.
IppJobValues ValuesOf(pappl_job_t* job, const pappl_pr_options_t& options)
{
  IppJobValues values;
  values.width = options.media.size_width;
  values.length = options.media.size_length;
  // A size given by its name alone has the size its name says.
  if ((values.width <= 0 || values.length <= 0) && options.media.size_name[0] != '\0')
    if (const pwg_media_t* named = pwgMediaForPWG(options.media.size_name)) {
      values.width = named->width;
      values.length = named->length;
    }
  values.darknessConfigured = options.darkness_configured;
  values.printDarkness = options.print_darkness;
  values.printSpeed = options.print_speed;
  values.continuous = ContinuousMedia(JobMediaKeyword(job, "media-tracking"),
                                      JobMediaKeyword(job, "media-type"),
                                      PrinterMediaIsContinuous(job));
  values.leftOffset = options.media.left_offset;
  values.topOffset = options.media.top_offset;
  values.dpi = options.printer_resolution[0] > 0 ? options.printer_resolution[0] : 203;
  return values;
}

// Whether printers are being loaded from the saved state (their device URIs
// are then kept even when no longer allowed: such a printer refuses to print).
bool g_loadingState = false;

// Ends the job's output on the device; false, with the reason as the job's
// message, when the printer did not get all of it.
bool FinishOutput(pappl_job_t* job, pappl_device_t* device)
{
  std::string why;
  if (FinishDeviceOutput(device, why))
    return true;
  papplJobSetMessage(job, "%s", why.c_str());
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  return false;
}

// Resolves the job's settings and rendering once, before its first page.
bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device)
{
  WatchJobOnDevice(device, job);
  auto* state = new (std::nothrow) LabelJob;
  if (state == nullptr) {
    papplJobSetMessage(job, "Not enough memory for the job.");
    return false;
  }
  state->doc = ResolveLabelRequest(RequestFor(ValuesOf(job, *options)), LogSink{LogToJob, job});
  state->copies = PageRepeatedForCopies(job) || options->copies < 1 ? 1 : options->copies;
  // PAPPL's own choice of dither matrix for photos is not used: its lines
  // reach the driver as 8-bit gray and the driver renders them.
  state->policy = AppPagePolicy(RenderingFor(options->print_content_optimize == PAPPL_CONTENT_PHOTO,
                                             options->print_quality == IPP_QUALITY_HIGH,
                                             papplJobGetFormat(job)));
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Label output: copies=%d rendering=%s", state->copies,
              state->policy.rendering == Rendering::kDither ? "dither" : "threshold");
  papplJobSetData(job, state);
  return true;
}

// Starts a white packed page of the header's size; refuses, saying why in
// the job's message, a page that is not 8-bit gray or is too large.
bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page)
{
  auto* state = static_cast<LabelJob*>(papplJobGetData(job));
  if (state == nullptr)
    return false;
  std::string why;
  if (!StartJobPage(*state, options->header, page, why)) {
    papplJobSetMessage(job, "%s", why.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return false;
  }
  return true;
}

// Renders one line of gray into the page.
bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
               const unsigned char* line)
{
  auto* state = static_cast<LabelJob*>(papplJobGetData(job));
  return state != nullptr && TakeJobLine(*state, y, line);
}

// Writes the page's command block to the printer and lets its memory go.
bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device, unsigned)
{
  auto* state = static_cast<LabelJob*>(papplJobGetData(job));
  if (state == nullptr || !state->pageStarted)
    return false;
  std::string why;
  bool written = EndJobPage(*state, LabelSink{WriteToDevice, device}, why);
  // A label counts once the printer has all of it.
  if (written && !DeviceTookEverything(device, why)) {
    written = false;
    --state->pagesWritten;
  } else if (!written) {
    if (const std::string failure = DeviceFailure(device); !failure.empty())
      why = failure;
  }
  if (!written) {
    // PAPPL counts a streamed page as completed when it starts it.
    const int whole = static_cast<int>(state->pagesWritten);
    if (const int counted = papplJobGetImpressionsCompleted(job); counted > whole)
      papplJobSetImpressionsCompleted(job, whole - counted);
    papplJobSetMessage(job, "%s", why.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  }
  return written;
}

// Ends the job and frees its state; a job that printed no page fails.
bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device)
{
  auto* state = static_cast<LabelJob*>(papplJobGetData(job));
  const bool printed = state != nullptr && state->pagesWritten > 0;
  const bool started = state != nullptr && state->pageNumber > 0;
  delete state;
  papplJobSetData(job, nullptr);
  const bool finished = FinishOutput(job, device);
  WatchJobOnDevice(device, nullptr);
  if (!finished)
    return false;
  if (!started && !papplJobIsCanceled(job)) {
    papplJobSetMessage(job, "The document has no pages.");
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The document has no pages.");
  }
  return printed || papplJobIsCanceled(job);
}

// Sends a job that is already in the printer's command language as it is.
bool PrintRawFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device)
{
  const char* filename = papplJobGetFilename(job);
  const int fd = filename != nullptr ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    papplJobSetMessage(job, "Unable to open the print file: %s", std::strerror(errno));
    return false;
  }
  WatchJobOnDevice(device, job);
  unsigned char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (papplDeviceWrite(device, buffer, static_cast<size_t>(n)) != n) {
      const std::string failure = DeviceFailure(device);
      papplJobSetMessage(job, "%s", failure.empty() ? "Unable to send the print file to the printer."
                                                    : failure.c_str());
      ok = false;
      break;
    }
  }
  close(fd);
  ok = FinishOutput(job, device) && ok;
  WatchJobOnDevice(device, nullptr);
  papplJobSetImpressions(job, 1);
  return ok;
}

// Frees PAPPL's print options of a job.
struct OptionsDeleter {
  void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};

// Reads one raster line of a spooled PWG raster into line; null when the
// raster ends before the line does.
const unsigned char* ReadPwgRow(void* raster, unsigned char* line, std::size_t bytes)
{
  return cupsRasterReadPixels(static_cast<cups_raster_t*>(raster), line,
                              static_cast<unsigned>(bytes)) == bytes
             ? line
             : nullptr;
}

// Prints the pages of a PWG raster file the job spooled (PAPPL streams a
// raster sent with Print-Job to the raster callbacks, but hands a spooled
// one, such as the test label, to a filter): each page goes through the
// page path with the job's settings, and a page cut short is refused
// before any of it is sent.
bool PrintPwgFile(pappl_job_t* job, pappl_device_t* device, void*)
{
  FileDescriptor file;
  const char* filename = papplJobGetFilename(job);
  file.fd = filename != nullptr ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
  if (file.fd < 0) {
    papplJobSetMessage(job, "Unable to open the print file: %s", std::strerror(errno));
    return false;
  }
  RasterPtr raster(cupsRasterOpen(file.fd, CUPS_RASTER_READ));
  std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(
      papplJobCreatePrintOptions(job, 1, false));
  if (!raster || !options) {
    papplJobSetMessage(job, "The document is not a PWG raster.");
    return false;
  }
  if (!StartJob(job, options.get(), device))
    return false;
  auto* state = static_cast<LabelJob*>(papplJobGetData(job));
  const RowSource rows{ReadPwgRow, raster.get()};
  const LabelSink sink{WriteToDevice, device};
  bool ok = true;
  unsigned page = 0;
  while (ok && !papplJobIsCanceled(job) && cupsRasterReadHeader2(raster.get(), &options->header)) {
    state->pageNumber = ++page;
    const PageStatus status = PrintRasterPage(state->run, options->header, state->policy, rows,
                                              sink, state->doc, state->copies, nullptr, LogSink{});
    papplDeviceFlush(device);
    ok = status == PageStatus::kPrinted;
    if (ok) {
      ++state->pagesWritten;
      papplJobSetImpressionsCompleted(job, 1);
    } else {
      const std::string why =
          PageStatusMessage(status, options->header, page, state->run.rowsTaken);
      papplJobSetMessage(job, "%s", why.c_str());
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    }
  }
  ok = EndJob(job, options.get(), device) && ok;
  papplJobSetImpressions(job, static_cast<int>(page));
  return ok;
}

// The lowest resolution, in pixels an inch, taken from a picture's file.
constexpr double kMinPictureResolution = 10;

// A picture document being printed: its reader, PNG or JPEG.
struct PictureFile {
  PngReaderHandle png;
  JpegReaderHandle jpeg;
  unsigned width = 0, height = 0;  // as the file declares
  double xppi = 0, yppi = 0;       // 0: not given
};

// Opens the job's picture and reads its header; false, with why, when it is
// none or larger than the system's image limit.
bool OpenPicture(pappl_job_t* job, const char* filename, bool jpeg, PictureFile& picture, std::string& why)
{
  if (jpeg) {
    picture.jpeg = OpenJpegDocument(filename, why);
    if (!picture.jpeg)
      return false;
    picture.width = picture.jpeg->width;
    picture.height = picture.jpeg->height;
    picture.xppi = picture.jpeg->xppi;
    picture.yppi = picture.jpeg->yppi;
  } else {
    picture.png = OpenPngDocument(filename, why);
    if (!picture.png)
      return false;
    picture.width = picture.png->width;
    picture.height = picture.png->height;
    picture.xppi = picture.png->xppi;
    picture.yppi = picture.png->yppi;
  }
  int maxWidth = 0, maxHeight = 0;
  papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)), &maxWidth, &maxHeight);
  const std::size_t maxPixels = maxWidth > 0 && maxHeight > 0
                                    ? static_cast<std::size_t>(maxWidth) * static_cast<std::size_t>(maxHeight)
                                    : std::size_t{16384} * 16384;
  if (picture.width == 0 || picture.height == 0 || picture.width > maxPixels / picture.height) {
    why = std::string("The ") + (jpeg ? "JPEG" : "PNG") + " image (" + std::to_string(picture.width) +
          " x " + std::to_string(picture.height) + " pixels) is too large to print.";
    return false;
  }
  return true;
}

// Whether the job was canceled, for a wait on the decode memory.
bool JobCanceled(void* job)
{
  return papplJobIsCanceled(static_cast<pappl_job_t*>(job));
}

// Decodes the picture onto canvas, sized and placed on the label as the
// job's print-scaling asks, holding a share of the server's decode memory
// while it does. False, with why, when it cannot be read to its end or
// would need more memory than a job may hold.
bool DrawPicture(pappl_job_t* job, const pappl_pr_options_t& options, PictureFile& picture,
                 ImageCanvas& canvas, DecodeMemoryShare& share, std::string& why)
{
  const long labelWidth = static_cast<long>(options.header.cupsWidth);
  const long labelHeight = static_cast<long>(options.header.cupsHeight);
  const double xdpi = options.header.HWResolution[0] > 0 ? options.header.HWResolution[0] : 203;
  const double ydpi = options.header.HWResolution[1] > 0 ? options.header.HWResolution[1] : xdpi;
  // Its size in dots at its own resolution; one pixel a dot when it gives
  // none, or one under 10 pixels an inch, which no picture is made for.
  const bool ownResolution = picture.xppi >= kMinPictureResolution && picture.yppi >= kMinPictureResolution;
  const double width = ownResolution ? picture.width * xdpi / picture.xppi : picture.width;
  const double height = ownResolution ? picture.height * ydpi / picture.yppi : picture.height;
  const ImagePlacement placement =
      PlaceImage(width, height, labelWidth, labelHeight, ImageScalingFor(options.print_scaling));
  if (placement.width <= 0 || placement.height <= 0) {
    why = "The label has no printable area.";
    return false;
  }
  const long pictureWidth = placement.turned ? placement.height : placement.width;
  const long pictureHeight = placement.turned ? placement.width : placement.height;
  // The label as gray and as dots, the reader's own buffers.
  const std::size_t labelBytes = static_cast<std::size_t>(labelWidth) * static_cast<std::size_t>(labelHeight) / 8;
  const std::size_t readerBytes = picture.jpeg ? JpegReadingBytes(*picture.jpeg) : PngReadingBytes(*picture.png);
  const std::size_t bytes = ImageCanvasBytes(labelWidth, labelHeight, picture.width) + labelBytes + readerBytes;
  switch (TakeDecodeMemory(bytes, JobCanceled, job, share)) {
    case DecodeMemoryAnswer::kGranted:
      break;
    case DecodeMemoryAnswer::kTooLarge:
      why = "The image (" + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
            " pixels) needs " + std::to_string(bytes >> 20) + " MiB to decode, more than the " +
            std::to_string(kDecodeMemory >> 20) + " MiB a job may use.";
      return false;
    case DecodeMemoryAnswer::kCanceled:
      why = "The job was canceled.";
      return false;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
              "Picture %ux%u on a label of %ldx%ld dots: %ldx%ld at %ld,%ld%s, %zu KiB to decode.",
              picture.width, picture.height, labelWidth, labelHeight, placement.width, placement.height,
              placement.left, placement.top, placement.turned ? " turned" : "", bytes >> 10);
  unsigned sourceWidth = picture.width, sourceHeight = picture.height;
  if (picture.jpeg) {
    if (!StartJpegDocument(*picture.jpeg, pictureWidth, pictureHeight, readerBytes, why))
      return false;
    sourceWidth = picture.jpeg->outputWidth;
    sourceHeight = picture.jpeg->outputHeight;
  }
  if (!StartImageCanvas(canvas, labelWidth, labelHeight, sourceWidth, sourceHeight, placement)) {
    why = "Not enough memory for the job.";
    return false;
  }
  return picture.jpeg ? DrawJpegDocument(*picture.jpeg, canvas, why) : DrawPngDocument(*picture.png, canvas, why);
}

// Prints a PNG or JPEG document: read a row at a time and drawn onto the
// label as the job's print-scaling asks (fit, the default: the whole
// picture, turned when that makes it larger, centred), then printed as
// one page a copy through the raster callbacks. A picture that cannot be read to
// its end aborts its job, its reason in the job's message, and prints
// nothing.
bool PrintPictureFile(pappl_job_t* job, pappl_device_t* device, void* data)
{
  const bool jpeg = data != nullptr;
  const char* filename = papplJobGetFilename(job);
  if (filename == nullptr) {
    papplJobSetMessage(job, "The job has no document file.");
    return false;
  }
  std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(papplJobCreatePrintOptions(job, 1, false));
  if (!options) {
    papplJobSetMessage(job, "Not enough memory for the job.");
    return false;
  }
  PictureFile picture;
  ImageCanvas canvas;
  DecodeMemoryShare share;
  std::string why;
  if (!OpenPicture(job, filename, jpeg, picture, why) ||
      !DrawPicture(job, *options, picture, canvas, share, why)) {
    if (papplJobIsCanceled(job))
      return true;
    papplJobSetMessage(job, "%s", why.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return false;
  }
  picture = PictureFile{};  // the file is read: its decoder's memory goes
  if (!StartJob(job, options.get(), device))
    return false;
  papplJobSetImpressions(job, 1);
  const int copies = options->copies < 1 ? 1 : options->copies;
  bool ok = true;
  for (int copy = 1; ok && copy <= copies && !papplJobIsCanceled(job); ++copy) {
    ok = StartPage(job, options.get(), device, static_cast<unsigned>(copy));
    for (long y = 0; ok && y < canvas.labelHeight; ++y)
      ok = WriteLine(job, options.get(), device, static_cast<unsigned>(y), ImageCanvasRow(canvas, y));
    if (ok && !papplJobIsCanceled(job)) {
      ok = EndPage(job, options.get(), device, static_cast<unsigned>(copy));
      if (ok)
        papplJobSetImpressionsCompleted(job, 1);
    }
  }
  return EndJob(job, options.get(), device) && ok;
}

// Writes one of the PDF reader's messages to the job's log.
void LogPdfMessage(void* context, const char* message)
{
  papplLogJob(static_cast<pappl_job_t*>(context), PAPPL_LOGLEVEL_WARN, "PDF: %s", message);
}

// Counts a printed page of a PDF job; false once the job is cancelled.
bool PdfPageWritten(void* context, unsigned)
{
  auto* job = static_cast<pappl_job_t*>(context);
  papplJobSetImpressionsCompleted(job, 1);
  return !papplJobIsCanceled(job);
}

// Prints a PDF document: each page rendered onto the job's label and sent
// through the same page path as a raster's, one page at a time.
bool PrintPdfFile(pappl_job_t* job, pappl_device_t* device, void*)
{
  const char* filename = papplJobGetFilename(job);
  if (filename == nullptr) {
    papplJobSetMessage(job, "The job has no document file.");
    return false;
  }
  const PdfLog log{LogPdfMessage, job};
  std::string why;
  const PdfDocument document = OpenPdfFile(filename, log, why);
  if (!document) {
    papplJobSetMessage(job, "%s", why.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    return false;
  }
  const int pages = PdfPageCount(document);
  std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(
      papplJobCreatePrintOptions(job, static_cast<unsigned>(pages > 0 ? pages : 1), false));
  if (!options) {
    papplJobSetMessage(job, "Not enough memory for the job.");
    return false;
  }
  if (!StartJob(job, options.get(), device))
    return false;
  papplJobSetImpressions(job, pages);
  auto* state = static_cast<LabelJob*>(papplJobGetData(job));
  PdfLabel label;
  label.width = options->header.cupsWidth;
  label.height = options->header.cupsHeight;
  label.dpi = static_cast<int>(options->header.HWResolution[0]);
  label.scaling = ImageScalingFor(options->print_scaling);
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "PDF: %d page%s onto a label of %ld x %ld dots at %d dpi.",
              pages, pages == 1 ? "" : "s", label.width, label.height, label.dpi);
  const bool printed = PrintPdfPages(*state, document, label, LabelSink{WriteToDevice, device}, log,
                                     PdfPageDone{PdfPageWritten, job}, why);
  papplDeviceFlush(device);
  if (!printed) {
    papplJobSetMessage(job, "%s", why.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  }
  return EndJob(job, options.get(), device) && printed;
}

// Nothing to ask the printer: it reports no status over its command stream.
bool Status(pappl_printer_t*)
{
  return true;
}

// Fills the media-col of a named size with no margins.
void SetMediaCol(pappl_media_col_t& col, const PageSizeEntry& size)
{
  col = pappl_media_col_t{};
  std::strncpy(col.size_name, size.pwgName, sizeof col.size_name - 1);
  col.size_width = size.pwgWidth;
  col.size_length = size.pwgLength;
  std::strncpy(col.source, "main-roll", sizeof col.source - 1);
  std::strncpy(col.type, "labels", sizeof col.type - 1);
  col.tracking = PAPPL_MEDIA_TRACKING_GAP;
}

// Gives a job that PAPPL aborted without a word its reason. PAPPL 1.3.1
// ends a raster sent with Print-Job whose first page header cannot be read
// (no page at all, or a header cut short) before any driver callback runs,
// and a job of a format it has no filter for, and leaves their
// job-state-message unset.
void ExplainAbortedJob(pappl_system_t*, pappl_printer_t* printer, pappl_job_t* job,
                       pappl_event_t event, void*)
{
  if (job == nullptr || (event & PAPPL_EVENT_JOB_COMPLETED) == 0 ||
      papplJobGetState(job) != IPP_JSTATE_ABORTED)
    return;
  const char* message = papplJobGetMessage(job);
  if (message != nullptr && *message != '\0')
    return;
  const char* format = papplJobGetFormat(job);
  if (printer != nullptr && !PrinterTakesFormat(printer, format))
    papplJobSetMessage(job, "%s", FormatNotTakenMessage(printer, format).c_str());
  else if (format != nullptr &&
           (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0))
    papplJobSetMessage(job, "The raster document has no pages, or its first page header is "
                            "missing or cut short.");
  else
    papplJobSetMessage(job, "The document could not be printed as '%s'; the server's log says "
                            "more.", format != nullptr ? format : "unknown");
}

// pappl_event_cb_t: wakes answers waiting on their jobs, and explains
// aborted jobs.
void OnSystemEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event,
                   void* data)
{
  if (job != nullptr && (event & (PAPPL_EVENT_JOB_COMPLETED | PAPPL_EVENT_JOB_STATE_CHANGED)) != 0) {
    ExplainAbortedJob(system, printer, job, event, data);
    NoteJobStateChanged();
  }
}

}  // namespace

void AddKq212Filters(pappl_system_t* system)
{
  papplSystemAddMIMEFilter(system, "image/pwg-raster", "application/vnd.kq212", PrintPwgFile,
                           nullptr);
  // A non-null context marks the JPEG filter.
  papplSystemAddMIMEFilter(system, "image/png", "application/vnd.kq212", PrintPictureFile, nullptr);
  papplSystemAddMIMEFilter(system, "image/jpeg", "application/vnd.kq212", PrintPictureFile,
                           const_cast<char*>("image/jpeg"));
  papplSystemAddMIMEFilter(system, "application/pdf", "application/vnd.kq212", PrintPdfFile, nullptr);
  papplSystemSetEventCallback(system, OnSystemEvent, nullptr);
  papplSystemAddTimerCallback(system, 0, 1, KeepMediaTypeWithTracking, nullptr);
}

void SetLoadingState(bool loading)
{
  g_loadingState = loading;
}

bool Kq212DriverCallback(pappl_system_t* system, const char* driver_name, const char* device_uri,
                         const char*, pappl_pr_driver_data_t* data, ipp_t**, void*)
{
  // A new printer may only use a device the server may write to; a saved
  // one is kept, and its device refuses each job saying why.
  std::string why;
  if (!DeviceUriAllowed(device_uri, why)) {
    papplLog(system, g_loadingState ? PAPPL_LOGLEVEL_WARN : PAPPL_LOGLEVEL_ERROR, "%s%s",
             g_loadingState ? "A saved printer's device will refuse to print: " : "Refused printer: ",
             why.c_str());
    if (!g_loadingState)
      return false;
  }
  const DriverModel* model = FindDriverModel(driver_name);
  if (model == nullptr)
    return false;
  const int dpi = model->dpi;

  data->printfile_cb = PrintRawFile;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->status_cb = Status;
  data->testpage_cb = Kq212TestPage;
  data->format = "application/vnd.kq212";
  std::strncpy(data->make_and_model, model->makeAndModel, sizeof data->make_and_model - 1);
  data->ppm = 60;
  data->kind = PAPPL_KIND_LABEL | PAPPL_KIND_ROLL;
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->duplex = PAPPL_DUPLEX_NONE;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = dpi;
  data->x_default = data->y_default = dpi;
  // Labels print edge to edge. A margin of 0.01 mm top and bottom is offered
  // beside borderless so that CUPS's everywhere PPD names its default page
  // size as one of its sizes: with borderless alone it names every size
  // "NAME.Borderless" but the default "NAME", and CUPS falls back to Letter.
  data->borderless = true;
  data->left_right = 0;
  data->bottom_top = 1;

  data->num_media = 0;
  for (const PageSizeEntry& size : g_page_list)
    data->media[data->num_media++] = size.pwgName;
  data->media[data->num_media++] = kCustomMinName;
  data->media[data->num_media++] = kCustomMaxName;

  data->num_source = 1;
  data->source[0] = "main-roll";
  data->num_type = 2;
  data->type[0] = "labels";
  data->type[1] = "continuous";
  SetMediaCol(data->media_ready[0], g_page_list[kDefaultPageSize]);
  data->media_default = data->media_ready[0];

  // Offsets of the picture on the label: +-80 dots at the head's resolution.
  const int offset = kMaxOffsetDots * 2540 / dpi;
  data->left_offset_supported[0] = -offset;
  data->left_offset_supported[1] = offset;
  data->top_offset_supported[0] = -offset;
  data->top_offset_supported[1] = offset;
  data->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP;

  data->speed_supported[0] = kMinSpeed * 2540;
  data->speed_supported[1] = kMaxSpeed * 2540;
  data->speed_default = kDefaultSpeed * 2540;
  data->darkness_supported = kDarknessLevels;
  data->darkness_configured = kDefaultDarknessConfigured;
  data->darkness_default = 0;
  return true;
}

const char* Kq212AutoAdd(const char*, const char*, const char* device_id, void*)
{
  if (device_id == nullptr)
    return nullptr;
  cups_option_t* pairs = nullptr;
  const int count = papplDeviceParseID(device_id, &pairs);
  const char* model = cupsGetOption("MODEL", count, pairs);
  if (model == nullptr)
    model = cupsGetOption("MDL", count, pairs);
  const DriverModel* row = DriverModelForDevice(model);
  cupsFreeOptions(count, pairs);
  return row != nullptr ? row->name : nullptr;
}
