#include "output/page_path.h"

#include <cstdint>
#include <cstring>

#include "output/dither.h"

namespace {

// Makes buffer hold at least bytes; false when its memory cannot be had.
bool Reserve(ByteBuffer& buffer, std::size_t& capacity, std::size_t bytes)
{
  if (capacity >= bytes)
    return true;
  buffer.reset();  // given back before the larger one is had
  buffer = AllocateBytes(bytes);
  capacity = buffer ? bytes : 0;
  return buffer != nullptr;
}

// Where the line buffers start in their allocation, and how their lengths
// are rounded: a cache line.
constexpr std::size_t kLineAlignment = 64;

// The first address in buffer (of kLineAlignment spare bytes) on a cache line.
unsigned char* AlignLine(unsigned char* buffer)
{
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(buffer);
  return buffer + ((kLineAlignment - address % kLineAlignment) % kLineAlignment);
}

// Whether the job has been cancelled.
bool Cancelled(const volatile std::sig_atomic_t* cancelled)
{
  return cancelled != nullptr && *cancelled != 0;
}

}  // namespace

bool IsGrayPage(const cups_page_header2_t& header, const PagePolicy& policy)
{
  const unsigned space = RawValue(header.cupsColorSpace);
  return header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 8 &&
         RawValue(header.cupsColorOrder) == CUPS_ORDER_CHUNKED &&
         (space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW ||
          (policy.takeBlack && space == CUPS_CSPACE_K));
}

PageStatus StartPageRun(PageRun& run, const cups_page_header2_t& header, const PagePolicy& policy)
{
  run.rowsTaken = 0;
  run.rowsRepeated = 0;
  run.rendering = policy.rendering;
  if (!IsGrayPage(header, policy))
    return PageStatus::kNotGray;
  const PageGeometry geometry = MeasurePage(header.cupsBytesPerLine, header.cupsHeight);
  if (geometry.rows == 0 || geometry.lineBytes == 0)
    return PageStatus::kEmpty;
  if (geometry.packedRow > kMaxPageBytes / 8 || geometry.rows > kMaxPageBytes / (8 * geometry.packedRow))
    return PageStatus::kTooLarge;
  if (!StartLabelPage(run.page, geometry))
    return PageStatus::kOutOfMemory;
  run.invert = RawValue(header.cupsColorSpace) == CUPS_CSPACE_K;
  if (run.invert && !Reserve(run.black, run.blackCapacity, geometry.lineBytes)) {
    run.page = LabelPage{};
    return PageStatus::kOutOfMemory;
  }
  return PageStatus::kPrinted;
}

bool TakePageRow(PageRun& run, std::size_t y, const unsigned char* gray)
{
  if (!run.page.packed || y >= run.page.geometry.rows)
    return false;
  const std::size_t bytes = run.page.geometry.lineBytes;
  if (run.invert) {
    for (std::size_t i = 0; i < bytes; ++i)
      run.black[i] = static_cast<unsigned char>(255 - gray[i]);
    gray = run.black.get();
  }
  if (run.rendering == Rendering::kDither)
    DitherRow(gray, bytes, y, LabelRow(run.page, y));
  else
    PackLabelLine(run.page, y, gray);
  ++run.rowsTaken;
  return true;
}

bool RepeatPageRow(PageRun& run, std::size_t y)
{
  LabelPage& page = run.page;
  if (!page.packed || y == 0 || y >= page.geometry.rows || page.rowsStarted != y ||
      run.rendering != Rendering::kThreshold)
    return false;
  // Row y - 1 was the last one started: row y needs no white rows before it.
  const std::size_t width = page.geometry.packedRow;
  unsigned char* const row = page.packed.get() + y * width;
  std::memcpy(row, row - width, width);
  page.rowsStarted = y + 1;
  ++run.rowsTaken;
  ++run.rowsRepeated;
  return true;
}

PageStatus EndPageRun(PageRun& run, const PagePolicy& policy, const LabelSink& sink,
                      const LabelDoc& doc, int copies)
{
  if (policy.refuseShortPage && run.rowsTaken < run.page.geometry.rows)
    return PageStatus::kCutShort;
  return WriteLabel(sink, doc, run.page, copies) ? PageStatus::kPrinted : PageStatus::kWriteFailed;
}

PageStatus PrintRasterPage(PageRun& run, const cups_page_header2_t& header,
                           const PagePolicy& policy, const RowSource& rows, const LabelSink& sink,
                           const LabelDoc& doc, int copies,
                           const volatile std::sig_atomic_t* cancelled, const LogSink& log)
{
  // Both of the page's buffers are had before any of its bytes is written.
  PageStatus status = StartPageRun(run, header, policy);
  if (status != PageStatus::kPrinted)
    return status;
  const std::size_t lineBytes = run.page.geometry.lineBytes;
  // Rows are read into two lines in turn, so that the row before is still
  // there to compare with: on labels most rows repeat the one before, and a
  // comparison costs half a rendering. Dithered rows differ with y.
  const bool compare = run.rendering == Rendering::kThreshold && lineBytes <= kRepeatLineLimit;
  // Each line starts on a cache line: libcups copies every row into it,
  // and aligned stores are the cheaper ones.
  const std::size_t stride = (lineBytes + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
  if (!Reserve(run.input, run.inputCapacity, (compare ? 2 * stride : lineBytes) + kLineAlignment))
    return PageStatus::kOutOfMemory;
  unsigned char* const first = AlignLine(run.input.get());
  unsigned char* const lines[2] = {first, first + (compare ? stride : 0)};

  // The diagnostic log's format has these two messages end in a line end of
  // their own, each followed by an empty line.
  LogTo(log, LogLevel::kDebug, "Gray2Bytes: Enter function\r\n");
  // The first row that cannot be read ends the page's rows. previous is
  // the row before, while it lies in the other of the two lines.
  const unsigned char* previous = nullptr;
  for (std::size_t y = 0; y < run.page.geometry.rows && !Cancelled(cancelled); ++y) {
    unsigned char* const line = lines[y & 1];
    const unsigned char* row = rows.read(rows.context, line, lineBytes);
    if (row == nullptr)
      break;
    const bool repeats = rows.repeats != nullptr && rows.repeats(rows.context);
    if (!(repeats || (previous != nullptr && std::memcmp(row, previous, lineBytes) == 0)) ||
        !RepeatPageRow(run, y))
      TakePageRow(run, y, row);
    previous = compare && row == line ? row : nullptr;
  }
  LogTo(log, LogLevel::kDebug, "Gray2Bytes: Exit function11\r\n");
  if (Cancelled(cancelled))
    return PageStatus::kCancelled;
  return EndPageRun(run, policy, sink, doc, copies);
}
