// Reading an option's or a PPD default's text as a number: as atoi does,
// then cut to the 16 bits the printer's commands take.

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "settings/option_values.h"

namespace {

struct IntegerCase {
  const char* text;
  int parsed;
  int16_t stored;
};

TEST(ParseInteger, ReadsTextAsAtoiAndWrapsTo16Bits)
{
  const IntegerCase cases[] = {
      {"12", 12, 12},          {"  -20", -20, -20},   {"+7", 7, 7},
      {"12abc", 12, 12},       {"high", 0, 0},         {"", 0, 0},
      {"\t\n 3", 3, 3},        {"- 3", 0, 0},          {"0x1F", 0, 0},
      {"32767", 32767, 32767}, {"32768", 32768, -32768}, {"65535", 65535, -1},
      {"65536", 65536, 0},     {"-32769", -32769, 32767},
      // Past 32 bits the C library keeps the low 32 bits of its long result.
      {"4294967297", 1, 1},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.parsed) << '"' << c.text << '"';
    EXPECT_EQ(ToInt16(ParseInteger(c.text)), c.stored) << '"' << c.text << '"';
  }
}

TEST(ParseSpeed, DividesByTenTowardZeroThenWraps)
{
  const std::pair<const char*, int16_t> cases[] = {
      {"40", 4}, {"45", 4}, {"9", 0}, {"-15", -1}, {"fast", 0}, {"60x", 6},
      {"655350", -1},  // the quotient 65535 is cut to 16 bits, not the text's number
      {"655360", 0},
  };
  for (const auto& [text, speed] : cases)
    EXPECT_EQ(ParseSpeed(text), speed) << '"' << text << '"';
}

}  // namespace
