// The raster read buffer: libcups' reads and the page loop's direct line
// reads share one stream, and each byte is handed out once, in order,
// whether the descriptor is a file or a pipe that delivers in small pieces.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/raster_source.h"
#include "tests/support/run_process.h"
#include "tools/rastergen/raster_writer.h"

namespace {

// Stream bytes that differ from their neighbours, so that a byte out of
// place shows.
std::string Stream(std::size_t size)
{
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// One read of a case: through libcups' callback, or as a direct line read.
struct Step {
  bool line;           // NextRasterBytes; otherwise ReadRasterSource
  std::size_t length;  // bytes asked for
};

// How the stream reaches the descriptor.
enum class Feed { kFile, kPipeInPieces };

struct Case {
  const char* name;
  std::size_t streamSize;
  Feed feed;
  std::vector<Step> steps;  // repeated until the stream ends
};

// Names a case in gtest's messages.
void PrintTo(const Case& c, std::ostream* out)
{
  *out << c.name;
}

constexpr std::size_t kMiB = RasterSource::kCapacity;

// A descriptor that reads the stream: a file, or a pipe fed by writer in
// pieces of 4093 bytes (so that reads come back short).
int OpenFeed(const std::string& dir, const std::string& stream, Feed feed, std::thread& writer)
{
  if (feed == Feed::kFile) {
    WriteFile(dir + "/stream", stream);
    return open((dir + "/stream").c_str(), O_RDONLY);
  }
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  writer = std::thread([fd = fds[1], &stream] {
    for (std::size_t at = 0; at < stream.size();) {
      const ssize_t put = write(fd, stream.data() + at, std::min<std::size_t>(4093, stream.size() - at));
      if (put <= 0)
        break;
      at += static_cast<std::size_t>(put);
    }
    close(fd);
  });
  return fds[0];
}

class RasterSourceReads : public ::testing::TestWithParam<Case> {};

TEST_P(RasterSourceReads, HandOutEveryByteOnceInOrder)
{
  const Case& c = GetParam();
  const std::string dir = MakeTempDir();
  const std::string stream = Stream(c.streamSize);
  std::thread writer;
  const int fd = OpenFeed(dir, stream, c.feed, writer);
  ASSERT_GE(fd, 0);
  auto source = std::make_unique<RasterSource>();
  OpenRasterSource(*source, fd);

  std::string got;
  bool ended = false;
  while (!ended) {
    for (const Step& step : c.steps) {
      std::vector<unsigned char> spare(step.length);
      if (step.line) {
        const unsigned char* bytes = NextRasterBytes(*source, step.length, spare.data());
        if (bytes == nullptr) {
          ended = true;
          break;
        }
        // A line that fits the buffer is read where it lies, never copied.
        if (step.length <= kMiB) {
          EXPECT_TRUE(bytes >= source->data && bytes + step.length <= source->data + kMiB) << got.size();
        }
        got.append(reinterpret_cast<const char*>(bytes), step.length);
      } else {
        std::size_t done = 0;
        while (done < step.length) {
          const ssize_t n = ReadRasterSource(source.get(), spare.data() + done, step.length - done);
          EXPECT_GE(n, 0);
          if (n <= 0)
            break;
          done += static_cast<std::size_t>(n);
        }
        got.append(reinterpret_cast<const char*>(spare.data()), done);
        if (done < step.length) {
          ended = true;
          break;
        }
      }
    }
  }
  // A line the stream ends inside is consumed and not handed out, as libcups
  // does with a line it cannot read whole: whatever follows gets nothing.
  unsigned char probe;
  EXPECT_EQ(ReadRasterSource(source.get(), &probe, 1), 0);
  EXPECT_EQ(source->consumed, stream.size());
  EXPECT_LE(got.size(), stream.size());
  if (got.size() <= stream.size()) {
    EXPECT_TRUE(stream.compare(0, got.size(), got) == 0)
        << "first difference at byte " << std::mismatch(got.begin(), got.end(), stream.begin()).first - got.begin();
  }
  // Only a last, partial line is missing.
  std::size_t longestLine = 0;
  for (const Step& step : c.steps)
    longestLine = step.line ? std::max(longestLine, step.length) : longestLine;
  EXPECT_LT(stream.size() - got.size(), std::max<std::size_t>(longestLine, 1));
  if (writer.joinable())
    writer.join();
  close(fd);
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RasterSourceReads,
    ::testing::Values(
        // A header read by libcups, then lines that straddle the buffer's end.
        Case{"HeaderThenLinesFromFile", 3 * kMiB + 1000, Feed::kFile, {{false, 1796}, {true, 1000}, {true, 1000}}},
        Case{"HeaderThenLinesFromPipe", 3 * kMiB + 1000, Feed::kPipeInPieces,
             {{false, 1796}, {true, 1000}, {true, 1000}}},
        // Lines of the whole buffer, and longer than it (gathered in spare).
        Case{"LinesOfTheWholeBuffer", 3 * kMiB, Feed::kPipeInPieces, {{false, 4}, {true, kMiB}}},
        Case{"LinesLongerThanTheBuffer", 5 * kMiB + 17, Feed::kFile, {{false, 4}, {true, 2 * kMiB + 3}}},
        // libcups' own large reads bypass the buffer, between line reads.
        Case{"LargeReadsBetweenLines", 4 * kMiB, Feed::kPipeInPieces, {{true, 812}, {false, kMiB + 5}}},
        // The stream ends inside a line.
        Case{"EndInsideALine", 1796 + 5 * 812 + 300, Feed::kFile, {{false, 1796}, {true, 812}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Sync words of the streams whose lines follow their page headers as they
// are, and of those libcups must decode.
TEST(RasterSourceSync, UncompressedOnlyForCupsRasterVersionsOneAndThree)
{
  const struct {
    std::string start;
    bool uncompressed;
  } kCases[] = {
      {"RaSt", true},  {"tSaR", true},  {"RaS3", true},      {"3SaR", true},
      {"RaS2", false}, {"2SaR", false}, {"UNIRAST", false}, {"RaS", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.start.data(), c.start.size()), static_cast<ssize_t>(c.start.size()));
    close(fds[1]);
    auto source = std::make_unique<RasterSource>();
    OpenRasterSource(*source, fds[0]);
    // Before the sync word is consumed nothing is known.
    EXPECT_FALSE(RasterSourceIsUncompressed(*source));
    unsigned char sync[4];
    ReadRasterSource(source.get(), sync, std::min<std::size_t>(4, c.start.size()));
    EXPECT_EQ(RasterSourceIsUncompressed(*source), c.uncompressed);
    close(fds[0]);
  }
}

// Compressed streams with codes drawn at random, page header by libcups'
// writer: literal and repeated runs that overrun their line, code 128 on
// white and black pages, line repeat counts beyond the page's end, and the
// stream cut anywhere. The draws come from a fixed seed, so a failure
// replays.
std::string RandomCompressedStream(std::mt19937& random)
{
  const auto draw = [&](unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(random);
  };
  std::string stream;
  const unsigned pages = draw(1, 3);
  for (unsigned p = 0; p < pages; ++p) {
    GrayPage page = WhitePage(draw(1, 40), draw(1, 6));
    cups_page_header2_t header = GrayHeader(page);
    if (draw(0, 1) == 1)
      header.cupsColorSpace = CUPS_CSPACE_K;  // its blank is 0
    // The sync word and header libcups writes, without the page's lines.
    const std::string written =
        WriteRawRaster({header}, {std::vector<unsigned char>(page.bytesPerLine * page.height, 7)},
                       CUPS_RASTER_WRITE_COMPRESSED);
    stream += written.substr(p == 0 ? 0 : 4, (p == 0 ? 4 : 0) + sizeof(cups_page_header2_t));
    for (unsigned coded = 0; coded < page.height;) {
      const unsigned repeats = draw(0, 9) == 0 ? draw(0, 255) : draw(0, 2);
      stream += static_cast<char>(repeats);
      coded += repeats + 1;
      for (unsigned x = 0; x < page.bytesPerLine;) {
        const unsigned kind = draw(0, 9);
        if (kind == 0) {
          stream += static_cast<char>(128);
          break;
        }
        if (kind < 5) {
          const unsigned count = draw(1, 20);
          stream += static_cast<char>(257 - count);
          for (unsigned i = 0; i < count; ++i)
            stream += static_cast<char>(draw(0, 255));
          x += count;
        } else {
          const unsigned count = draw(1, 20);
          stream += static_cast<char>(count - 1);
          stream += static_cast<char>(draw(0, 255));
          x += count;
        }
      }
    }
  }
  if (draw(0, 3) == 0)
    stream.resize(draw(0, static_cast<unsigned>(stream.size())));
  return stream;
}

// What a reader made of a stream: each page's height and width, then its
// lines in hex, and "cut" where a line could not be read.
using Decoded = std::vector<std::string>;

std::string Hex(const unsigned char* bytes, std::size_t count)
{
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// libcups reading the stream from memory, as a filter's page loop does.
Decoded DecodeWithLibcups(const std::string& stream)
{
  struct Memory {
    const std::string* bytes;
    std::size_t at;
  } memory{&stream, 0};
  const auto read = [](void* context, unsigned char* buffer, std::size_t length) -> ssize_t {
    auto& m = *static_cast<Memory*>(context);
    const std::size_t count = std::min(length, m.bytes->size() - m.at);
    std::memcpy(buffer, m.bytes->data() + m.at, count);
    m.at += count;
    return static_cast<ssize_t>(count);
  };
  Decoded said;
  cups_raster_t* raster = cupsRasterOpenIO(read, &memory, CUPS_RASTER_READ);
  cups_page_header2_t header;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &header)) {
    said.push_back(std::to_string(header.cupsHeight) + "x" + std::to_string(header.cupsBytesPerLine));
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0) {
        said.push_back("cut");
        break;
      }
      said.push_back(Hex(line.data(), line.size()));
    }
  }
  if (raster != nullptr)
    cupsRasterClose(raster);
  return said;
}

// The reader's own decoder on the same stream from a pipe fed in small
// pieces, libcups reading the page headers; repeated lines must be the line
// before and only those.
Decoded DecodeHere(const std::string& stream, const std::string& dir)
{
  std::thread writer;
  const int fd = OpenFeed(dir, stream, Feed::kPipeInPieces, writer);
  auto source = std::make_unique<RasterSource>();
  OpenRasterSource(*source, fd);
  Decoded said;
  cups_raster_t* raster = cupsRasterOpenIO(ReadRasterSource, source.get(), CUPS_RASTER_READ);
  cups_page_header2_t header;
  CompressedPage page;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &header)) {
    said.push_back(std::to_string(header.cupsHeight) + "x" + std::to_string(header.cupsBytesPerLine));
    if (!StartCompressedPage(*source, page, header)) {
      said.push_back("not decoded here");
      break;
    }
    std::vector<unsigned char> lines[2] = {std::vector<unsigned char>(header.cupsBytesPerLine),
                                           std::vector<unsigned char>(header.cupsBytesPerLine)};
    std::string before;
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      bool repeated = false;
      const unsigned char* line = NextCompressedLine(*source, page, lines[y & 1].data(), repeated);
      if (line == nullptr) {
        said.push_back("cut");
        break;
      }
      said.push_back(Hex(line, header.cupsBytesPerLine));
      if (repeated && said.back() != before)
        said.back() += " (told as a repeat of a line it differs from)";
      before = said.back();
    }
  }
  if (raster != nullptr)
    cupsRasterClose(raster);
  // The rest of the stream is read away, so that the writer ends.
  char rest[4096];
  while (read(fd, rest, sizeof rest) > 0) {
  }
  close(fd);
  writer.join();
  return said;
}

TEST(CompressedPages, DecodeAsLibcupsDoes)
{
  const std::string dir = MakeTempDir();
  std::mt19937 random(20261225);
  for (int i = 0; i < 600; ++i) {
    const std::string stream = RandomCompressedStream(random);
    const Decoded expected = DecodeWithLibcups(stream);
    const Decoded got = DecodeHere(stream, dir);
    ASSERT_EQ(got, expected) << "stream " << i << " of " << stream.size() << " bytes";
  }
}

}  // namespace

