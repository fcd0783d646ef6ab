// The raster read buffer: libcups' reads and the page loop's direct line
// reads share one stream, and each byte is handed out once, in order,
// whether the descriptor is a file or a pipe that delivers in small pieces.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/raster_source.h"
#include "tests/support/run_process.h"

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

}  // namespace
