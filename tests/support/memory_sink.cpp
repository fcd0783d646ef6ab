#include "tests/support/memory_sink.h"

namespace {

// Appends data unless it would pass the sink's capacity.
bool Append(void* context, const void* data, std::size_t length)
{
  MemorySink& sink = *static_cast<MemorySink*>(context);
  ++sink.writes;
  if (sink.capacity != std::string::npos && sink.bytes.size() + length > sink.capacity)
    return false;
  sink.bytes.append(static_cast<const char*>(data), length);
  return true;
}

}  // namespace

LabelSink SinkFor(MemorySink& sink)
{
  return LabelSink{Append, &sink};
}
