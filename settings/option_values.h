// How the text of an option or a PPD default becomes a setting's number,
// shared by the PPD and the job option stages.
#pragma once

#include <cstdint>

// Reads text as atoi does (white space, sign, digits; no digits gives 0).
int ParseInteger(const char* text);

// Keeps the low 16 bits of value as a signed number (65535 becomes -1).
int16_t ToInt16(int value);

// A speed setting: the integer divided by 10, truncated, then cut to 16 bits.
int16_t ParseSpeed(const char* text);
