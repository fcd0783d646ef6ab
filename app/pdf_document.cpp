#include "app/pdf_document.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

void PdfDocumentCloser::operator()(poppler::document* document) const
{
  delete document;
}

namespace {

// The log of the document this thread reads, and how much of it was written.
struct LogState {
  const PdfLog* log = nullptr;
  int written = 0;
  int dropped = 0;
};
thread_local LogState* t_log = nullptr;

// Hands one of poppler's messages to the log of the document this thread
// reads; poppler's messages otherwise go to standard error.
void TakePopplerMessage(const std::string& message, void*)
{
  LogState* state = t_log;
  if (state == nullptr || state->log == nullptr || state->log->write == nullptr)
    return;
  if (state->written >= state->log->limit) {
    ++state->dropped;
    return;
  }
  ++state->written;
  state->log->write(state->log->context, message.c_str());
}

// Points poppler's messages at this thread's log for the scope's life, and
// says at its end how many were left out.
class LogScope {
 public:
  explicit LogScope(const PdfLog& log)
  {
    static std::once_flag installed;
    std::call_once(installed, [] { poppler::set_debug_error_function(TakePopplerMessage, nullptr); });
    state_.log = &log;
    previous_ = t_log;
    t_log = &state_;
  }
  ~LogScope()
  {
    t_log = previous_;
    if (state_.dropped > 0 && state_.log->write != nullptr) {
      const std::string note =
          "PDF: " + std::to_string(state_.dropped) + " more messages from the PDF reader not logged.";
      state_.log->write(state_.log->context, note.c_str());
    }
  }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  LogState state_;
  LogState* previous_ = nullptr;
};

// A document poppler opened, or null with why.
PdfDocument Checked(poppler::document* opened, std::string& why)
{
  PdfDocument document(opened);
  if (!document) {
    why = "The document is not a PDF file that can be read.";
    return nullptr;
  }
  if (document->is_locked()) {
    why = "The PDF document is protected by a password.";
    return nullptr;
  }
  return document;
}

// Inches, for a message: "200.5".
std::string Inches(double points)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", points / 72);
  std::string inches = text;
  if (inches.size() > 2 && inches.compare(inches.size() - 2, 2, ".0") == 0)
    inches.resize(inches.size() - 2);
  return inches;
}

// The page's size as shown (its /Rotate applied), in points; false, with
// why, for a page of no size or larger than kMaxPdfPageSide.
bool ShownSize(const poppler::page& page, unsigned number, double& width, double& height,
               std::string& why)
{
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  width = std::abs(box.width());
  height = std::abs(box.height());
  const poppler::page::orientation_enum orientation = page.orientation();
  if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
    std::swap(width, height);
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) {
    why = "Page " + std::to_string(number) + " of the PDF document has no size.";
    return false;
  }
  // Half a point over: sizes given with decimals.
  if (width > kMaxPdfPageSide + 0.5 || height > kMaxPdfPageSide + 0.5) {
    why = "Page " + std::to_string(number) + " of the PDF document (" + Inches(width) + " x " +
          Inches(height) + " in) is larger than the 200 x 200 in a PDF page can be.";
    return false;
  }
  return true;
}

// The 8-bit gray header of a label of width x height dots.
cups_page_header2_t LabelHeader(const PdfLabel& label)
{
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  const auto side = [](long dots) {
    return dots > 0 && dots <= long{UINT_MAX} ? static_cast<unsigned>(dots) : 0u;
  };
  header.cupsWidth = side(label.width);
  header.cupsHeight = side(label.height);
  header.cupsBytesPerLine = header.cupsWidth;
  header.cupsBitsPerColor = 8;
  header.cupsBitsPerPixel = 8;
  header.cupsColorOrder = CUPS_ORDER_CHUNKED;
  header.cupsColorSpace = CUPS_CSPACE_SW;
  header.HWResolution[0] = header.HWResolution[1] = static_cast<unsigned>(label.dpi);
  return header;
}

// The part of a placed picture that shows on the label: label columns
// x0..x1-1 and rows y0..y1-1 (empty when x0 >= x1 or y0 >= y1).
struct Window {
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Window Shown(const ImagePlacement& placed, const PdfLabel& label)
{
  Window window;
  window.x0 = std::max(0L, placed.left);
  window.y0 = std::max(0L, placed.top);
  window.x1 = std::min(label.width, placed.left + placed.width);
  window.y1 = std::min(label.height, placed.top + placed.height);
  return window;
}

// Renders the shown part of the page, placed as placed, in 8-bit gray. An
// invalid image when poppler cannot.
poppler::image RenderShown(const poppler::page& page, double shownWidth, const ImagePlacement& placed,
                           const Window& window, Rendering rendering)
{
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_paper_color(0xffffffff);
  // Smoothed edges suit dithering; the threshold gets the sharp edges
  // that bars and text need, with no gray to drop or swell.
  const bool smooth = rendering == Rendering::kDither;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, smooth);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, smooth);
  // Dots per inch that make the page's shown width the placed width (its
  // height, once turned): the placement keeps the page's shape.
  const double resolution = 72.0 * (placed.turned ? placed.height : placed.width) / shownWidth;
  // Turned counter-clockwise, as the placement says: poppler turns
  // clockwise, on top of the page's own /Rotate.
  return renderer.render_page(&page, resolution, resolution, static_cast<int>(window.x0 - placed.left),
                              static_cast<int>(window.y0 - placed.top),
                              static_cast<int>(window.x1 - window.x0),
                              static_cast<int>(window.y1 - window.y0),
                              placed.turned ? poppler::rotate_270 : poppler::rotate_0);
}

// Renders page (number counts from 1) onto the label and writes it.
bool PrintPage(LabelJob& job, const poppler::page& page, unsigned number, const PdfLabel& label,
               const LabelSink& sink, std::string& why)
{
  job.pageNumber = number;
  double width = 0, height = 0;
  if (!ShownSize(page, number, width, height, why))
    return false;
  if (!StartJobPage(job, LabelHeader(label), number, why))
    return false;
  const double dotsPerPoint = label.dpi / 72.0;
  const ImagePlacement placed =
      PlaceImage(width * dotsPerPoint, height * dotsPerPoint, label.width, label.height, label.scaling);
  const Window window = Shown(placed, label);
  poppler::image image;
  if (window.x0 < window.x1 && window.y0 < window.y1) {
    image = RenderShown(page, width, placed, window, job.policy.rendering);
    if (!image.is_valid() || image.format() != poppler::image::format_gray8 ||
        image.bytes_per_row() < image.width()) {
      job.pageStarted = false;
      why = "Page " + std::to_string(number) + " of the PDF document cannot be rendered.";
      return false;
    }
  }
  const std::size_t lineBytes = static_cast<std::size_t>(label.width);
  std::unique_ptr<unsigned char[]> line(new (std::nothrow) unsigned char[lineBytes]);
  if (!line) {
    job.pageStarted = false;
    why = "Not enough memory for the job.";
    return false;
  }
  // poppler may render a dot less than asked where sizes round: the rest
  // stays white.
  const long shownColumns = image.is_valid() ? std::min<long>(window.x1 - window.x0, image.width()) : 0;
  const long shownRows = image.is_valid() ? std::min<long>(window.y1 - window.y0, image.height()) : 0;
  const char* pixels = image.is_valid() ? image.const_data() : nullptr;
  for (long y = 0; y < label.height; ++y) {
    std::memset(line.get(), 255, lineBytes);
    if (y >= window.y0 && y < window.y0 + shownRows)
      std::memcpy(line.get() + window.x0,
                  pixels + static_cast<std::size_t>(y - window.y0) * image.bytes_per_row(),
                  static_cast<std::size_t>(shownColumns));
    TakeJobLine(job, static_cast<std::size_t>(y), line.get());
  }
  return EndJobPage(job, sink, why);
}

}  // namespace

PdfDocument OpenPdfFile(const std::string& path, const PdfLog& log, std::string& why)
{
  const LogScope scope(log);
  return Checked(poppler::document::load_from_file(path), why);
}

PdfDocument OpenPdfData(const char* data, std::size_t size, const PdfLog& log, std::string& why)
{
  if (size > static_cast<std::size_t>(INT_MAX)) {
    why = "The PDF document is too large to read from memory.";
    return nullptr;
  }
  const LogScope scope(log);
  return Checked(poppler::document::load_from_raw_data(data, static_cast<int>(size)), why);
}

int PdfPageCount(const PdfDocument& document)
{
  return document ? document->pages() : 0;
}

bool PrintPdfPages(LabelJob& job, const PdfDocument& document, const PdfLabel& label,
                   const LabelSink& sink, const PdfLog& log, const PdfPageDone& done,
                   std::string& why)
{
  if (!document) {
    why = "No PDF document.";
    return false;
  }
  const LogScope scope(log);
  const int pages = document->pages();
  for (int index = 0; index < pages; ++index) {
    const unsigned number = static_cast<unsigned>(index) + 1;
    // One page at a time: poppler's page and its image go before the next.
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) {
      why = "Page " + std::to_string(number) + " of the PDF document cannot be read.";
      return false;
    }
    if (!PrintPage(job, *page, number, label, sink, why))
      return false;
    if (done.call != nullptr && !done.call(done.context, number))
      break;
  }
  return true;
}
