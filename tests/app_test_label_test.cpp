// The printer application's test label: its size in dots, the ruler ticks
// at whole millimetres, the ramp's bands, where the text goes, the font,
// and the label carried through the label writer to the preview.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/label_font.h"
#include "app/test_label.h"
#include "output/label_writer.h"
#include "tests/support/in_temp_dir.h"
#include "tests/support/memory_sink.h"
#include "tools/preview/label_stream.h"
#include "tools/preview/render.h"

namespace {

// A whole label drawn a line at a time: width x height pixels.
struct Picture {
  std::size_t width = 0, height = 0;
  std::vector<unsigned char> pixels;
  bool Black(std::size_t x, std::size_t y) const { return pixels[y * width + x] == 0; }
};

// Dots for mm at dpi, computed here as the printer counts them.
std::size_t Dots(double mm, int dpi)
{
  return static_cast<std::size_t>(std::lround(mm * dpi / 25.4));
}

// Draws label through TestLabelLine, checking each call writes exactly its
// width and that the line past the end is refused.
Picture Draw(const TestLabel& label)
{
  Picture p;
  TestLabelLayout layout;
  EXPECT_TRUE(LayOutTestLabel(label, layout));
  p.width = layout.width;
  p.height = layout.height;
  p.pixels.resize(p.width * p.height);
  std::vector<unsigned char> line(p.width + 1);
  for (std::size_t row = 0; row < p.height; ++row) {
    line[p.width] = 0x42;
    EXPECT_TRUE(TestLabelLine(label, row, line.data()));
    EXPECT_EQ(line[p.width], 0x42) << "wrote past the label's width on row " << row;
    std::copy(line.begin(), line.end() - 1, p.pixels.begin() + std::ptrdiff_t(row * p.width));
  }
  std::fill(line.begin(), line.end(), 0x42);
  EXPECT_FALSE(TestLabelLine(label, p.height, line.data()));
  EXPECT_EQ(line[0], 0x42) << "the line past the end was drawn";
  return p;
}

// A label of the given size and resolution, with the default settings.
TestLabel Label(double widthMm, double heightMm, int dpi, std::string name = "KQ212 Label Printer")
{
  TestLabel label;
  label.name = std::move(name);
  label.widthMm = widthMm;
  label.heightMm = heightMm;
  label.dpi = dpi;
  return label;
}

// True when (x, y) lies in r.
bool Inside(const LabelRect& r, std::size_t x, std::size_t y)
{
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

struct SizeCase {
  double widthMm, heightMm;
  int dpi;
  std::size_t width, height;
};

// The label is round(mm * dpi / 25.4) dots each way, and pure black and white.
TEST(TestLabel, SizeInDotsAndOnlyBlackAndWhite)
{
  const SizeCase cases[] = {
      {60, 40, 203, 480, 320},    {60, 40, 300, 709, 472},
      {101.6, 152.4, 203, 812, 1218}, {50.8, 25.4, 300, 600, 300},
      {25, 10, 203, 200, 80},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.widthMm) + " x " + std::to_string(c.heightMm) + " mm at " +
                 std::to_string(c.dpi));
    const Picture p = Draw(Label(c.widthMm, c.heightMm, c.dpi));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_TRUE(std::all_of(p.pixels.begin(), p.pixels.end(),
                            [](unsigned char v) { return v == 0 || v == 255; }));
  }
}

// Sizes and resolutions out of range are refused and nothing is drawn.
TEST(TestLabel, OutOfRangeIsRefused)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TestLabel cases[] = {
      Label(60, 40, 0),    Label(60, 40, 99),   Label(60, 40, 1201), Label(0, 40, 203),
      Label(4.9, 40, 203), Label(60, 2001, 203), Label(nan, 40, 203), Label(60, nan, 203),
      Label(-60, 40, 203),
  };
  for (const TestLabel& label : cases) {
    TestLabelLayout layout;
    EXPECT_FALSE(LayOutTestLabel(label, layout)) << label.widthMm << " x " << label.heightMm;
    unsigned char line[16];
    std::memset(line, 0x42, sizeof line);
    EXPECT_FALSE(TestLabelLine(label, 0, line));
    EXPECT_EQ(line[0], 0x42);
  }
}

// The dots of a tick at every whole millimetre k < limit dots whose kind
// passes keep, tickWidth dots thick, clipped to limit.
std::set<std::size_t> Ticks(int dpi, std::size_t limit, std::size_t tickWidth, int every)
{
  std::set<std::size_t> dots;
  for (std::size_t k = 0; Dots(double(k), dpi) < limit; ++k)
    if (k % every == 0)
      for (std::size_t d = Dots(double(k), dpi); d < Dots(double(k), dpi) + tickWidth && d < limit; ++d)
        dots.insert(d);
  return dots;
}

// Ticks lie at exactly round(k * dpi / 25.4) for every whole millimetre k,
// along the top (read across rows of the ruler) and the left edge (read down
// columns): at 0.5 mm from the edge every tick, at 1.5 mm the 5 mm ones, at
// 2.5 mm the 10 mm ones, at 3 mm none.
TEST(TestLabel, RulerTicksAtWholeMillimetres)
{
  for (const TestLabel& label : {Label(60, 40, 203), Label(60, 40, 300), Label(101.6, 50.8, 203),
                                 Label(57, 83, 300)}) {
    SCOPED_TRACE(std::to_string(label.dpi) + " dpi, " + std::to_string(label.widthMm) + " mm wide");
    const Picture p = Draw(label);
    TestLabelLayout layout;
    ASSERT_TRUE(LayOutTestLabel(label, layout));
    EXPECT_EQ(layout.tickWidth, label.dpi >= 300 ? 2u : 1u);
    const struct {
      double fromEdgeMm;
      int every;  // 0: no ticks reach this far
    } depths[] = {{0.5, 1}, {1.5, 5}, {2.5, 10}, {3.0, 0}};
    for (const auto& depth : depths) {
      const std::size_t at = Dots(depth.fromEdgeMm, label.dpi);
      // The black dots of row at (across the top ruler) and column at (down the left one).
      std::set<std::size_t> across, down;
      for (std::size_t x = 0; x < p.width; ++x)
        if (p.Black(x, at))
          across.insert(x);
      for (std::size_t y = 0; y < p.height; ++y)
        if (p.Black(at, y))
          down.insert(y);
      if (depth.every == 0) {
        // Only the left ruler's ticks cross row at (its 3 mm tick), only the
        // top ruler's cross column at: none beyond the left ruler.
        for (std::size_t x : across)
          EXPECT_LT(x, layout.tick10Mm) << "row " << at;
        for (std::size_t y : down)
          EXPECT_LT(y, layout.tick10Mm) << "column " << at;
        continue;
      }
      EXPECT_EQ(across, Ticks(label.dpi, p.width, layout.tickWidth, depth.every))
          << "top ruler, row " << at;
      EXPECT_EQ(down, Ticks(label.dpi, p.height, layout.tickWidth, depth.every))
          << "left ruler, column " << at;
    }
  }
}

// The ramp's bands go from white to black, each darker than the one to its
// left; the frame around them is solid.
TEST(TestLabel, RampDarkensLeftToRight)
{
  for (const TestLabel& label : {Label(60, 40, 203), Label(60, 40, 300), Label(101.6, 50.8, 203)}) {
    SCOPED_TRACE(std::to_string(label.dpi) + " dpi, " + std::to_string(label.widthMm) + " mm wide");
    const Picture p = Draw(label);
    TestLabelLayout layout;
    ASSERT_TRUE(LayOutTestLabel(label, layout));
    ASSERT_GE(layout.rampBands, 5u);
    const LabelRect& r = layout.ramp;
    ASSERT_LE(r.x + r.width, p.width);
    ASSERT_LE(r.y + r.height, p.height);
    EXPECT_GE(r.height, Dots(3, label.dpi)) << "the ramp should be big enough to see";
    const std::size_t f = layout.rampFrame;
    ASSERT_GE(f, 1u);
    for (std::size_t x = r.x; x < r.x + r.width; ++x) {
      EXPECT_TRUE(p.Black(x, r.y) && p.Black(x, r.y + r.height - 1)) << "frame at x " << x;
    }
    const std::size_t bandWidth = (r.width - 2 * f) / layout.rampBands;
    double previous = -1;
    for (std::size_t band = 0; band < layout.rampBands; ++band) {
      std::size_t black = 0, all = 0;
      for (std::size_t y = r.y + f; y < r.y + r.height - f; ++y)
        for (std::size_t x = r.x + f + band * bandWidth; x < r.x + f + (band + 1) * bandWidth; ++x) {
          black += p.Black(x, y);
          ++all;
        }
      const double share = double(black) / double(all);
      EXPECT_GT(share, previous) << "band " << band;
      previous = share;
      if (band == 0) {
        EXPECT_EQ(black, 0u) << "the first band is white";
      } else if (band + 1 == layout.rampBands) {
        EXPECT_EQ(black, all) << "the last band is black";
      }
    }
  }
}

// Every black dot belongs to a ruler, the text or the ramp; these sit inside
// the label and apart; long names are cut to the label's width.
TEST(TestLabel, EverythingInItsPlaceInsideTheLabel)
{
  const TestLabel cases[] = {
      Label(60, 40, 203),
      Label(60, 40, 300),
      Label(25, 12, 203, "A printer name far too long for a narrow label"),
      Label(50, 300, 300, "Tall"),
      Label(104, 25, 203, "Caf\xc3\xa9 \xe2\x98\x95"),
      Label(40, 30, 203, ""),
  };
  for (const TestLabel& label : cases) {
    SCOPED_TRACE(label.name + " " + std::to_string(label.widthMm) + " x " +
                 std::to_string(label.heightMm) + " at " + std::to_string(label.dpi));
    const Picture p = Draw(label);
    TestLabelLayout layout;
    ASSERT_TRUE(LayOutTestLabel(label, layout));
    ASSERT_FALSE(layout.lines.empty());
    const LabelRect& t = layout.text;
    EXPECT_LE(t.x + t.width, p.width);
    EXPECT_LE(t.y + t.height, p.height);
    EXPECT_GE(t.x, layout.rulerDepth);
    EXPECT_GE(t.y, layout.rulerDepth);
    if (layout.rampBands > 0) {
      EXPECT_LE(layout.ramp.x + layout.ramp.width, p.width);
      EXPECT_LE(layout.ramp.y + layout.ramp.height, p.height);
      EXPECT_GT(layout.ramp.y, t.y + t.height) << "ramp and text overlap";
    }
    std::size_t inText = 0;
    for (std::size_t y = 0; y < p.height; ++y)
      for (std::size_t x = 0; x < p.width; ++x) {
        if (!p.Black(x, y))
          continue;
        inText += Inside(t, x, y);
        const bool placed = x < layout.rulerDepth || y < layout.rulerDepth || Inside(t, x, y) ||
                            (layout.rampBands > 0 && Inside(layout.ramp, x, y));
        ASSERT_TRUE(placed) << "stray dot at " << x << "," << y;
      }
    EXPECT_GT(inText, 0u);
    // Every text line has ink within its rows.
    for (const LabelText& line : layout.lines) {
      std::size_t ink = 0;
      for (std::size_t y = line.y; y < line.y + kGlyphHeight * line.scale; ++y)
        for (std::size_t x = t.x; x < t.x + t.width; ++x)
          ink += p.Black(x, y);
      EXPECT_GT(ink, 0u) << "line \"" << line.text << "\"";
      EXPECT_LE(line.x + TextWidth(line.text, line.scale), t.x + t.width);
    }
  }
}

// The lines say what the label was given, in this order; characters outside
// ASCII show as one '?' each.
TEST(TestLabel, LinesShowTheSettings)
{
  TestLabel label = Label(60, 40, 203, "Shipping \xc3\xa9tiquettes");
  label.darkness = 12;
  label.speed = 6;
  TestLabelLayout layout;
  ASSERT_TRUE(LayOutTestLabel(label, layout));
  std::vector<std::string> texts;
  for (const LabelText& line : layout.lines)
    texts.push_back(line.text);
  const std::vector<std::string> expected = {"Shipping ?tiquettes", "60 x 40 mm", "Darkness 12",
                                             "Speed 6 in/s", "203 dpi"};
  EXPECT_EQ(texts, expected);

  label.widthMm = 50.8;
  label.heightMm = 25.4;
  ASSERT_TRUE(LayOutTestLabel(label, layout));
  ASSERT_GE(layout.lines.size(), 2u);
  EXPECT_EQ(layout.lines[1].text, "50.8 x 25.4 mm");
}

// Changing one setting changes the picture only inside that setting's line.
TEST(TestLabel, ASettingChangesOnlyItsLine)
{
  const TestLabel base = Label(60, 40, 300, "Office");
  struct Change {
    TestLabel label;
    std::size_t line;
  };
  TestLabel warehouse = base, darker = base, faster = base;
  warehouse.name = "Depot";
  darker.darkness = 12;
  faster.speed = 2;
  const Change changes[] = {{warehouse, 0}, {darker, 2}, {faster, 3}};
  const Picture before = Draw(base);
  TestLabelLayout layout;
  ASSERT_TRUE(LayOutTestLabel(base, layout));
  for (const Change& change : changes) {
    SCOPED_TRACE(layout.lines[change.line].text);
    const Picture after = Draw(change.label);
    ASSERT_EQ(after.pixels.size(), before.pixels.size());
    const LabelText& line = layout.lines[change.line];
    std::size_t changed = 0;
    for (std::size_t y = 0; y < before.height; ++y)
      for (std::size_t x = 0; x < before.width; ++x) {
        if (before.Black(x, y) == after.Black(x, y))
          continue;
        ++changed;
        ASSERT_TRUE(y >= line.y && y < line.y + kGlyphHeight * line.scale && x >= line.x)
            << "changed at " << x << "," << y;
      }
    EXPECT_GT(changed, 0u);
  }
}

// Every printable character has a glyph of its own; the space is blank and
// everything else has ink; characters outside printable ASCII draw as '?'.
TEST(LabelFont, GlyphsAreDistinct)
{
  std::set<std::vector<unsigned>> seen;
  for (int c = ' '; c <= '~'; ++c) {
    std::vector<unsigned> rows;
    unsigned ink = 0;
    for (std::size_t r = 0; r < kGlyphHeight; ++r) {
      rows.push_back(GlyphRow(char(c), r));
      ink |= rows.back();
      EXPECT_LT(rows.back(), 32u);
    }
    EXPECT_EQ(ink != 0, c != ' ') << "character " << char(c);
    EXPECT_TRUE(seen.insert(rows).second) << "character " << char(c) << " looks like another";
  }
  for (char c : {'\n', '\x7f', '\x80', '\xff'})
    for (std::size_t r = 0; r < kGlyphHeight; ++r)
      EXPECT_EQ(GlyphRow(c, r), GlyphRow('?', r));
}

// A glyph drawn at scale 3 covers 3 x 3 squares and stays within its width.
TEST(LabelFont, DrawsScaledAndClipped)
{
  const std::size_t width = 20;
  std::vector<unsigned char> line(width + 1, 255);
  line[width] = 0x42;
  // Row 0 of 'T' is five pixels of ink: 15 dots at scale 3, from x = 10 on,
  // cut at the line's end; rows 0 to 2 are glyph row 0, row 3 is the stem.
  DrawTextRow("T", 10, 4, 3, 6, line.data(), width);
  for (std::size_t x = 0; x < width; ++x)
    EXPECT_EQ(line[x], x >= 10 ? 0 : 255) << "x " << x;
  EXPECT_EQ(line[width], 0x42);
  std::fill(line.begin(), line.begin() + width, 255);
  DrawTextRow("T", 0, 4, 3, 7, line.data(), width);
  for (std::size_t x = 0; x < width; ++x)
    EXPECT_EQ(line[x], x >= 6 && x < 9 ? 0 : 255) << "stem, x " << x;
  std::fill(line.begin(), line.begin() + width, 255);
  DrawTextRow("T", 0, 4, 3, 3, line.data(), width);  // above the text
  DrawTextRow("T", 0, 4, 3, 4 + 24, line.data(), width);  // below it
  EXPECT_TRUE(std::all_of(line.begin(), line.begin() + width, [](unsigned char v) { return v == 255; }));
  EXPECT_EQ(TextWidth("Tx", 3), (6u + 5u) * 3u);
}

class TestLabelPrinted : public InTempDir {};

// The label packed by the label writer and read back by the preview's
// parser is the picture drawn, dot for dot, with nothing outside the label;
// the preview program draws it as a PNG.
TEST_F(TestLabelPrinted, ThroughTheLabelWriterAndThePreview)
{
  for (int dpi : {203, 300}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    const TestLabel label = Label(60, 40, dpi);
    const Picture p = Draw(label);
    LabelPage page;
    ASSERT_TRUE(StartLabelPage(page, MeasurePage(p.width, p.height)));
    for (std::size_t row = 0; row < p.height; ++row)
      PackLabelLine(page, row, p.pixels.data() + row * p.width);
    LabelDoc doc{};
    SetBuiltInDefaults(doc);
    MemorySink sink;
    ASSERT_TRUE(WriteLabel(SinkFor(sink), doc, page, 1));

    const ParsedStream parsed = ParseLabelStream(sink.bytes);
    ASSERT_FALSE(parsed.error.has_value()) << parsed.error->message;
    ASSERT_EQ(parsed.labels.size(), 1u);
    LabelImage image;
    ASSERT_TRUE(RenderLabel(parsed.labels[0], dpi, image));
    ASSERT_EQ(std::size_t(image.width), p.width);
    ASSERT_EQ(std::size_t(image.height), p.height);
    EXPECT_EQ(image.outsideDots, 0u);
    EXPECT_TRUE(image.pixels == p.pixels) << "the printed label differs from the picture";

    ProcessRun run;
    run.program = KQ212_PREVIEW;
    run.argv = {"kq212-preview", "--dpi", std::to_string(dpi), "-o", "test-label"};
    run.stdinData = sink.bytes;
    run.workDir = dir_;
    const ProcessResult r = RunProcess(run);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("outside=0"), std::string::npos) << r.out;
    EXPECT_GT(ReadFile(Path("test-label-1.png")).size(), 100u);
  }
}

}  // namespace
