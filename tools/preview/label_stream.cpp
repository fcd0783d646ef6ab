/*
 * Turns a label command stream into a list of printed labels. Parser takes one command at a time:
 * a BITMAP with its raw bytes goes to Bitmap, and anything else is read as a text line and passes
 * through TextCommand to Apply. Commands update the current setup and bitmaps, and PRINT takes a
 * snapshot of both as a label. The first error ends the parse and is returned along with the
 * labels finished before it.
 */
#include "tools/preview/label_stream.h"

#include <charconv>
#include <cmath>

namespace {

// text without the blanks around it.
std::string_view Trim(std::string_view text)
{
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// Splits text at commas into trimmed fields.
std::vector<std::string_view> SplitArgs(std::string_view text)
{
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // Empty fields are kept: "1,,2" gives three, and empty text gives one empty field. The
    // argument counts checked in Apply rely on this.
    fields.push_back(Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos)
      return fields;
    start = comma + 1;
  }
}

// An integer that is the whole field, within [-10^9, 10^9].
bool ParseLong(std::string_view field, long& value)
{
  // from_chars accepts a minus sign but no plus, so a plus is dropped first.
  if (!field.empty() && field.front() == '+')
    field.remove_prefix(1);
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Comparing end with the field's end refuses leftovers such as "12x"; a number too big for long
  // is reported through ec.
  return ec == std::errc() && end == field.data() + field.size() && !field.empty() &&
         value >= -1000000000L && value <= 1000000000L;
}

// A finite decimal number that is the whole field.
bool ParseNumber(std::string_view field, double& value)
{
  if (!field.empty() && field.front() == '+')
    field.remove_prefix(1);
  // The fixed format takes no exponent: "1e3" stops at the 'e' and fails the test for the whole
  // field. The isfinite test is needed because from_chars also reads "inf" and "nan".
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value,
                                         std::chars_format::fixed);
  return ec == std::errc() && end == field.data() + field.size() && !field.empty() &&
         std::isfinite(value);
}

// A length: a number with "mm" after it, or a bare number of inches. Gives mm.
bool ParseLength(std::string_view field, double& mm)
{
  // "4" gives 101.6 and "100 mm" gives 100. A bare "mm" is too short for the suffix test and then
  // fails as a number.
  double factor = 25.4;
  if (field.size() > 2 && field.substr(field.size() - 2) == "mm") {
    field.remove_suffix(2);
    while (!field.empty() && field.back() == ' ')
      field.remove_suffix(1);
    factor = 1.0;
  }
  double value = 0;
  if (!ParseNumber(field, value))
    return false;
  mm = value * factor;
  return true;
}

// Plain range tests, so the locale has no say in what a name may hold. TextCommand also demands a
// letter in first place.
bool IsCommandChar(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Holds the state of one parse and is good for a single Run, which moves the result out. setup_
// carries over from label to label, bitmaps_ lasts until CLS, and unknown_ starts afresh after
// each PRINT.
class Parser {
 public:
  explicit Parser(std::string_view stream) : stream_(stream) {}

  ParsedStream Run()
  {
    while (pos_ < stream_.size() && !result_.error) {
      start_ = pos_;
      // BITMAP has to be recognised before any line is read, because its data may contain line
      // ends and control bytes. Near the end of the stream compare looks at fewer bytes and simply
      // does not match.
      if (stream_.compare(pos_, 7, "BITMAP ") == 0)
        Bitmap();
      else
        TextCommand();
    }
    // Any command after the last PRINT counts, even a lone CLS; empty lines do not.
    if (!result_.error && pending_)
      Fail(stream_.size(), "the stream ends before PRINT: this label is never printed");
    return std::move(result_);
  }

 private:
  void Fail(std::size_t offset, std::string message)
  {
    // Names the label under construction: after two printed labels the error belongs to label 3.
    // Setting error also ends the loop in Run, so callers must return right after this.
    result_.error = StreamError{static_cast<int>(result_.labels.size()) + 1, offset, std::move(message)};
  }

  // Reads one text line (LF or CR LF ended) starting at pos_.
  bool ReadLine(std::string_view& line)
  {
    const std::size_t lf = stream_.find('\n', pos_);
    const std::size_t end = lf == std::string_view::npos ? stream_.size() : lf;
    // Tested before the missing line end, so a long run of bytes without one is reported as too
    // long. A CR counts towards the length.
    if (end - pos_ > kMaxLineLength) {
      Fail(pos_, "a line longer than " + std::to_string(kMaxLineLength) + " bytes");
      return false;
    }
    if (lf == std::string_view::npos) {
      Fail(pos_, "the stream ends inside a command line");
      return false;
    }
    line = stream_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // Bitmap bytes left over after a wrong size in the head usually end up here. Tabs are refused
    // too.
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        Fail(pos_, "binary data where a command was expected");
        return false;
      }
    }
    // Moves on only once the line is accepted, so the errors above report the line's start.
    pos_ = end + 1;
    return true;
  }

  // Splits a line at the first blank into name and arguments for Apply. An empty line is skipped
  // and leaves pending_ alone.
  void TextCommand()
  {
    std::string_view line;
    if (!ReadLine(line))
      return;
    if (line.empty())
      return;
    std::size_t nameEnd = 0;
    while (nameEnd < line.size() && IsCommandChar(line[nameEnd]))
      ++nameEnd;
    // The name must start with a letter and be followed by a blank or the line's end: "SIZE 4,6"
    // passes, "SIZE,4,6" does not.
    if (nameEnd == 0 || !((line[0] >= 'A' && line[0] <= 'Z') || (line[0] >= 'a' && line[0] <= 'z')) ||
        (nameEnd < line.size() && line[nameEnd] != ' ')) {
      Fail(start_, "not a command: \"" + std::string(line.substr(0, 40)) + "\"");
      return;
    }
    const std::string_view name = line.substr(0, nameEnd);
    std::string_view args = nameEnd < line.size() ? line.substr(nameEnd + 1) : std::string_view();
    Apply(name, args);
  }

  // Quotes at most 40 bytes to keep the message short. Like Fail it returns void, which lets Apply
  // report and leave in one return statement.
  void BadNumbers(std::string_view name, std::string_view args)
  {
    Fail(start_, std::string(name) + " has arguments that do not parse: \"" +
                     std::string(args.substr(0, 40)) + "\"");
  }

  // Each branch checks its arguments before storing them, so a refused command leaves setup_ as it
  // was. Names are case-sensitive: "size" lands among the unknown ones, which are no error.
  // OFFSET, SHIFT and SET are checked but not kept.
  void Apply(std::string_view name, std::string_view args)
  {
    pending_ = true;  // until a PRINT prints the label
    const std::vector<std::string_view> fields = SplitArgs(args);
    PrinterSetup& s = setup_;
    if (name == "SIZE") {
      double w = 0, h = 0;
      if (fields.size() != 2 || !ParseLength(fields[0], w) || !ParseLength(fields[1], h))
        return BadNumbers(name, args);
      // The limits apply in mm, after inches are converted. A product that overflowed to infinity
      // fails them as well.
      if (!(w > 0 && h > 0 && w <= 10000 && h <= 100000))
        return Fail(start_, "SIZE out of range: \"" + std::string(args) + "\"");
      s.haveSize = true;
      s.widthMm = w;
      s.heightMm = h;
      s.sizeText = std::string(args);
    } else if (name == "GAP") {
      // The two lengths are parsed only as a check; the setup keeps the text as written.
      double m = 0, n = 0;
      if (fields.size() != 2 || !ParseLength(fields[0], m) || !ParseLength(fields[1], n))
        return BadNumbers(name, args);
      s.gap = std::string(args);
    } else if (name == "SPEED" || name == "DENSITY") {
      double v = 0;
      if (fields.size() != 1 || !ParseNumber(fields[0], v))
        return BadNumbers(name, args);
      (name == "SPEED" ? s.speed : s.density) = std::string(fields[0]);
    } else if (name == "DIRECTION") {
      // The second argument is optional, and leaving it out sets mirror back to 0.
      long n = 0, m = 0;
      if (fields.empty() || fields.size() > 2 || !ParseLong(fields[0], n) ||
          (fields.size() == 2 && !ParseLong(fields[1], m)) || n < 0 || n > 1 || m < 0 || m > 1)
        return BadNumbers(name, args);
      s.direction = static_cast<int>(n);
      s.mirror = static_cast<int>(m);
    } else if (name == "REFERENCE") {
      long x = 0, y = 0;
      if (fields.size() != 2 || !ParseLong(fields[0], x) || !ParseLong(fields[1], y))
        return BadNumbers(name, args);
      s.referenceX = x;
      s.referenceY = y;
    } else if (name == "OFFSET") {
      double m = 0;
      if (fields.size() != 1 || !ParseLength(fields[0], m))
        return BadNumbers(name, args);
    } else if (name == "SHIFT") {
      long v = 0;
      for (std::string_view f : fields)
        if (!ParseLong(f, v))
          return BadNumbers(name, args);
      if (fields.size() > 2)
        return BadNumbers(name, args);
    } else if (name == "SET") {
      if (args.empty())
        return Fail(start_, "SET without a setting");
    } else if (name == "CLS") {
      if (!args.empty())
        return BadNumbers(name, args);
      // Drops the bitmaps only; the setup and the unknown names collected so far stay for the next
      // label.
      bitmaps_.clear();
    } else if (name == "PRINT") {
      // A missing second argument counts as 1: "PRINT 2" gives m = 2 and n = 1.
      long m = 0, n = 1;
      if (fields.empty() || fields.size() > 2 || !ParseLong(fields[0], m) ||
          (fields.size() == 2 && !ParseLong(fields[1], n)) || m < 0 || n < 0)
        return BadNumbers(name, args);
      if (!s.haveSize)
        return Fail(start_, "PRINT before any SIZE: the label's size is unknown");
      // The setup and bitmaps are copied, so another PRINT without a CLS repeats the same bitmaps.
      // The unknown names are moved, so they go with one label only.
      PrintedLabel label{s, bitmaps_, m, n, std::move(unknown_)};
      // A moved-from vector has no guaranteed content, so it is emptied explicitly.
      unknown_.clear();
      result_.labels.push_back(std::move(label));
      pending_ = false;
    } else {
      unknown_.emplace_back(name);
    }
  }

  // Scans the head byte by byte instead of using ReadLine, since the data starts right after the
  // fifth comma. "BITMAP 0,0,2,3,0," is followed by 2 x 3 = 6 bytes and a line end.
  void Bitmap()
  {
    // "BITMAP x,y,widthBytes,rows,mode," then widthBytes x rows bytes.
    std::size_t p = pos_ + 7;
    std::vector<std::string_view> fields;
    std::size_t fieldStart = p;
    while (fields.size() < 5) {
      // The limit of 80 bytes, counted from the start of the command, keeps a head with too few
      // commas from being searched for deep in the data.
      if (p >= stream_.size() || p - pos_ > 80) {
        return Fail(start_, p >= stream_.size() ? "the stream ends inside a BITMAP head"
                                                : "a BITMAP head that does not parse");
      }
      if (stream_[p] == ',') {
        fields.push_back(stream_.substr(fieldStart, p - fieldStart));
        fieldStart = p + 1;
      } else if (static_cast<unsigned char>(stream_[p]) < 0x20 ||
                 static_cast<unsigned char>(stream_[p]) > 0x7E) {
        return Fail(start_, "a BITMAP head that does not parse");
      }
      ++p;
    }
    BitmapCommand b;
    long mode = 0;
    if (!ParseLong(Trim(fields[0]), b.x) || !ParseLong(Trim(fields[1]), b.y) ||
        !ParseLong(Trim(fields[2]), b.widthBytes) || !ParseLong(Trim(fields[3]), b.rows) ||
        !ParseLong(Trim(fields[4]), mode))
      return Fail(start_, "BITMAP has numbers that do not parse");
    if (mode < 0 || mode > 2)
      return Fail(start_, "BITMAP mode " + std::to_string(mode) + " is not 0, 1 or 2");
    // The lower bounds are tested first, so no negative number reaches the casts to an unsigned
    // type.
    if (b.widthBytes < 1 || b.rows < 1 || b.widthBytes > kMaxBitmapWidthBytes || b.rows > kMaxBitmapRows ||
        static_cast<std::size_t>(b.widthBytes) * static_cast<std::size_t>(b.rows) > kMaxBitmapBytes)
      return Fail(start_, "BITMAP of " + std::to_string(b.widthBytes) + " x " + std::to_string(b.rows) +
                              " bytes is outside the sane limit (" +
                              std::to_string(kMaxBitmapBytes >> 20) + " MiB)");
    b.mode = static_cast<int>(mode);
    const std::size_t size = static_cast<std::size_t>(b.widthBytes) * static_cast<std::size_t>(b.rows);
    // p is at most the stream's size here, so the subtraction cannot wrap, as adding size to p
    // might.
    if (stream_.size() - p < size)
      return Fail(start_, "BITMAP data truncated: " + std::to_string(size) + " bytes expected, " +
                              std::to_string(stream_.size() - p) + " present");
    // Taken by length alone, so commas and line ends in the data have no meaning.
    b.data = stream_.substr(p, size);
    p += size;
    // The data is followed by a line end.
    if (stream_.compare(p, 2, "\r\n") == 0)
      p += 2;
    else if (stream_.compare(p, 1, "\n") == 0)
      p += 1;
    else
      return Fail(p, p == stream_.size() ? "the stream ends right after BITMAP data"
                                         : "BITMAP data is not followed by a line end");
    // Reached only when the whole command is valid; a refused BITMAP is not added to the label.
    pos_ = p;
    bitmaps_.push_back(b);
    pending_ = true;
  }

  // A view of the caller's bytes, which must outlive the parse.
  std::string_view stream_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;       // where the current command begins
  PrinterSetup setup_;
  std::vector<BitmapCommand> bitmaps_;
  std::vector<std::string> unknown_;
  bool pending_ = false;        // commands since the last PRINT
  ParsedStream result_;
};

}  // namespace

ParsedStream ParseLabelStream(std::string_view stream)
{
  return Parser(stream).Run();
}
