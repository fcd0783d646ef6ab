/*
 * Takes each page of a job from its start, through its lines, to its written block, with LabelJob
 * holding the run, header and page number between calls. StartJobPage must succeed first: its
 * pageStarted flag gates both TakeJobLine and EndJobPage, so a refused page takes no lines and
 * writes nothing. Both ends turn a failing status into text through PageStatusMessage.
 */
#include "app/label_job.h"

#include <cstring>

Rendering RenderingFor(bool photoContent, bool highQuality, const char* format)
{
  // The null check must come before strcmp, which cannot take null; a job without a format counts
  // as not JPEG.
  const bool jpeg = format != nullptr && std::strcmp(format, "image/jpeg") == 0;
  return photoContent || highQuality || jpeg ? Rendering::kDither : Rendering::kThreshold;
}

std::string PageStatusMessage(PageStatus status, const cups_page_header2_t& header, unsigned page,
                              std::size_t rowsTaken)
{
  const std::string number = "Page " + std::to_string(page);
  const std::string pixels = std::to_string(header.cupsWidth) + " x " +
                             std::to_string(header.cupsHeight) + " pixels";
  switch (status) {
    case PageStatus::kPrinted:
      return "";
    case PageStatus::kNotGray:
      return number + " is not 8-bit gray raster (" + std::to_string(header.cupsBitsPerPixel) +
             " bits per pixel, color space " + std::to_string(RawValue(header.cupsColorSpace)) +
             ").";
    case PageStatus::kEmpty:
      return number + " is empty (" + pixels + ").";
    case PageStatus::kTooLarge:
      // The shift turns bytes into whole MiB, rounded down: 3145728 >> 20 gives 3.
      return number + " (" + pixels + ") is too large for the printer: at most " +
             std::to_string(kMaxPageBytes >> 20) + " MiB of raster a page.";
    case PageStatus::kOutOfMemory:
      return "Not enough memory for the job.";
    case PageStatus::kCutShort:
      return number + " ends after line " + std::to_string(rowsTaken) + " of " +
             std::to_string(header.cupsHeight) + ": the raster is cut short.";
    case PageStatus::kCancelled:
      return "The job was cancelled.";
    case PageStatus::kWriteFailed:
      return "Unable to send the label to the printer.";
  }
  return "";
}

bool StartJobPage(LabelJob& job, const cups_page_header2_t& header, unsigned page,
                  std::string& why)
{
  job.pageNumber = page;
  // Copied because EndJobPage still needs the size for its message, after the caller may have
  // reused its header.
  job.header = header;
  const PageStatus status = StartPageRun(job.run, header, job.policy);
  // Assigned on failure too, so a refused page cannot inherit the flag of an unfinished one.
  job.pageStarted = status == PageStatus::kPrinted;
  why = PageStatusMessage(status, header, page, 0);
  return job.pageStarted;
}

bool TakeJobLine(LabelJob& job, std::size_t y, const unsigned char* line)
{
  return job.pageStarted && TakePageRow(job.run, y, line);
}

bool EndJobPage(LabelJob& job, const LabelSink& sink, std::string& why)
{
  if (!job.pageStarted) {
    why = "No page was started.";
    return false;
  }
  // Cleared before the outcome is known: a failed page is over as well, and a second call cannot
  // write it again.
  job.pageStarted = false;
  const PageStatus status = EndPageRun(job.run, job.policy, sink, job.doc, job.copies);
  if (status == PageStatus::kPrinted) {
    ++job.pagesWritten;
    return true;
  }
  why = PageStatusMessage(status, job.header, job.pageNumber, job.run.rowsTaken);
  return false;
}
