// The server's decode memory: shares granted while they fit, a job that
// finds too little free waits for others to give theirs back (or for its
// own cancelling), and a share larger than the whole is refused at once.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/decode_memory.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether the flag behind context is set.
bool FlagSet(void* context)
{
  return static_cast<std::atomic<bool>*>(context)->load();
}

TEST(DecodeMemory, SecondShareWaitsUntilTheFirstIsGivenBack)
{
  ASSERT_EQ(DecodeMemoryInUse(), 0u);
  std::atomic<bool> granted{false};
  std::thread second;
  {
    DecodeMemoryShare first;
    ASSERT_EQ(TakeDecodeMemory(kDecodeMemory - 4 * kMiB, nullptr, nullptr, first), DecodeMemoryAnswer::kGranted);
    EXPECT_EQ(DecodeMemoryInUse(), kDecodeMemory - 4 * kMiB);
    second = std::thread([&granted] {
      DecodeMemoryShare share;
      if (TakeDecodeMemory(8 * kMiB, nullptr, nullptr, share) == DecodeMemoryAnswer::kGranted)
        granted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(granted) << "a share was granted beyond the whole";
  }  // the first share is given back here
  second.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(DecodeMemoryInUse(), 0u);
}

TEST(DecodeMemory, WaitEndsWhenTheJobIsCanceled)
{
  DecodeMemoryShare first;
  ASSERT_EQ(TakeDecodeMemory(kDecodeMemory, nullptr, nullptr, first), DecodeMemoryAnswer::kGranted);
  std::atomic<bool> canceled{false};
  std::thread cancel([&canceled] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    canceled = true;
  });
  DecodeMemoryShare share;
  EXPECT_EQ(TakeDecodeMemory(1, FlagSet, &canceled, share), DecodeMemoryAnswer::kCanceled);
  EXPECT_EQ(share.bytes, 0u);
  cancel.join();
  EXPECT_EQ(DecodeMemoryInUse(), kDecodeMemory);
}

TEST(DecodeMemory, ShareLargerThanTheWholeIsRefusedAtOnce)
{
  DecodeMemoryShare share;
  EXPECT_EQ(TakeDecodeMemory(kDecodeMemory + 1, nullptr, nullptr, share), DecodeMemoryAnswer::kTooLarge);
  EXPECT_EQ(share.bytes, 0u);
  EXPECT_EQ(DecodeMemoryInUse(), 0u);
}

}  // namespace
