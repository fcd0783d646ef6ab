#include "settings/option_values.h"

#include <cstdlib>

int ParseInteger(const char* text)
{
  // atoi is (int)strtol: out-of-range numbers keep the low 32 bits of the
  // clamped long, exactly as the C library has always done.
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

int16_t ToInt16(int value)
{
  return static_cast<int16_t>(value);
}

int16_t ParseSpeed(const char* text)
{
  return ToInt16(ParseInteger(text) / 10);
}
