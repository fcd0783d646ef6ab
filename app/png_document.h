// PNG documents read for the printer application: checked and decoded to
// 8-bit gray before any of them reaches PAPPL's image scaling, so that a
// file that is not a PNG ends its job with a message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A decoded PNG: gray pixels (0 black), rows of width bytes, its resolution.
struct PngDocument {
  unsigned width = 0, height = 0;
  int ppi = 0;  // from its pHYs chunk; 0 when it gives none
  std::vector<unsigned char> gray;
};

// Decodes the PNG file at path to gray, composed on white. False, with why
// (a sentence for the job's message), for a file that is not a readable
// PNG or whose pixels number over maxPixels.
bool ReadPngDocument(const std::string& path, std::size_t maxPixels, PngDocument& document,
                     std::string& why);
