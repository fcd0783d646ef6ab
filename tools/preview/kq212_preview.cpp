// kq212-preview: draws what the printer would print from a label command
// stream, one PNG per printed label, and a summary line per label.
//
//   kq212-preview [--dpi N] [-o PREFIX] [FILE]
//
// Reads FILE, or standard input without one. Writes PREFIX-1.png, ...
// (default prefix "label"). Exit status: 0 when every label was drawn, 1 for
// a broken stream or a file that cannot be read or written, 2 for usage.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/preview/label_stream.h"
#include "tools/preview/png_file.h"
#include "tools/preview/render.h"

namespace {

// Limit on the input held in memory, 1 GiB; a stream of exactly this size is still accepted.
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

// The initial values are the defaults for whatever the command line leaves out. file points into
// argv.
struct Options {
  int dpi = 203;
  std::string prefix = "label";
  const char* file = nullptr;
};

// Fills opts in one pass; false means a usage error. An option takes the argument after it by
// advancing i. As the last argument it has no value, so it falls through to the test for a leading
// '-' and is refused. A repeated option replaces the earlier value, but a second FILE is an error.
bool ParseArgs(int argc, char* argv[], Options& opts)
{
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dpi") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long dpi = std::strtol(argv[++i], &end, 10);
      // Trailing characters, as in "203x", leave end short of the terminator. An empty value
      // parses as 0 and fails the range, as does an overflowing one, which strtol clamps.
      if (*end != '\0' || dpi < 50 || dpi > 2400)
        return false;
      opts.dpi = static_cast<int>(dpi);
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      opts.prefix = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      // A lone "-" does not get here: it is taken as FILE and means standard input.
      return false;
    } else if (opts.file == nullptr) {
      opts.file = argv[i];
    } else {
      return false;
    }
  }
  return !opts.prefix.empty();
}

// Reads all of file ("-" or null for standard input) into data.
bool ReadStream(const char* file, std::string& data, std::string& error)
{
  FILE* in = (file == nullptr || std::strcmp(file, "-") == 0) ? stdin : std::fopen(file, "rb");
  if (in == nullptr) {
    error = std::string("cannot open ") + file + ": " + std::strerror(errno);
    return false;
  }
  char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
    // Tested before appending, so data never exceeds the limit. The break still passes through the
    // close below.
    if (data.size() + got > kMaxStreamBytes) {
      error = "the stream is larger than 1 GiB";
      break;
    }
    data.append(block, got);
  }
  // fread returns 0 both at the end and on a failure; ferror tells them apart, and must be asked
  // before the file is closed.
  const bool failed = std::ferror(in) != 0;
  if (in != stdin)
    std::fclose(in);
  if (failed)
    error = "cannot read the stream";
  // Success is judged by error alone, so the caller has to pass it in empty.
  return error.empty();
}

// "X,Y:WxH" for each bitmap, ';' between them.
std::string DescribeBitmaps(const PrintedLabel& label)
{
  if (label.bitmaps.empty())
    return "none";
  std::string text;
  for (const BitmapCommand& b : label.bitmaps) {
    if (!text.empty())
      text += ';';
    // A byte holds eight dots: a bitmap at 0,0 of 100 bytes by 50 rows reads "0,0:800x50".
    text += std::to_string(b.x) + ',' + std::to_string(b.y) + ':' + std::to_string(b.widthBytes * 8) +
            'x' + std::to_string(b.rows);
  }
  return text;
}

// Builds one output line from several printf calls. Sets, direction and unknown commands appear
// only when they differ from the usual case, so a plain label keeps a short line.
void PrintSummary(int number, const PrintedLabel& label, const LabelImage& image, const std::string& png)
{
  const PrinterSetup& s = label.setup;
  // The product is taken in double so that large dimensions cannot overflow. 96000 black dots on
  // 800 x 1200 give 10.00%.
  const double black = 100.0 * static_cast<double>(image.blackDots) /
                       (static_cast<double>(image.width) * static_cast<double>(image.height));
  std::printf("label %d: size=%gx%gmm dots=%ldx%ld gap=%s speed=%s density=%s reference=%ld,%ld "
              "copies=%ld",
              number, s.widthMm, s.heightMm, image.width, image.height, s.gap.empty() ? "none" : s.gap.c_str(),
              s.speed.empty() ? "none" : s.speed.c_str(), s.density.empty() ? "none" : s.density.c_str(),
              s.referenceX, s.referenceY, label.copies);
  if (label.sets != 1)
    std::printf(" sets=%ld", label.sets);
  if (s.direction != 0 || s.mirror != 0)
    std::printf(" direction=%d,%d", s.direction, s.mirror);
  std::printf(" bitmap=%s black=%.2f%% outside=%zu", DescribeBitmaps(label).c_str(), black,
              image.outsideDots);
  if (!label.unknown.empty()) {
    std::string names;
    for (const std::string& name : label.unknown)
      names += (names.empty() ? "" : ",") + name;
    std::printf(" unknown=%s", names.c_str());
  }
  std::printf(" png=%s\n", png.c_str());
}

}  // namespace

int main(int argc, char* argv[])
{
  Options opts;
  if (!ParseArgs(argc, argv, opts)) {
    std::fputs("usage: kq212-preview [--dpi N] [-o PREFIX] [FILE]\n", stderr);
    return 2;
  }

  std::string stream, error;
  if (!ReadStream(opts.file, stream, error)) {
    std::fprintf(stderr, "kq212-preview: %s\n", error.c_str());
    return 1;
  }

  // A broken stream still yields the labels completed before the break. They are drawn first, and
  // the parse error is reported after the loop.
  const ParsedStream parsed = ParseLabelStream(stream);
  int number = 0;
  for (const PrintedLabel& label : parsed.labels) {
    ++number;
    LabelImage image;
    if (!RenderLabel(label, opts.dpi, image)) {
      std::fprintf(stderr, "kq212-preview: label %d: SIZE %s is too large to draw\n", number,
                   label.setup.sizeText.c_str());
      return 1;
    }
    const std::string png = opts.prefix + "-" + std::to_string(number) + ".png";
    // The summary follows a successful write, so a failure here stops the run without a line for
    // this label; the files of earlier labels stay.
    if (!WritePng(png, image, opts.dpi, error)) {
      std::fprintf(stderr, "kq212-preview: cannot write %s: %s\n", png.c_str(), error.c_str());
      return 1;
    }
    PrintSummary(number, label, image, png);
  }
  // Sends the summaries out before a parse error goes to stderr, which keeps the order when both
  // reach the same terminal.
  std::fflush(stdout);

  if (parsed.error) {
    std::fprintf(stderr, "kq212-preview: label %d, byte %zu: %s\n", parsed.error->label, parsed.error->offset,
                 parsed.error->message.c_str());
    return 1;
  }
  return 0;
}
