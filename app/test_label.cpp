#include "app/test_label.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/label_font.h"
#include "output/dither.h"

namespace {

constexpr std::size_t kRampBands = 8;

// The printable form of a UTF-8 name: ASCII kept, each other character and
// each control character one '?'.
std::string Printable(const std::string& name)
{
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c < 0xC0)
      continue;  // continuation byte of a character already shown
    out.push_back(c >= 0x20 && c < 0x7F ? ch : '?');
  }
  return out;
}

// A length in millimetres as the label shows it: "60", or "50.8" when not whole.
std::string FormatMm(double mm)
{
  char text[32];
  if (std::fabs(mm - std::round(mm)) < 0.05)
    std::snprintf(text, sizeof text, "%.0f", mm);
  else
    std::snprintf(text, sizeof text, "%.1f", mm);
  return text;
}

// The longest prefix of text that fits in width pixels at scale.
std::string Fit(const std::string& text, std::size_t width, std::size_t scale)
{
  std::size_t n = text.size();
  while (n > 0 && TextWidth(std::string_view(text).substr(0, n), scale) > width)
    --n;
  return text.substr(0, n);
}

// Length of the ruler tick at mm (a whole number of millimetres from the edge).
std::size_t TickLength(const TestLabelLayout& layout, std::size_t mm)
{
  if (mm % 10 == 0)
    return layout.tick10Mm;
  return mm % 5 == 0 ? layout.tick5Mm : layout.tickMm;
}

// Blackens out[from, to) clipped to width.
void Fill(unsigned char* out, std::size_t from, std::size_t to, std::size_t width)
{
  to = std::min(to, width);
  if (from < to)
    std::memset(out + from, 0, to - from);
}

// The gray that band (< bands) of the ramp stands for: 255 for the first, 0 for the last.
unsigned char BandGray(std::size_t band, std::size_t bands)
{
  const std::size_t steps = bands - 1;
  return static_cast<unsigned char>(255 - (255 * band + steps / 2) / steps);
}

// Draws row of the ramp (inside it) into out: frame and dithered bands.
void DrawRampRow(const TestLabelLayout& layout, std::size_t row, unsigned char* out)
{
  const LabelRect& r = layout.ramp;
  const std::size_t frame = layout.rampFrame;
  if (row < r.y + frame || row >= r.y + r.height - frame) {
    Fill(out, r.x, r.x + r.width, layout.width);
    return;
  }
  Fill(out, r.x, r.x + frame, layout.width);
  Fill(out, r.x + r.width - frame, r.x + r.width, layout.width);
  const std::size_t bandWidth = (r.width - 2 * frame) / layout.rampBands;
  for (std::size_t band = 0; band < layout.rampBands; ++band) {
    const unsigned char gray = BandGray(band, layout.rampBands);
    const std::size_t left = r.x + frame + band * bandWidth;
    for (std::size_t x = left; x < left + bandWidth && x < layout.width; ++x)
      if (gray < DitherThreshold(row, x))
        out[x] = 0;
  }
}

}  // namespace

std::size_t MmToDots(double mm, int dpi)
{
  return static_cast<std::size_t>(std::lround(mm * dpi / 25.4));
}

bool LayOutTestLabel(const TestLabel& label, TestLabelLayout& layout)
{
  layout = TestLabelLayout{};
  if (!(label.dpi >= 100 && label.dpi <= 1200) || !(label.widthMm >= 5 && label.widthMm <= 2000) ||
      !(label.heightMm >= 5 && label.heightMm <= 2000))
    return false;
  const int dpi = label.dpi;
  const auto mm = [dpi](double length) { return MmToDots(length, dpi); };
  TestLabelLayout l;
  l.dpi = dpi;
  l.width = mm(label.widthMm);
  l.height = mm(label.heightMm);

  // Rulers: a tick every millimetre, longer every 5 and 10, numbered every 10.
  l.tickWidth = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(dpi / 150.0)));
  l.tickMm = mm(1);
  l.tick5Mm = mm(2);
  l.tick10Mm = mm(3);
  const std::size_t numberScale =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(dpi / 160.0)));
  const std::size_t gap = mm(0.5);
  std::size_t widestNumber = 0;
  for (std::size_t k = 10; mm(double(k)) < l.width; k += 10) {
    LabelText n{std::to_string(k), 0, l.tick10Mm + gap, numberScale};
    const std::size_t w = TextWidth(n.text, numberScale);
    const std::size_t at = mm(double(k));
    if (at < w / 2 || at - w / 2 + w > l.width)
      continue;
    n.x = at - w / 2;
    l.rulerNumbers.push_back(n);
  }
  const std::size_t capHeight = 7 * numberScale;
  for (std::size_t k = 10; mm(double(k)) < l.height; k += 10) {
    LabelText n{std::to_string(k), l.tick10Mm + gap, 0, numberScale};
    const std::size_t at = mm(double(k));
    if (at - capHeight / 2 + kGlyphHeight * numberScale > l.height)
      continue;
    n.y = at - capHeight / 2;
    widestNumber = std::max(widestNumber, TextWidth(n.text, numberScale));
    l.rulerNumbers.push_back(n);
  }
  l.rulerDepth = l.tick10Mm + gap + std::max(kGlyphHeight * numberScale, widestNumber);

  // Text lines, from the corner inside the rulers down.
  const std::size_t left = l.rulerDepth + mm(1);
  const std::size_t margin = mm(1.5);
  const std::size_t room = l.width > left + margin ? l.width - left - margin : 0;
  const std::size_t bottom = l.height > margin ? l.height - margin : 0;
  const std::size_t scale = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(dpi / 100.0)));
  std::vector<LabelText> lines;
  const std::string name = Printable(label.name);
  if (!name.empty()) {
    std::size_t nameScale = 2 * scale;
    while (nameScale > scale && TextWidth(name, nameScale) > room)
      --nameScale;
    lines.push_back({Fit(name, room, nameScale), left, 0, nameScale});
  }
  lines.push_back({FormatMm(label.widthMm) + " x " + FormatMm(label.heightMm) + " mm", left, 0, scale});
  lines.push_back({"Darkness " + std::to_string(label.darkness), left, 0, scale});
  lines.push_back({"Speed " + std::to_string(label.speed) + " in/s", left, 0, scale});
  lines.push_back({std::to_string(dpi) + " dpi", left, 0, scale});
  std::size_t y = left;
  std::size_t textBottom = left;
  l.text = LabelRect{left, left, 0, 0};
  for (LabelText& line : lines) {
    line.text = Fit(line.text, room, line.scale);
    if (line.text.empty() || y + kGlyphHeight * line.scale > bottom)
      break;
    line.y = y;
    textBottom = y + kGlyphHeight * line.scale;
    y += (kGlyphHeight + 2) * line.scale;
    l.text.width = std::max(l.text.width, TextWidth(line.text, line.scale));
    l.lines.push_back(line);
  }
  l.text.height = textBottom - left;

  // The ramp under the text, as wide as the room allows, up to 6 mm high.
  const std::size_t rampTop = textBottom + mm(1);
  const std::size_t frame = l.tickWidth;
  const std::size_t rampHeight = bottom > rampTop ? std::min(mm(6), bottom - rampTop) : 0;
  const std::size_t bandWidth = room > 2 * frame ? (room - 2 * frame) / kRampBands : 0;
  if (bandWidth >= 2 && rampHeight >= 2 * frame + mm(1.5)) {
    l.ramp = LabelRect{left, rampTop, kRampBands * bandWidth + 2 * frame, rampHeight};
    l.rampBands = kRampBands;
    l.rampFrame = frame;
  }
  layout = std::move(l);
  return true;
}

void DrawTestLabelLine(const TestLabelLayout& layout, std::size_t row, unsigned char* out)
{
  const std::size_t width = layout.width;
  std::memset(out, 255, width);
  if (row >= layout.height)
    return;

  // Top ruler: ticks hanging from the top edge at every whole millimetre.
  if (row < layout.tick10Mm) {
    for (std::size_t k = 0;; ++k) {
      const std::size_t x = MmToDots(double(k), layout.dpi);
      if (x >= width)
        break;
      if (row < TickLength(layout, k))
        Fill(out, x, x + layout.tickWidth, width);
    }
  }
  // Left ruler: the ticks of the millimetres whose tick covers this row.
  const std::size_t near = static_cast<std::size_t>(double(row) * 25.4 / layout.dpi);
  for (std::size_t k = near > 0 ? near - 1 : 0; k <= near + 1; ++k) {
    const std::size_t y = MmToDots(double(k), layout.dpi);
    if (row >= y && row < y + layout.tickWidth)
      Fill(out, 0, TickLength(layout, k), width);
  }
  for (const LabelText& n : layout.rulerNumbers)
    DrawTextRow(n.text, n.x, n.y, n.scale, row, out, width);
  for (const LabelText& line : layout.lines)
    DrawTextRow(line.text, line.x, line.y, line.scale, row, out, width);
  if (layout.rampBands > 0 && row >= layout.ramp.y && row < layout.ramp.y + layout.ramp.height)
    DrawRampRow(layout, row, out);
}

bool TestLabelLine(const TestLabel& label, std::size_t row, unsigned char* out)
{
  TestLabelLayout layout;
  if (!LayOutTestLabel(label, layout) || row >= layout.height)
    return false;
  DrawTestLabelLine(layout, row, out);
  return true;
}
