// The PPD compiled from packaging/kq212.drv: cupstestppd passes it, and read
// back with libcups it asks for the raster the filter reads and offers the
// settings it parses.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// The PPD reader is deprecated in libcups 2.4 but is what checks a PPD.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "settings/page_sizes.h"
#include "tests/support/run_process.h"

namespace {

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

class GeneratedPpd : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ppd_.reset(ppdOpenFile(KQ212_PPD));
    ASSERT_TRUE(ppd_) << KQ212_PPD;
  }

  // The choices of an option, in order, and its default.
  std::vector<std::string> Choices(const char* keyword, std::string& defaultChoice)
  {
    ppd_option_t* option = ppdFindOption(ppd_.get(), keyword);
    EXPECT_NE(option, nullptr) << keyword;
    std::vector<std::string> names;
    if (option == nullptr)
      return names;
    defaultChoice = option->defchoice;
    for (int i = 0; i < option->num_choices; ++i)
      names.emplace_back(option->choices[i].choice);
    return names;
  }

  std::string ChoiceText(const char* keyword, const char* choice)
  {
    ppd_choice_t* c = ppdFindChoice(ppdFindOption(ppd_.get(), keyword), choice);
    return c ? c->text : "";
  }

  std::unique_ptr<ppd_file_t, PpdCloser> ppd_;
};

TEST(Cupstestppd, PassesWithoutFailures)
{
  const std::string dir = MakeTempDir();
  ProcessRun run;
  run.program = "/usr/bin/cupstestppd";
  if (access(run.program.c_str(), X_OK) != 0)
    GTEST_SKIP() << "needs cupstestppd (Debian: cups-client)";
  run.argv = {"cupstestppd", "-W", "all", KQ212_PPD};
  run.workDir = dir;
  const ProcessResult r = RunProcess(run);
  RemoveTree(dir);
  EXPECT_NE(r.out.find(": PASS"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

TEST_F(GeneratedPpd, NamesTheFilterAndItsRaster)
{
  ASSERT_EQ(ppd_->num_filters, 1);
  EXPECT_STREQ(ppd_->filters[0], "application/vnd.cups-raster 0 rastertokq212");
  // One gray channel, white 255 (cupsColorSpace 0, not the inverted K of 3).
  std::string def;
  EXPECT_EQ(Choices("ColorModel", def), std::vector<std::string>{"Gray"});
  ppd_choice_t* gray = ppdFindChoice(ppdFindOption(ppd_.get(), "ColorModel"), "Gray");
  ASSERT_NE(gray, nullptr);
  EXPECT_NE(std::strstr(gray->code, "/cupsColorSpace 0/"), nullptr) << gray->code;
  EXPECT_EQ(Choices("Resolution", def), (std::vector<std::string>{"203dpi", "300dpi"}));
  EXPECT_EQ(def, "203dpi");
  for (const char* dpi : {"203dpi", "300dpi"}) {
    ppd_choice_t* c = ppdFindChoice(ppdFindOption(ppd_.get(), "Resolution"), dpi);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(std::strstr(c->code, "/cupsBitsPerColor 8/"), nullptr) << c->code;
  }
}

TEST_F(GeneratedPpd, OffersTheFiltersPageSizesEdgeToEdge)
{
  // libcups lists the custom size after the named ones.
  ASSERT_EQ(ppd_->num_sizes, kPageSizeCount + 1);
  EXPECT_STREQ(ppd_->sizes[kPageSizeCount].name, "Custom");
  for (int i = 0; i < kPageSizeCount; ++i) {
    const ppd_size_t& size = ppd_->sizes[i];
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(g_page_list[i].name, "w%dh%d", &w, &h), 2);
    EXPECT_STREQ(size.name, g_page_list[i].name);
    ppd_choice_t* choice = ppdFindChoice(ppdFindOption(ppd_.get(), "PageSize"), size.name);
    ASSERT_NE(choice, nullptr) << size.name;
    EXPECT_STREQ(choice->text, g_page_list[i].text);
    EXPECT_FLOAT_EQ(size.width, static_cast<float>(w)) << size.name;
    EXPECT_FLOAT_EQ(size.length, static_cast<float>(h)) << size.name;
    EXPECT_FLOAT_EQ(size.left, 0);
    EXPECT_FLOAT_EQ(size.bottom, 0);
    EXPECT_FLOAT_EQ(size.right, size.width);
    EXPECT_FLOAT_EQ(size.top, size.length);
  }
  std::string def;
  Choices("PageSize", def);
  EXPECT_EQ(def, "w288h432");
  // Custom sizes from 10 mm a side to 4.09 in wide and 2 m long.
  EXPECT_TRUE(ppd_->variable_sizes);
  EXPECT_NEAR(ppd_->custom_min[0], 10 * 72 / 25.4, 0.01);
  EXPECT_NEAR(ppd_->custom_min[1], 10 * 72 / 25.4, 0.01);
  EXPECT_NEAR(ppd_->custom_max[0], 4.09 * 72, 0.01);
  EXPECT_NEAR(ppd_->custom_max[1], 2000 * 72 / 25.4, 0.01);
}

TEST_F(GeneratedPpd, OffersTheOptionsTheFilterParses)
{
  struct Expected {
    const char* keyword;
    int first, last, step, defaultValue;
  };
  const Expected options[] = {
      {"Darkness", 1, 15, 1, 7},
      {"PrintSpeed", 20, 60, 10, 40},
      {"MediaTracking", 0, 1, 1, 1},
      {"Horizontal", -80, 80, 8, 0},
      {"Vertical", -80, 80, 8, 0},
  };
  for (const Expected& e : options) {
    std::vector<std::string> expected;
    for (int v = e.first; v <= e.last; v += e.step)
      expected.push_back(std::to_string(v));
    std::string def;
    EXPECT_EQ(Choices(e.keyword, def), expected) << e.keyword;
    EXPECT_EQ(def, std::to_string(e.defaultValue)) << e.keyword;
    // The queue's default is what the filter reads from the PPD.
    ppd_attr_t* attr = ppdFindAttr(ppd_.get(), (std::string("Default") + e.keyword).c_str(), nullptr);
    ASSERT_NE(attr, nullptr) << e.keyword;
    EXPECT_EQ(std::string(attr->value), def);
  }
  // Labels a person reads say the unit.
  EXPECT_EQ(ChoiceText("PrintSpeed", "40"), "4 in/s");
  EXPECT_EQ(ChoiceText("Horizontal", "16"), "+16 dots");
  EXPECT_EQ(ChoiceText("Vertical", "-8"), "-8 dots");
}

}  // namespace

#pragma GCC diagnostic pop
