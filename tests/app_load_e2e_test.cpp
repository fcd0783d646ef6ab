// Many clients at once: 4 threads, each with its own IPP connection, send
// 25 jobs each to one printer, as PNG pictures, as PWG rasters, or half and
// half (a raster is printed as it arrives, a PNG spooled first). The
// printer takes every job (never answering server-error-busy) and prints
// them one after another, each client's in the order it sent them. Every
// job must complete, and the device must hold exactly the job's blocks,
// byte for byte the block the filter writes for the job's picture: once per
// copy for a PNG (PAPPL repeats the page of an image for each copy), one
// block with PRINT 1,copies for a raster. No job's bytes in another's.
//
// PAPPL 1.3.1 left alone starts a job on two threads, or two jobs at once,
// under such load, and can deadlock answering busy: the application holds
// its scheduler to one job at a time (app/job_start_guard.cpp).

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/app_gray_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace {

constexpr int kClients = 4;
constexpr int kJobsEach = 25;

// A 2 x 1 in label at 203 dpi whose picture tells job number id apart: a
// black bar 4 dots wide at 4 * id, and a black line across at row id.
GrayPicture JobPicture(int id)
{
  GrayPicture picture = BandsPicture(406, 203, {255});
  for (unsigned y = 0; y < picture.height; ++y)
    for (unsigned x = 0; x < picture.width; ++x)
      if ((x / 4 == static_cast<unsigned>(id)) || y == static_cast<unsigned>(id))
        picture.pixels[static_cast<size_t>(y) * picture.width + x] = 0;
  return picture;
}

// Copies of job number id: 1 to 3.
int CopiesOf(int id)
{
  return 1 + id % 3;
}

// Adds the 2 x 1 in label, scaling that fills it (a picture has its shape:
// one pixel a dot) and the job's copies.
void AddLabelAndCopies(ipp_t* request, const void* context)
{
  const int id = *static_cast<const int*>(context);
  ipp_t* col = ippNew();
  AddMediaSize(col, 5080, 2540);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr,
               "oe_2x1-label_2x1in");
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fill");
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", CopiesOf(id));
}


// The documents of one run: PNG pictures, PWG rasters, or both by turns.
enum class Documents { kPng, kPwgRaster, kMixed };

const char* NameOf(Documents documents)
{
  switch (documents) {
    case Documents::kPng:
      return "Png";
    case Documents::kPwgRaster:
      return "PwgRaster";
    case Documents::kMixed:
      break;
  }
  return "Mixed";
}

void PrintTo(Documents documents, std::ostream* out)
{
  *out << NameOf(documents);
}

bool IsRasterJob(Documents documents, int id)
{
  return documents == Documents::kPwgRaster || (documents == Documents::kMixed && id % 2 == 1);
}

// Sends job number id with Print-Job on the client's connection; returns
// its job id, or 0 with why in error. The printer queues every job: it
// never answers server-error-busy.
int SendJob(http_t* http, const AppServer& server, const std::string& document, const char* format, int id,
            std::string& error)
{
  int jobId = 0;
  if (!SendPrintJob(http, server, "kq", document, format, "job" + std::to_string(id), AddLabelAndCopies, &id,
                    jobId)) {
    error = std::string("Print-Job failed: ") + cupsLastErrorString();
    return 0;
  }
  return jobId;
}

class AppLoad : public ::testing::TestWithParam<Documents> {};

TEST_P(AppLoad, FourClientsOfTwentyFiveJobsGetEachTheirOwnWholeBlocksInOrder)
{
  const Documents kind = GetParam();
  const std::string dir = MakeTempDir();
  AppServer server;
  std::string error;
  ASSERT_TRUE(StartAppServer(server, dir, error)) << error;
  ASSERT_TRUE(AddFilePrinter(server, "kq", "kq212_203dpi", dir + "/out", error)) << error;

  // Each job's document and the blocks the filter writes for its picture.
  const int jobs = kClients * kJobsEach;
  std::vector<std::string> documents(jobs), expected(jobs);
  std::vector<const char*> formats(jobs);
  for (int id = 0; id < jobs; ++id) {
    const GrayPicture picture = JobPicture(id);
    const std::string pwg = dir + "/job" + std::to_string(id) + ".pwg";
    ASSERT_TRUE(WriteGrayPwg(pwg, picture, 203));
    const bool raster = IsRasterJob(kind, id);
    documents[id] = pwg;
    formats[id] = raster ? "image/pwg-raster" : "image/png";
    if (!raster) {
      documents[id] = dir + "/job" + std::to_string(id) + ".png";
      ASSERT_TRUE(WriteGrayPng(documents[id], picture));
    }
    const ProcessResult result =
        RunProcess(FilterRun(KQ212_FILTER_TESTLOG, dir, "PageSize=w144h72 MediaTracking=1", "", pwg));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_EQ(ParseLabelStream(result.out).labels.size(), 1u);
    if (raster) {
      const std::string once = "PRINT 1,1\r\n";
      ASSERT_EQ(result.out.rfind(once), result.out.size() - once.size());
      expected[id] = result.out.substr(0, result.out.size() - once.size()) + "PRINT 1," +
                     std::to_string(CopiesOf(id)) + "\r\n";
    } else {
      for (int copy = 0; copy < CopiesOf(id); ++copy)
        expected[id] += result.out;
    }
  }

  std::vector<JobOutcome> outcomes(jobs);
  std::vector<int> jobIds(jobs, 0);
  std::vector<std::string> sendErrors(jobs);
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      while (!go)
        std::this_thread::yield();
      const Http http = ConnectToServer(server);
      for (int j = 0; j < kJobsEach && http; ++j) {
        const int id = c * kJobsEach + j;
        jobIds[id] = SendJob(http.get(), server, documents[id], formats[id], id, sendErrors[id]);
      }
    });
  }
  go = true;
  for (std::thread& client : clients)
    client.join();

  for (int id = 0; id < jobs; ++id) {
    SCOPED_TRACE("job " + std::to_string(id));
    ASSERT_NE(jobIds[id], 0) << sendErrors[id];
    outcomes[id] = WaitForJob(server, "kq", jobIds[id]);
    EXPECT_EQ(outcomes[id].error, "");
    EXPECT_EQ(outcomes[id].state, IPP_JSTATE_COMPLETED) << outcomes[id].message;
    const std::string printed = DeviceOutput(dir + "/out", "job" + std::to_string(id));
    const auto differ = std::mismatch(printed.begin(), printed.end(), expected[id].begin(),
                                      expected[id].end());
    EXPECT_TRUE(printed == expected[id])
        << "the device got " << printed.size() << " bytes, the job's block is "
        << expected[id].size() << "; they differ from byte " << (differ.first - printed.begin())
        << ": printed ..." << printed.substr(std::max<size_t>(differ.first - printed.begin(), 8) - 8, 24)
        << ", expected ..." << expected[id].substr(std::max<size_t>(differ.first - printed.begin(), 8) - 8, 24);
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, static_cast<size_t>(jobs)) << "the device holds other output";

  // Each client's jobs printed in the order it sent them (PAPPL alone
  // prints the newest pending job first): each job's file was written
  // after the file of the client's job before it.
  for (int c = 0; c < kClients; ++c) {
    auto last = std::filesystem::file_time_type::min();
    for (int j = 0; j < kJobsEach; ++j) {
      const int id = c * kJobsEach + j;
      std::error_code error;
      const auto written = std::filesystem::last_write_time(
          dir + "/out/job" + std::to_string(id) + ".prn", error);
      EXPECT_FALSE(error) << "job " << id;
      EXPECT_GE(written, last) << "client " << c << "'s job " << j
                               << " printed before the one it sent before";
      last = written;
    }
  }
  EXPECT_TRUE(StopAppServer(server));
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Documents, AppLoad,
                         ::testing::Values(Documents::kPng, Documents::kPwgRaster, Documents::kMixed),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
