// A raster stream is read no further than its end.
//
// PAPPL 1.3.1 prints a PWG or Apple raster sent with Print-Job as it
// arrives, reading it from the client's connection through libcups' raster
// reader. When the document ends inside a page, the reader still asks for
// the lines it lacks: the connection's chunked body is over, and libcups'
// httpRead2 then waits for another chunk that the client, waiting for its
// answer, never sends. After 60 s the connection times out and is closed
// without an IPP answer, so the client cannot tell a cut document from a
// network fault (CUPS sends the whole job again).
//
// libpappl opens those streams with cupsRasterOpenIO, called through its
// symbol table; the definitions below, exported by the executable, wrap
// the read callback so that once it has reported the end (0) or an error,
// every later read reports the same without touching the connection. The
// page then ends short, the driver refuses it with its message, and PAPPL
// answers the request. cupsRasterClose lets the wrapper go.

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <new>

#include <cups/raster.h>

namespace {

using OpenIO = cups_raster_t* (*)(cups_raster_iocb_t, void*, cups_mode_t);
using Close = void (*)(cups_raster_t*);

// One stream being read: its own callback and context, and whether it ended.
struct EndedStream {
  cups_raster_iocb_t read = nullptr;
  void* context = nullptr;
  bool ended = false;
};

// The wrapped streams by raster. Never destroyed: a client's thread may
// close its raster while the process exits.
struct Streams {
  std::mutex mutex;
  std::map<cups_raster_t*, EndedStream*> open;
};
Streams& streams = *new Streams;

// Reads through the stream's own callback until it reports the end or an
// error once; from then on reports the end.
ssize_t ReadUntilEnd(void* context, unsigned char* buffer, size_t length)
{
  auto* stream = static_cast<EndedStream*>(context);
  if (stream->ended)
    return 0;
  const ssize_t got = stream->read(stream->context, buffer, length);
  if (got <= 0)
    stream->ended = true;
  return got;
}

}  // namespace

// Opens a raster stream; one to read gets a callback that stops at the end.
extern "C" __attribute__((visibility("default"))) cups_raster_t* cupsRasterOpenIO(
    cups_raster_iocb_t iocb, void* ctx, cups_mode_t mode)
{
  static const OpenIO real = reinterpret_cast<OpenIO>(dlsym(RTLD_NEXT, "cupsRasterOpenIO"));
  if (real == nullptr)
    return nullptr;
  if (mode != CUPS_RASTER_READ || iocb == nullptr)
    return real(iocb, ctx, mode);
  auto* stream = new (std::nothrow) EndedStream{iocb, ctx, false};
  if (stream == nullptr)
    return nullptr;
  cups_raster_t* raster = real(ReadUntilEnd, stream, mode);
  if (raster == nullptr) {
    delete stream;
    return nullptr;
  }
  const std::lock_guard<std::mutex> lock(streams.mutex);
  streams.open[raster] = stream;
  return raster;
}

// Closes a raster stream and lets its wrapped callback go.
extern "C" __attribute__((visibility("default"))) void cupsRasterClose(cups_raster_t* raster)
{
  static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "cupsRasterClose"));
  if (real != nullptr)
    real(raster);
  EndedStream* stream = nullptr;
  {
    const std::lock_guard<std::mutex> lock(streams.mutex);
    const auto found = streams.open.find(raster);
    if (found == streams.open.end())
      return;
    stream = found->second;
    streams.open.erase(found);
  }
  delete stream;
}
