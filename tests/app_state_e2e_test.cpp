// What a restart keeps: printers, their devices and every setting a user
// made by IPP (label size, custom size, tracking, offsets, darkness, speed,
// resolution), the next job's command block, private state files, and
// changes refused without authentication when an authentication service is
// set.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state_defaults.h"
#include "bench/app_pwg_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/app_server_fixture.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace {

// Gives libcups no password, so that a request that needs one fails.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*)
{
  return nullptr;
}

// Everything a user sets on one printer, and the block a job then gets.
struct PrinterSettings {
  const char* name;
  const char* driver;
  const char* sizeName;  // media-size-name; nullptr for a custom size
  int width;             // hundredths of millimetres
  int length;
  const char* tracking;
  int leftOffset;  // hundredths of millimetres
  int topOffset;
  int darknessConfigured;
  int speedDefault;  // 2540ths of an inch per second
  int dpi;           // printer-resolution-default
  // The next job's block.
  const char* size;
  const char* gap;
  const char* speed;
  const char* density;
  long bitmapX;
  long bitmapY;
};

const PrinterSettings kPrinters[] = {
    // A custom size is sent as asked for, in whole millimetres.
    {"lab", "kq212_203dpi", nullptr, 5000, 3000, "continuous", 250, 100, 64, 5080, 203,
     "50mm,30mm", "0.000,0.000", "2", "10", 20, 8},
    {"fine", "kq212_300dpi", "oe_3x2-label_3x2in", 7620, 5080, "gap", 100, 200, 92, 15240, 300,
     "76mm,51mm", "0.120,0.000", "6", "14", 12, 24},
};

// The media-col of a printer's settings.
ipp_t* MediaCol(const PrinterSettings& p)
{
  ipp_t* col = ippNew();
  AddMediaSize(col, p.width, p.length);
  if (p.sizeName != nullptr)
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, p.sizeName);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "labels");
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, p.tracking);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-offset", p.leftOffset);
  ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-top-offset", p.topOffset);
  return col;
}

// Sends Set-Printer-Attributes with every setting of p; returns the IPP status.
ipp_status_t SetPrinterSettings(http_t* http, const AppServer& server, const PrinterSettings& p)
{
  const std::string uri = PrinterUri(server, p.name);
  ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ipp_t* col = MediaCol(p);
  ippAddCollection(request, IPP_TAG_PRINTER, "media-col-ready", col);
  ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", col);
  ippDelete(col);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured",
                p.darknessConfigured);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", p.speedDefault);
  ippAddResolution(request, IPP_TAG_PRINTER, "printer-resolution-default", IPP_RES_PER_INCH, p.dpi,
                   p.dpi);
  Ipp response(cupsDoRequest(http, request, ("/ipp/print/" + std::string(p.name)).c_str()));
  return response ? ippGetStatusCode(response.get()) : cupsLastError();
}

// An integer member of a collection, or -1.
int MemberInteger(ipp_t* col, const char* name)
{
  ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_INTEGER);
  return a ? ippGetInteger(a, 0) : -1;
}

// A keyword member of a collection, or "".
std::string MemberKeyword(ipp_t* col, const char* name)
{
  ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_KEYWORD);
  return a ? ippGetString(a, 0, nullptr) : "";
}

// An integer printer attribute, or -1.
int PrinterInteger(ipp_t* attrs, const char* name)
{
  ipp_attribute_t* a = ippFindAttribute(attrs, name, IPP_TAG_INTEGER);
  return a ? ippGetInteger(a, 0) : -1;
}

// The print-speed default as Get-Printer-Attributes reports it: under its
// settable name, print-speed-default, and under printer-speed-default, the
// name PAPPL 1.3.1 gives it; -2 when the two differ.
int SpeedDefault(ipp_t* attrs)
{
  const int settable = PrinterInteger(attrs, "print-speed-default");
  return settable == PrinterInteger(attrs, "printer-speed-default") ? settable : -2;
}

// Checks that the printer's attributes carry every setting of p.
void ExpectSettings(ipp_t* attrs, const PrinterSettings& p)
{
  SCOPED_TRACE(p.name);
  ipp_attribute_t* info = ippFindAttribute(attrs, "printer-name", IPP_TAG_NAME);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(ippGetString(info, 0, nullptr), p.name);
  ipp_attribute_t* def = ippFindAttribute(attrs, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
  ASSERT_NE(def, nullptr);
  ipp_t* col = ippGetCollection(def, 0);
  ipp_attribute_t* sizeAttr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
  ASSERT_NE(sizeAttr, nullptr);
  ipp_t* size = ippGetCollection(sizeAttr, 0);
  EXPECT_EQ(MemberInteger(size, "x-dimension"), p.width);
  EXPECT_EQ(MemberInteger(size, "y-dimension"), p.length);
  if (p.sizeName != nullptr) {
    EXPECT_EQ(MemberKeyword(col, "media-size-name"), p.sizeName);
  }
  EXPECT_EQ(MemberKeyword(col, "media-tracking"), p.tracking);
  EXPECT_EQ(MemberInteger(col, "media-left-offset"), p.leftOffset);
  EXPECT_EQ(MemberInteger(col, "media-top-offset"), p.topOffset);
  EXPECT_EQ(PrinterInteger(attrs, "printer-darkness-configured"), p.darknessConfigured);
  EXPECT_EQ(SpeedDefault(attrs), p.speedDefault);
  ipp_attribute_t* res = ippFindAttribute(attrs, "printer-resolution-default", IPP_TAG_RESOLUTION);
  ASSERT_NE(res, nullptr);
  ipp_res_t units{};
  int y = 0;
  EXPECT_EQ(ippGetResolution(res, 0, &y, &units), p.dpi);
  EXPECT_EQ(y, p.dpi);
}

// Prints a raster of p's label size with no job attributes and checks that
// the block carries p's settings.
void ExpectNextJobBlock(const AppServer& server, const PrinterSettings& p, const std::string& dir,
                        const std::string& jobName)
{
  SCOPED_TRACE(std::string(p.name) + " " + jobName);
  PwgPageKind page;
  page.width = p.width;
  page.length = p.length;
  page.dpi = p.dpi;
  const std::string raster = dir + "/" + p.name + ".pwg";
  ASSERT_TRUE(WritePwgRaster(raster, page, 1));
  const JobOutcome job =
      PrintDocument(server, p.name, raster, "image/pwg-raster", jobName, nullptr, nullptr);
  ASSERT_EQ(job.error, "") << ServerLogTail(server);
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
  const std::string printed = DeviceOutput(dir + "/" + p.name, jobName);
  const ParsedStream stream = ParseLabelStream(printed);
  ASSERT_FALSE(stream.error.has_value()) << stream.error->message;
  ASSERT_EQ(stream.labels.size(), 1u);
  const PrintedLabel& label = stream.labels[0];
  EXPECT_EQ(label.setup.sizeText, p.size);
  EXPECT_EQ(label.setup.gap, p.gap);
  EXPECT_EQ(label.setup.speed, p.speed);
  EXPECT_EQ(label.setup.density, p.density);
  ASSERT_EQ(label.bitmaps.size(), 1u);
  EXPECT_EQ(label.bitmaps[0].x, p.bitmapX);
  EXPECT_EQ(label.bitmaps[0].y, p.bitmapY);
}

// The permission bits of path that group or others have; -1 when it is missing.
int SharedBits(const std::string& path)
{
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return -1;
  return static_cast<int>(info.st_mode & 077);
}

// The permission bits of path; -1 when it is missing.
int PermissionBits(const std::string& path)
{
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// Starts server, listening beyond loopback, and gets its home page over a
// TLS session from 127.0.0.1, which makes the server's key if it has none.
// Call with ASSERT_NO_FATAL_FAILURE.
void StartAndGetHomePageOverTls(AppServer& server, const std::string& dir)
{
  server.options = {"listen-hostname=*"};
  std::string error;
  ASSERT_TRUE(StartAppServer(server, dir, error)) << error;
  Http tls(httpConnect2("127.0.0.1", server.port, nullptr, AF_INET, HTTP_ENCRYPTION_ALWAYS, 1,
                        10000, nullptr));
  ASSERT_TRUE(tls) << "no TLS session: " << cupsLastErrorString();
  EXPECT_TRUE(httpIsEncrypted(tls.get()));
  httpClearFields(tls.get());
  ASSERT_EQ(httpGet(tls.get(), "/"), 0);
  http_status_t status = HTTP_STATUS_CONTINUE;
  while ((status = httpUpdate(tls.get())) == HTTP_STATUS_CONTINUE) {
  }
  EXPECT_EQ(status, HTTP_STATUS_OK);
  httpFlush(tls.get());
}

class AppState : public AppServerFolderTest {};

TEST_F(AppState, EverySettingAndTheNextJobSurviveARestart)
{
  std::string error;
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  for (const PrinterSettings& p : kPrinters)
    ASSERT_TRUE(AddFilePrinter(server_, p.name, p.driver, dir_ + "/" + p.name, error)) << error;
  {
    Http http = ConnectToServer(server_);
    ASSERT_TRUE(http);
    for (const PrinterSettings& p : kPrinters) {
      EXPECT_EQ(SetPrinterSettings(http.get(), server_, p), IPP_STATUS_OK)
          << p.name << ": " << cupsLastErrorString();
      Ipp attrs = GetPrinterAttributes(http.get(), server_, p.name);
      ASSERT_TRUE(attrs);
      ExpectSettings(attrs.get(), p);
    }
  }
  for (const PrinterSettings& p : kPrinters)
    ExpectNextJobBlock(server_, p, dir_, "before");
  ASSERT_TRUE(StopAppServer(server_)) << "the server did not stop on SIGTERM";

  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  Http http = ConnectToServer(server_);
  ASSERT_TRUE(http);
  for (const PrinterSettings& p : kPrinters) {
    Ipp attrs = GetPrinterAttributes(http.get(), server_, p.name);
    ASSERT_TRUE(attrs) << p.name << " is gone after the restart: " << ServerLogTail(server_);
    ExpectSettings(attrs.get(), p);
    ExpectNextJobBlock(server_, p, dir_, "after");
  }
}

// A state file saved by version 1.0.0 loads: its printers keep their
// settings, and the media names it saved read as today's names for the
// same sizes (libcups' own), in the default and the ready media alike.
TEST_F(AppState, AStateSavedByVersion100LoadsWithTodaysMediaNames)
{
  ASSERT_TRUE(WriteStateFile(dir_, SavedStateOf100(dir_)));
  std::string error;
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  struct Saved {
    PrinterSettings settings;
    const char* formerName;
  };
  const Saved printers[] = {
      {{"kq", "kq212_203dpi", "om_small-photo_100x150mm", 10000, 15000, "continuous", 0, 0, 43,
        10160, 203, "100mm,150mm", "0.000,0.000", "4", "7", 0, 0},
       "om_100x150mm_100x150mm"},
      {{"kq3", "kq212_300dpi", "na_index-4x6_4x6in", 10160, 15240, "gap", 0, 0, 43, 10160, 300,
        "102mm,152mm", "0.120,0.000", "4", "7", 0, 0},
       "na_4x6_4x6in"},
  };
  Http http = ConnectToServer(server_);
  ASSERT_TRUE(http);
  for (const Saved& saved : printers) {
    const PrinterSettings& p = saved.settings;
    Ipp attrs = GetPrinterAttributes(http.get(), server_, p.name);
    ASSERT_TRUE(attrs) << p.name << " was not loaded: " << ServerLogTail(server_);
    ExpectSettings(attrs.get(), p);
    ipp_attribute_t* ready = ippFindAttribute(attrs.get(), "media-col-ready", IPP_TAG_BEGIN_COLLECTION);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(MemberKeyword(ippGetCollection(ready, 0), "media-size-name"), p.sizeName);
    ipp_attribute_t* supported = ippFindAttribute(attrs.get(), "media-supported", IPP_TAG_ZERO);
    ASSERT_NE(supported, nullptr);
    for (int i = 0; i < ippGetCount(supported); ++i)
      EXPECT_STRNE(ippGetString(supported, i, nullptr), saved.formerName);
    ExpectNextJobBlock(server_, p, dir_, "loaded");
  }
}

// Sets the printer's print-speed-default over http; "" or why it failed.
std::string SetSpeedDefault(http_t* http, const AppServer& server, const std::string& printer,
                            int speed)
{
  ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(server, printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", speed);
  Ipp set(cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str()));
  return set && ippGetStatusCode(set.get()) == IPP_STATUS_OK ? "" : cupsLastErrorString();
}

// One printer's group of a Get-Printers answer.
struct ListedPrinter {
  std::string name;  // "" when not asked for
  int id = -1;
  int speedDefault = -1;
};

// The printers a Get-Printers answer lists, asking for requested.
std::vector<ListedPrinter> GetPrinters(http_t* http, const AppServer& server,
                                       const std::vector<const char*>& requested)
{
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
               ("ipp://127.0.0.1:" + std::to_string(server.port) + "/ipp/system").c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(requested.size()), nullptr, requested.data());
  Ipp answer(cupsDoRequest(http, request, "/ipp/system"));
  std::vector<ListedPrinter> listed;
  if (!answer)
    return listed;
  bool open = false;
  for (ipp_attribute_t* a = ippFirstAttribute(answer.get()); a != nullptr;
       a = ippNextAttribute(answer.get())) {
    if (ippGetName(a) == nullptr || ippGetGroupTag(a) != IPP_TAG_PRINTER) {
      open = false;
      continue;
    }
    if (!open)
      listed.emplace_back();
    open = true;
    const std::string name = ippGetName(a);
    if (name == "printer-name")
      listed.back().name = ippGetString(a, 0, nullptr);
    else if (name == "printer-id")
      listed.back().id = ippGetInteger(a, 0);
    else if (name == "print-speed-default")
      listed.back().speedDefault = ippGetInteger(a, 0);
  }
  return listed;
}

TEST_F(AppState, GetPrintersListsEachPrintersRealIdAndSpeedDefault)
{
  // Both printers are added while the server runs, when PAPPL 1.3.1 would
  // report printer-id 0 for each. The ids are real: Delete-Printer by the
  // id listed for "shelf" removes that printer and no other.
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "shelf", "kq212_203dpi", dir_ + "/shelf", error)) << error;
  Http http = ConnectToServer(server_);
  ASSERT_TRUE(http);
  ASSERT_EQ(SetSpeedDefault(http.get(), server_, "lab", 5080), "");
  ASSERT_EQ(SetSpeedDefault(http.get(), server_, "shelf", 15240), "");

  const std::vector<ListedPrinter> named =
      GetPrinters(http.get(), server_, {"printer-name", "printer-id", "print-speed-default"});
  ASSERT_EQ(named.size(), 2u);
  std::map<std::string, ListedPrinter> byName;
  for (const ListedPrinter& p : named)
    byName[p.name] = p;
  ASSERT_EQ(byName.count("lab"), 1u);
  ASSERT_EQ(byName.count("shelf"), 1u);
  EXPECT_EQ(byName["lab"].speedDefault, 5080);
  EXPECT_EQ(byName["shelf"].speedDefault, 15240);
  EXPECT_GT(byName["lab"].id, 0);
  EXPECT_GT(byName["shelf"].id, 0);
  EXPECT_NE(byName["lab"].id, byName["shelf"].id);

  // Asked for ids alone, the groups come in the same order with the same ids.
  const std::vector<ListedPrinter> bare = GetPrinters(http.get(), server_, {"printer-id"});
  ASSERT_EQ(bare.size(), 2u);
  for (std::size_t i = 0; i < bare.size(); ++i)
    EXPECT_EQ(bare[i].id, named[i].id) << i;

  // Get-Printer-Attributes says the same of each.
  for (const char* name : {"lab", "shelf"}) {
    Ipp attrs = GetPrinterAttributes(http.get(), server_, name, "printer-id");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(PrinterInteger(attrs.get(), "printer-id"), byName[name].id) << name;
  }

  ipp_t* request = ippNewRequest(IPP_OP_DELETE_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
               ("ipp://127.0.0.1:" + std::to_string(server_.port) + "/ipp/system").c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", byName["shelf"].id);
  Ipp deleted(cupsDoRequest(http.get(), request, "/ipp/system"));
  ASSERT_TRUE(deleted && ippGetStatusCode(deleted.get()) == IPP_STATUS_OK) << cupsLastErrorString();
  const std::vector<ListedPrinter> left = GetPrinters(http.get(), server_, {"printer-name"});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "lab");
}

TEST_F(AppState, TheSpeedDefaultIsReportedUnderItsOwnNameRightAfterEachChange)
{
  // The answer is put right as it is sent, from what the printer holds
  // then: each answer that follows the change, on the same connection or
  // on a new one, carries it.
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());
  Http http = ConnectToServer(server_);
  ASSERT_TRUE(http);
  const int speeds[] = {5080, 15240, 7620, 12700, 10160};
  int wrong = 0;
  for (int round = 0; round < 20; ++round) {
    const int speed = speeds[round % std::size(speeds)];
    ASSERT_EQ(SetSpeedDefault(http.get(), server_, "lab", speed), "");
    Http other = ConnectToServer(server_);
    ASSERT_TRUE(other);
    http_t* asker = round % 2 == 0 ? http.get() : other.get();
    Ipp attrs = GetPrinterAttributes(asker, server_, "lab");
    ASSERT_TRUE(attrs);
    if (SpeedDefault(attrs.get()) != speed) {
      ++wrong;
      ADD_FAILURE() << "round " << round << ": print-speed-default "
                    << PrinterInteger(attrs.get(), "print-speed-default")
                    << ", printer-speed-default "
                    << PrinterInteger(attrs.get(), "printer-speed-default") << ", set " << speed;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(AppState, WithoutItsReplacementPapplReportsTheSpeedDefaultUnderAnotherNameAlone)
{
  // PAPPL 1.3.1 left alone (a build without the routines the application
  // replaces): the speed default set as print-speed-default comes back as
  // printer-speed-default only. When this fails, PAPPL reports it itself
  // and the correction of its answers (app/printer_attributes_report.cpp)
  // may go.
  server_.program = KQ212_PRINTER_APP_WITHOUT_WORKAROUNDS;
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());
  Http http = ConnectToServer(server_);
  ASSERT_TRUE(http);
  ASSERT_EQ(SetSpeedDefault(http.get(), server_, "lab", 5080), "");
  Ipp attrs = GetPrinterAttributes(http.get(), server_, "lab");
  ASSERT_TRUE(attrs);
  EXPECT_EQ(PrinterInteger(attrs.get(), "printer-speed-default"), 5080);
  EXPECT_EQ(PrinterInteger(attrs.get(), "print-speed-default"), -1);
}

TEST_F(AppState, StateSpoolAndLogAreTheServersAlone)
{
  // A state directory left readable by everyone, as an older server or an
  // administrator may have left it, is made private when the server starts.
  const std::string state = dir_ + "/state";
  std::filesystem::create_directories(state + "/spool");
  WriteFile(state + "/kq212-printer-app.state", "");
  ASSERT_EQ(chmod(state.c_str(), 0755), 0);
  ASSERT_EQ(chmod((state + "/spool").c_str(), 0777), 0);
  ASSERT_EQ(chmod((state + "/kq212-printer-app.state").c_str(), 0644), 0);

  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());
  ExpectNextJobBlock(server_, {"lab", "kq212_203dpi", "na_4x6_4x6in", 10160, 15240, "gap", 0, 0,
                               43, 0, 203, "102mm,152mm", "0.120,0.000", "4", "7", 0, 0},
                     dir_, "job");
  ASSERT_TRUE(StopAppServer(server_));
  for (const char* name : {"", "/spool", "/kq212-printer-app.state",
                           "/kq212-printer-app.state.defaults", "/kq212-printer-app.log"}) {
    SCOPED_TRACE(state + name);
    EXPECT_EQ(SharedBits(state + name), 0);
  }
}

TEST_F(AppState, ChangesBeyondLoopbackNeedAUserAndPassword)
{
  // Listening on every address, the server asks PAM ("login") who changes
  // a setting from another machine; a request without a user and password
  // is refused, on the web page and by IPP, and nothing changes.
  server_.address = NonLoopbackAddress();
  if (server_.address.empty())
    GTEST_SKIP() << "this machine has no address beyond loopback to connect from";
  server_.options = {"listen-hostname=*"};
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());

  cupsSetPasswordCB2(NoPassword, nullptr);
  Http http = ConnectToServer(server_);
  ASSERT_TRUE(http);
  PrinterSettings changed = kPrinters[0];
  changed.name = "lab";
  // The server answers 401; libcups, given no password, gives up.
  EXPECT_EQ(SetPrinterSettings(http.get(), server_, changed),
            IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED)
      << cupsLastErrorString();
  Ipp attrs = GetPrinterAttributes(http.get(), server_, "lab");
  ASSERT_TRUE(attrs);
  EXPECT_EQ(PrinterInteger(attrs.get(), "printer-darkness-configured"), 43);

  struct PageCase {
    const char* resource;
    const char* method;
    const char* authorization;  // Authorization header, "" for none
  };
  const PageCase pages[] = {
      {"/lab/printing", "GET", ""},
      {"/lab/media", "GET", ""},
      {"/lab/printing", "POST", ""},
      {"/lab/printing", "GET", "Basic cm9vdDpub3QgdGhlIHBhc3N3b3Jk"},  // root:not the password
      {"/lab/printing", "POST", "Basic cm9vdDpub3QgdGhlIHBhc3N3b3Jk"},
  };
  for (const PageCase& page : pages) {
    SCOPED_TRACE(std::string(page.method) + " " + page.resource + " " + page.authorization);
    // Beyond loopback PAPPL takes a password only over TLS.
    Http web = ConnectToServer(server_, HTTP_ENCRYPTION_ALWAYS);
    ASSERT_TRUE(web);
    httpClearFields(web.get());
    httpSetField(web.get(), HTTP_FIELD_HOST,
                 (server_.address + ":" + std::to_string(server_.port)).c_str());
    if (*page.authorization != '\0')
      httpSetField(web.get(), HTTP_FIELD_AUTHORIZATION, page.authorization);
    const std::string body = "print-darkness=100&print-speed=2";
    if (std::strcmp(page.method, "POST") == 0) {
      httpSetField(web.get(), HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
      httpSetLength(web.get(), body.size());
      ASSERT_EQ(httpPost(web.get(), page.resource), 0);
      httpWrite2(web.get(), body.data(), body.size());
    } else {
      ASSERT_EQ(httpGet(web.get(), page.resource), 0);
    }
    http_status_t status = HTTP_STATUS_CONTINUE;
    while ((status = httpUpdate(web.get())) == HTTP_STATUS_CONTINUE) {
    }
    EXPECT_EQ(status, HTTP_STATUS_UNAUTHORIZED);
    EXPECT_NE(std::string(httpGetField(web.get(), HTTP_FIELD_WWW_AUTHENTICATE)).find("Basic"),
              std::string::npos);
    httpFlush(web.get());
  }
  attrs = GetPrinterAttributes(http.get(), server_, "lab");
  ASSERT_TRUE(attrs);
  EXPECT_EQ(PrinterInteger(attrs.get(), "printer-darkness-configured"), 43);
  EXPECT_EQ(SpeedDefault(attrs.get()), 10160);
}

// A password callback that gives one: the PAM service of the next test
// takes any.
const char* SomePassword(const char*, http_t*, const char*, const char*, void*)
{
  return "any password";
}

TEST_F(AppState, ALoginThePamServiceTakesMayChangeSettings)
{
  // A PAM service of the test's own that lets everyone in, so that the
  // test needs no account's password: what is checked is that the server
  // asks the service named by auth-service and acts on its answer.
  if (geteuid() != 0)
    GTEST_SKIP() << "writing a PAM service to /etc/pam.d needs root";
  const std::string service = "kq212-test-" + std::to_string(getpid());
  const std::string serviceFile = "/etc/pam.d/" + service;
  WriteFile(serviceFile, "auth required pam_permit.so\naccount required pam_permit.so\n");
  struct RemoveService {
    std::string path;
    ~RemoveService() { std::remove(path.c_str()); }
  } removeService{serviceFile};

  server_.address = NonLoopbackAddress();
  if (server_.address.empty())
    GTEST_SKIP() << "this machine has no address beyond loopback to connect from";
  server_.options = {"listen-hostname=*", "auth-service=" + service};
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());

  cupsSetPasswordCB2(SomePassword, nullptr);
  cupsSetUser("root");
  Http http = ConnectToServer(server_, HTTP_ENCRYPTION_ALWAYS);
  ASSERT_TRUE(http);
  PrinterSettings changed = kPrinters[0];
  changed.name = "lab";
  EXPECT_EQ(SetPrinterSettings(http.get(), server_, changed), IPP_STATUS_OK) << cupsLastErrorString();
  Ipp attrs = GetPrinterAttributes(http.get(), server_, "lab");
  ASSERT_TRUE(attrs);
  ExpectSettings(attrs.get(), changed);

  // A login that PAM takes is not enough: the user must be an administrator
  // (root or in lpadmin); nobody is neither.
  cupsSetUser("nobody");
  Http other = ConnectToServer(server_, HTTP_ENCRYPTION_ALWAYS);
  ASSERT_TRUE(other);
  PrinterSettings refused = kPrinters[1];
  refused.name = "lab";
  refused.driver = changed.driver;
  EXPECT_EQ(SetPrinterSettings(other.get(), server_, refused), IPP_STATUS_ERROR_FORBIDDEN)
      << cupsLastErrorString();
  attrs = GetPrinterAttributes(other.get(), server_, "lab");
  ASSERT_TRUE(attrs);
  ExpectSettings(attrs.get(), changed);
  cupsSetUser("root");

  // The web page, with the same login (over TLS, as PAPPL asks beyond loopback).
  Http web = ConnectToServer(server_, HTTP_ENCRYPTION_ALWAYS);
  ASSERT_TRUE(web);
  httpClearFields(web.get());
  httpSetField(web.get(), HTTP_FIELD_HOST,
                 (server_.address + ":" + std::to_string(server_.port)).c_str());
  httpSetField(web.get(), HTTP_FIELD_AUTHORIZATION, "Basic cm9vdDphbnkgcGFzc3dvcmQ=");  // root:any password
  ASSERT_EQ(httpGet(web.get(), "/lab/printing"), 0);
  http_status_t status = HTTP_STATUS_CONTINUE;
  while ((status = httpUpdate(web.get())) == HTTP_STATUS_CONTINUE) {
  }
  EXPECT_EQ(status, HTTP_STATUS_OK);
  httpFlush(web.get());
  cupsSetPasswordCB2(nullptr, nullptr);
}

TEST_F(AppState, BeyondLoopbackTlsIsOfferedWithCredentialsInTheStateDirectory)
{
  // Where settings take a password, a client can send it encrypted: the
  // server speaks TLS beside plain HTTP, with a key of its own in its state
  // directory that no one else may read.
  ASSERT_NO_FATAL_FAILURE(StartAndGetHomePageOverTls(server_, dir_));

  const std::string ssl = server_.stateDir + "/ssl";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ssl)) {
    ++files;
    EXPECT_EQ(PermissionBits(entry.path().string()), 0600) << entry.path();
  }
  EXPECT_GE(files, 2u) << "no key and certificate in " << ssl;
  EXPECT_EQ(PermissionBits(ssl), 0700);
}

TEST_F(AppState, WithoutItsReplacementTheTlsKeyGoesToCupssFolderWhateverTheServerRoot)
{
  // PAPPL 1.3.1 left alone: as root, libcups makes the server's key in
  // /etc/cups/ssl, CUPS_SERVERROOT or not, beside every other server's. The
  // server runs in a mount namespace of its own with a tmpfs over
  // /etc/cups/ssl, so that this machine's folder is left alone; its view
  // is read through /proc/PID/root. When this fails, the replacement of
  // cupsSetServerCredentials may go.
  const std::string unshare = FindProgram("unshare");
  if (geteuid() != 0 || unshare.empty() || !std::filesystem::is_directory("/etc/cups/ssl"))
    GTEST_SKIP() << "needs root, unshare and /etc/cups/ssl for a private mount over it";
  std::filesystem::create_directories(dir_ + "/serverroot");
  const std::string wrapper = dir_ + "/in-namespace.sh";
  WriteFile(wrapper, "#!/bin/sh\nCUPS_SERVERROOT='" + dir_ + "/serverroot' exec " + unshare +
                         " -m --propagation private sh -c 'mount -t tmpfs -o mode=0755 none "
                         "/etc/cups/ssl && exec \"$0\" \"$@\"' " +
                         KQ212_PRINTER_APP_WITHOUT_WORKAROUNDS + " \"$@\"\n");
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  server_.program = wrapper;
  ASSERT_NO_FATAL_FAILURE(StartAndGetHomePageOverTls(server_, dir_));
  const std::string cupsFolder = "/proc/" + std::to_string(server_.pid) + "/root/etc/cups/ssl";
  std::size_t inCupsFolder = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cupsFolder)) {
    (void)entry;
    ++inCupsFolder;
  }
  EXPECT_GE(inCupsFolder, 2u) << "no key and certificate in the server's /etc/cups/ssl";
  EXPECT_FALSE(std::filesystem::exists(server_.stateDir + "/ssl") &&
               !std::filesystem::is_empty(server_.stateDir + "/ssl"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/serverroot"));
}

// The defaults file's lines: what is written is read back, and lines that
// are not its own are passed over.
TEST(AppStateDefaults, FileTextRoundTripsAndSkipsWhatItDoesNotKnow)
{
  const std::vector<SavedDefaults> records = {{1, 5080}, {7, 0}, {12, 15240}};
  const std::vector<SavedDefaults> back = ParseSavedDefaults(FormatSavedDefaults(records));
  ASSERT_EQ(back.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(back[i].printerId, records[i].printerId);
    EXPECT_EQ(back[i].speedDefault, records[i].speedDefault);
  }
  const std::vector<SavedDefaults> mixed = ParseSavedDefaults(
      "printer 2 print-speed-default 7620\n"
      "printer 0 print-speed-default 7620\n"      // no printer 0
      "printer 3 print-speed-default -1\n"        // no negative speed
      "printer 4 print-speed-default 7620 more\n"
      "printer x print-speed-default 7620\n"
      "printer 5 print-darkness-default 10\n"
      "\n"
      "printer 6 print-speed-default 10160");   // last line without a newline
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].printerId, 2);
  EXPECT_EQ(mixed[0].speedDefault, 7620);
  EXPECT_EQ(mixed[1].printerId, 6);
  EXPECT_EQ(mixed[1].speedDefault, 10160);
}

}  // namespace
