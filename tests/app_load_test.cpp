// Many clients at once: 4 threads, each with its own IPP connection, send
// 25 PNG jobs each to one printer; PAPPL queues them and prints them one
// after another. Every job must complete, and the device must hold exactly
// the job's blocks, byte for byte the block the filter writes for the
// job's picture, once per copy (PAPPL repeats the page of an image for
// each copy): no job's bytes in another's.
//
// The documents are PNG, not PWG raster: PAPPL 1.3.1 streams a PWG raster
// sent with Print-Job straight to the driver, answers server-error-busy to
// a second one meanwhile, and with several clients sending rasters at once
// its server was seen to deadlock.
//
// Disabled: with several clients submitting at once, PAPPL 1.3.1 starts
// one job on two threads; the first to finish closes the printer's device
// while the second still writes to it, and the server dies in
// papplDeviceWrite. Run with --gtest_also_run_disabled_tests to see it.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app_gray_raster.h"
#include "tests/app_server.h"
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

// Adds the 2 x 1 in label, scaling that fills it (the picture has its
// shape: one pixel a dot) and the job's copies.
void AddLabelAndCopies(ipp_t* request, const void* context)
{
  const int id = *static_cast<const int*>(context);
  ipp_t* col = ippNew();
  ipp_t* size = ippNew();
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 5080);
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 2540);
  ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
  ippDelete(size);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr,
               "oe_2x1-label_2x1in");
  ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
  ippDelete(col);
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fill");
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", CopiesOf(id));
}

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// Sends job number id with Print-Job on the client's connection; returns
// its job id, or 0 with why in error.
int SendJob(http_t* http, const AppServer& server, const std::string& document, int id,
            std::string& error)
{
  const std::string uri = PrinterUri(server, "kq");
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "load");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
               ("job" + std::to_string(id)).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "image/png");
  AddLabelAndCopies(request, &id);
  std::unique_ptr<ipp_t, IppDeleter> response(
      cupsDoFileRequest(http, request, "/ipp/print/kq", document.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
    error = std::string("Print-Job failed: ") + cupsLastErrorString();
    return 0;
  }
  ipp_attribute_t* job = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  return job ? ippGetInteger(job, 0) : 0;
}

TEST(AppLoad, DISABLED_FourClientsOfTwentyFiveJobsGetEachTheirOwnWholeBlock)
{
  const std::string dir = MakeTempDir();
  AppServer server;
  std::string error;
  ASSERT_TRUE(StartAppServer(server, dir, error)) << error;
  ASSERT_TRUE(AddFilePrinter(server, "kq", "kq212_203dpi", dir + "/out", error)) << error;

  // Each job's PNG and the blocks the filter writes for the same picture.
  const int jobs = kClients * kJobsEach;
  std::vector<std::string> documents(jobs), expected(jobs);
  for (int id = 0; id < jobs; ++id) {
    const GrayPicture picture = JobPicture(id);
    documents[id] = dir + "/job" + std::to_string(id) + ".png";
    ASSERT_TRUE(WriteGrayPng(documents[id], picture));
    const std::string raster = dir + "/job" + std::to_string(id) + ".pwg";
    ASSERT_TRUE(WriteGrayPwg(raster, picture, 203));
    const ProcessResult result =
        RunProcess(FilterRun(KQ212_FILTER_TESTLOG, dir, "PageSize=w144h72 MediaTracking=1", "", raster));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_EQ(ParseLabelStream(result.out).labels.size(), 1u);
    for (int copy = 0; copy < CopiesOf(id); ++copy)
      expected[id] += result.out;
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
      std::unique_ptr<http_t, HttpCloser> http(httpConnect2(
          "127.0.0.1", server.port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr));
      for (int j = 0; j < kJobsEach && http; ++j) {
        const int id = c * kJobsEach + j;
        jobIds[id] = SendJob(http.get(), server, documents[id], id, sendErrors[id]);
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
  EXPECT_TRUE(StopAppServer(server));
  RemoveTree(dir);
}

}  // namespace
