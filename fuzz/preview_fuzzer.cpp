// Fuzz target: the preview's stream parser on arbitrary bytes, and the
// drawing of the first labels it finds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/preview/label_stream.h"
#include "tools/preview/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const ParsedStream parsed =
      ParseLabelStream(std::string_view(reinterpret_cast<const char*>(data), size));
  // Drawing costs the label's area for every PRINT; a few labels cover it.
  size_t drawn = 0;
  for (const PrintedLabel& label : parsed.labels) {
    if (++drawn > 4)
      break;
    LabelImage image;
    RenderLabel(label, 203, image);
  }
  return 0;
}
