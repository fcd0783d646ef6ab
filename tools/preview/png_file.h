// PNG files of label pictures, through libpng.
#pragma once

#include <string>

#include "tools/preview/render.h"

// Writes image as an 8-bit gray PNG with its resolution; false on failure
// (the reason in error).
bool WritePng(const std::string& path, const LabelImage& image, int dpi, std::string& error);
