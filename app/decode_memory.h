// The server's memory for decoding pictures, shared by every job: a job
// holds its share while it decodes and draws its picture, and a job that
// finds too little free waits until others are done. However many jobs
// run at once, their pictures' decoding holds at most kDecodeMemory bytes.
#pragma once

#include <cstddef>

// The memory all jobs' picture decoding may hold at once, and so also the
// most that one job may hold.
inline constexpr std::size_t kDecodeMemory = std::size_t{48} << 20;

// A share of the decode memory, given back when it goes.
struct DecodeMemoryShare {
  std::size_t bytes = 0;
  DecodeMemoryShare() = default;
  DecodeMemoryShare(const DecodeMemoryShare&) = delete;
  DecodeMemoryShare& operator=(const DecodeMemoryShare&) = delete;
  ~DecodeMemoryShare();
};

// What asking for a share came to.
enum class DecodeMemoryAnswer {
  kGranted,
  kTooLarge,  // more than kDecodeMemory: it would never be granted
  kCanceled,  // canceled() said so while the share was awaited
};

// Takes bytes of the decode memory into share, waiting while other jobs
// hold too much of it and asking canceled(context) every tenth of a second.
DecodeMemoryAnswer TakeDecodeMemory(std::size_t bytes, bool (*canceled)(void* context), void* context,
                                    DecodeMemoryShare& share);

// The bytes all jobs hold now.
std::size_t DecodeMemoryInUse();
