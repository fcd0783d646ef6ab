// The application's string pool, in place of libcups' own: this test
// program exports the pool's routines as the application does, so that
// libcups' IPP code in this process keeps its strings there too.

#include "app/string_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>

namespace {

std::size_t PoolCount()
{
  return _cupsStrStatistics(nullptr, nullptr);
}

TEST(AppStringPool, DebiansLibcupsKeepsItsStringsInThisPool)
{
  // libcups 2.4 calls its pool through its symbol table: the pool here is
  // the process's, and an IPP message's strings are counted in it.
  ASSERT_TRUE(StringPoolIsOurs());
  const std::size_t before = PoolCount();
  ipp_t* message = ippNew();
  ippAddString(message, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "pool-test-job-7f3a");
  EXPECT_EQ(PoolCount(), before + 2);  // the attribute's name and its value
  // Equal texts share the one copy the message holds.
  char* same = _cupsStrAlloc(std::string("pool-test-job-7f3a").c_str());
  EXPECT_EQ(same, ippGetString(ippFindAttribute(message, "job-name", IPP_TAG_NAME), 0, nullptr));
  ipp_t* copy = ippNew();
  ippCopyAttributes(copy, message, 0, nullptr, nullptr);
  ippDelete(message);
  EXPECT_STREQ(ippGetString(ippFindAttribute(copy, "job-name", IPP_TAG_NAME), 0, nullptr),
               "pool-test-job-7f3a");
  ippDelete(copy);
  EXPECT_STREQ(same, "pool-test-job-7f3a");  // still held here
  _cupsStrFree(same);
  EXPECT_EQ(PoolCount(), before);
}

TEST(AppStringPool, AStringLastsUntilItsLastHolderFreesIt)
{
  const std::size_t before = PoolCount();
  std::string text = "pool-test-counted";
  char* first = _cupsStrAlloc(text.c_str());
  char* second = _cupsStrAlloc(text.c_str());
  char* retained = _cupsStrRetain(first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(retained, first);
  EXPECT_NE(first, text.c_str());
  EXPECT_EQ(PoolCount(), before + 1);
  std::size_t allocated = 0, total = 0;
  _cupsStrStatistics(&allocated, &total);
  EXPECT_GE(allocated, text.size() + 1);
  EXPECT_GE(total, 3 * (text.size() + 1));

  // A string the pool does not hold, even with an equal text, frees and
  // retains nothing.
  _cupsStrFree(text.c_str());
  _cupsStrRetain(text.c_str());
  _cupsStrFree(nullptr);
  EXPECT_EQ(_cupsStrAlloc(nullptr), nullptr);
  EXPECT_EQ(PoolCount(), before + 1);

  for (int holder = 0; holder < 3; ++holder) {
    EXPECT_STREQ(first, "pool-test-counted") << holder;
    EXPECT_EQ(PoolCount(), before + 1);
    _cupsStrFree(first);
  }
  EXPECT_EQ(PoolCount(), before);
  // Freed for good: the same text comes back as one new counted copy.
  char* again = _cupsStrAlloc(text.c_str());
  EXPECT_EQ(PoolCount(), before + 1);
  _cupsStrFree(again);
  EXPECT_EQ(PoolCount(), before);
}

TEST(AppStringPool, ManyDistinctStringsStayFoundAsTheTableGrows)
{
  const std::size_t before = PoolCount();
  constexpr int kCount = 50000;
  std::vector<char*> held;
  held.reserve(kCount);
  for (int i = 0; i < kCount; ++i)
    held.push_back(_cupsStrAlloc(("grow-" + std::to_string(i)).c_str()));
  EXPECT_EQ(PoolCount(), before + kCount);
  for (int i = 0; i < kCount; i += 997) {
    const std::string text = "grow-" + std::to_string(i);
    char* found = _cupsStrAlloc(text.c_str());
    EXPECT_EQ(found, held[static_cast<std::size_t>(i)]) << text;
    EXPECT_STREQ(found, text.c_str());
    _cupsStrFree(found);
  }
  for (char* s : held)
    _cupsStrFree(s);
  EXPECT_EQ(PoolCount(), before);
}

TEST(AppStringPool, ThreadsAddingAndDroppingTheSameTextsKeepEveryCopyWhole)
{
  // Many threads take and drop references to a small set of texts, so that
  // texts are freed and made again while others hold or look for them; and
  // each builds and copies IPP messages meanwhile. Every string a thread
  // holds must keep its text, and the pool must end as it began.
  const std::size_t before = PoolCount();
  constexpr int kThreads = 16;
  constexpr int kRounds = 4000;
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i)
    texts.push_back("shared-" + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x'));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::pair<char*, const std::string*>> mine;
      unsigned seed = static_cast<unsigned>(t) * 2654435761u + 1;
      for (int round = 0; round < kRounds; ++round) {
        seed = seed * 1103515245u + 12345u;
        const std::string& text = texts[(seed >> 8) % texts.size()];
        if (mine.size() < 8 || (seed & 1) != 0) {
          char* s = _cupsStrAlloc(text.c_str());
          if (s == nullptr || text != s)
            ++wrong;
          mine.emplace_back(s, &text);
        } else {
          const std::size_t at = (seed >> 4) % mine.size();
          if (*mine[at].second != mine[at].first)
            ++wrong;
          _cupsStrFree(mine[at].first);
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (round % 50 == 0) {
          ipp_t* message = ippNew();
          ippAddString(message, IPP_TAG_JOB, IPP_TAG_TEXT, "job-state-message", nullptr, text.c_str());
          ipp_t* copy = ippNew();
          ippCopyAttributes(copy, message, 0, nullptr, nullptr);
          ippDelete(message);
          if (text != ippGetString(ippFindAttribute(copy, "job-state-message", IPP_TAG_TEXT), 0, nullptr))
            ++wrong;
          ippDelete(copy);
        }
      }
      for (auto& [s, text] : mine) {
        if (*text != s)
          ++wrong;
        _cupsStrFree(s);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(PoolCount(), before);
}

}  // namespace
