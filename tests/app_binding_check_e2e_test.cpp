// The start-up check of the routines the application replaces in libpappl:
// a copy of the executable whose exported name of one of them is altered
// (one byte of the name in its dynamic string table), so that libpappl's
// call no longer reaches the application's definition, refuses to start a
// server, with one line naming the routine, the libpappl and what cannot
// work, and exit status 1; it never listens nor makes its state directory.
// Sub-commands that start no server still run.

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/loopback_port.h"
#include "tests/support/run_process.h"

namespace {

// A 64-bit ELF file read whole, with its header; false, with why, when
// source is none.
struct ElfImage {
  std::string bytes;
  Elf64_Ehdr header{};

  // Section header index, or an empty one past the file's sections.
  Elf64_Shdr Section(unsigned index) const
  {
    Elf64_Shdr s{};
    const std::size_t at = header.e_shoff + std::size_t{index} * header.e_shentsize;
    if (index < header.e_shnum && at + sizeof s <= bytes.size())
      std::memcpy(&s, bytes.data() + at, sizeof s);
    return s;
  }
};
bool ReadElf(const std::string& source, ElfImage& elf, std::string& why)
{
  elf.bytes = ReadFile(source);
  if (elf.bytes.size() < sizeof(Elf64_Ehdr) || elf.bytes.compare(0, SELFMAG, ELFMAG) != 0 ||
      elf.bytes[EI_CLASS] != ELFCLASS64) {
    why = source + " is not a 64-bit ELF file";
    return false;
  }
  std::memcpy(&elf.header, elf.bytes.data(), sizeof elf.header);
  return true;
}

// A copy at path of the ELF file source whose dynamic symbol name is
// altered in its last two bytes, so that its GNU hash stays the same (h * 33
// + c for each byte c): the file's own lookups of the altered name still
// find it, and those of the old name find nothing. False, with why, when
// the name is not in its .dynstr.
bool WriteRenamedCopy(const std::string& source, const std::string& path, const std::string& name,
                      std::string& why)
{
  ElfImage elf;
  if (!ReadElf(source, elf, why))
    return false;
  std::string& image = elf.bytes;
  const Elf64_Ehdr& header = elf.header;
  const Elf64_Shdr names = elf.Section(header.e_shstrndx);
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = elf.Section(i);
    if (names.sh_offset + s.sh_name >= image.size() ||
        std::strcmp(image.c_str() + names.sh_offset + s.sh_name, ".dynstr") != 0)
      continue;
    const std::string needle = std::string(1, '\0') + name + std::string(1, '\0');
    const std::size_t found = image.substr(s.sh_offset, s.sh_size).find(needle);
    if (found == std::string::npos) {
      why = name + " is not among the names of " + source;
      return false;
    }
    char* last = image.data() + s.sh_offset + found + name.size();
    last[-1] = static_cast<char>(last[-1] + 1);
    last[0] = static_cast<char>(last[0] - 33);
    WriteFile(path, image);
    return chmod(path.c_str(), 0755) == 0;
  }
  why = source + " has no .dynstr section";
  return false;
}

// A copy at path of the shared library source in which every GOT entry for
// name is bound to the library's own definition at load time, as a library
// linked with -Bsymbolic-functions binds its calls: each R_X86_64_GLOB_DAT
// relocation for name becomes R_X86_64_RELATIVE to the symbol's address.
// False, with why, when there is none.
bool WriteSelfBoundCopy(const std::string& source, const std::string& path, const std::string& name,
                        std::string& why)
{
#if defined(__x86_64__)
  ElfImage elf;
  if (!ReadElf(source, elf, why))
    return false;
  std::string& image = elf.bytes;
  const Elf64_Ehdr& header = elf.header;
  int bound = 0;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr relocations = elf.Section(i);
    if (relocations.sh_type != SHT_RELA)
      continue;
    const Elf64_Shdr symbols = elf.Section(relocations.sh_link);
    const Elf64_Shdr strings = elf.Section(symbols.sh_link);
    for (std::size_t at = relocations.sh_offset;
         at + sizeof(Elf64_Rela) <= relocations.sh_offset + relocations.sh_size;
         at += sizeof(Elf64_Rela)) {
      Elf64_Rela rela;
      std::memcpy(&rela, image.data() + at, sizeof rela);
      if (ELF64_R_TYPE(rela.r_info) != R_X86_64_GLOB_DAT)
        continue;
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + symbols.sh_offset + ELF64_R_SYM(rela.r_info) * sizeof symbol,
                  sizeof symbol);
      if (symbol.st_value == 0 || image.c_str() + strings.sh_offset + symbol.st_name != name)
        continue;
      rela.r_info = ELF64_R_INFO(0, R_X86_64_RELATIVE);
      rela.r_addend = static_cast<Elf64_Sxword>(symbol.st_value);
      std::memcpy(image.data() + at, &rela, sizeof rela);
      ++bound;
    }
  }
  if (bound == 0) {
    why = source + " has no GOT entry for " + name;
    return false;
  }
  WriteFile(path, image);
  return true;
#else
  why = "only x86-64 relocations are rewritten";
  return false;
#endif
}

// Runs a copy of the executable with args, at most 10 s.
ProcessResult RunCopy(const std::string& copy, const std::string& dir,
                      const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
  ProcessRun run;
  run.program = FindProgram("timeout");
  run.argv = {"timeout", "10", copy};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.workDir = dir;
  run.env = env;
  return RunProcess(run);
}

struct RenamedRoutine {
  const char* name;
  const char* purpose;
};

// Every routine the application replaces, and what stops working without it.
const RenamedRoutine kRoutines[] = {
    {"_papplJobProcess", "the job start guard"},
    {"_papplJobCopyDocumentData", "the job start guard"},
    {"cupsSetServerCredentials", "the TLS key in the state directory"},
    {"_papplClientIsAuthorizedForGroup", "access control"},
    {"papplClientHTMLAuthorize", "access control"},
    {"cupsRasterOpenIO", "the end of a raster cut short"},
    {"cupsRasterClose", "the end of a raster cut short"},
    {"_papplMainloopGetServerPath", "the state directory's local socket"},
    {"papplDeviceList", "listing devices without avahi-daemon"},
    {"_papplJobValidateDocumentAttributes", "the refusal of documents the printer cannot print"},
    {"_papplPrinterWebMedia", "the Media page's size check"},
    {"papplClientGetForm", "the Media page's size check"},
    {"papplSystemRun", "saving the state off the run loop"},
    {"papplClientRespond", "saving a change before it is answered, and the printer attributes put right"},
    {"cupsFileOpen", "the state rendered in memory"},
    {"cupsAddOption", "the state rendered without libcups' string pool"},
    {"cupsAddIntegerOption", "the state rendered without libcups' string pool"},
    {"cupsFreeOptions", "the state rendered without libcups' string pool"},
    {"_papplPrinterCleanJobsNoLock", "the job history cap"},
    {"papplSystemFindPrinter", "printer lookups one at a time"},
};

// Whether err is exactly the start-up refusal line: "kq212-printer-app: this
// libpappl (VERSION, PATH) " + rest + newline, PATH a libpappl.so.N in folder
// (any absolute folder when folder is empty).
bool IsRefusal(const std::string& err, const std::string& folder, const std::string& rest)
{
  const std::string head = std::string("kq212-printer-app: this libpappl (") + KQ212_PAPPL_VERSION + ", ";
  if (err.compare(0, head.size(), head) != 0)
    return false;
  const std::size_t close = err.find(") ", head.size());
  if (close == std::string::npos)
    return false;
  const std::string path = err.substr(head.size(), close - head.size());
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos ||
      (!folder.empty() && path.substr(0, slash) != folder))
    return false;
  const std::string file = path.substr(slash + 1);
  const std::string stem = "libpappl.so.";
  if (file.compare(0, stem.size(), stem) != 0 || file.size() == stem.size() ||
      file.find_first_not_of("0123456789", stem.size()) != std::string::npos)
    return false;
  return err.substr(close + 2) == rest + "\n";
}

TEST(AppBindingCheck, ACopyWhoseReplacedRoutineLibpapplNoLongerReachesRefusesToServe)
{
  ASSERT_FALSE(FindProgram("timeout").empty());
  for (const RenamedRoutine& routine : kRoutines) {
    SCOPED_TRACE(routine.name);
    const std::string dir = MakeTempDir();
    const std::string copy = dir + "/kq212-printer-app";
    std::string why;
    ASSERT_TRUE(WriteRenamedCopy(KQ212_PRINTER_APP, copy, routine.name, why)) << why;
    const int port = FreeLoopbackPort();
    const ProcessResult result =
        RunCopy(copy, dir, {"server", "-o", "state-directory=" + dir + "/state", "-o",
                            "server-port=" + std::to_string(port), "-o", "listen-hostname=127.0.0.1"});
    EXPECT_EQ(result.exitStatus, 1) << "(124: still running after 10 s) " << result.err;
    EXPECT_TRUE(IsRefusal(result.err, "",
                          std::string("calls ") + routine.name + " internally; " + routine.purpose +
                              " cannot work with it"))
        << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(PortAccepts(port));
    EXPECT_FALSE(std::filesystem::exists(dir + "/state")) << "the server got as far as its state";
    RemoveTree(dir);
  }
}

// How a copy of libpappl is altered: a writer of the copy at path, for name.
using LibraryChange = bool (*)(const std::string& from, const std::string& path, const std::string& name,
                               std::string& why);

// Starts a server on a copy of libpappl altered by change for name, and
// expects it refused before it listens or makes its state, with rest.
void ExpectRefusedOnAlteredLibpappl(LibraryChange change, const char* name, const std::string& rest)
{
  const std::string dir = MakeTempDir();
  const std::string libraries = dir + "/lib";
  std::filesystem::create_directories(libraries);
  std::string why;
  ASSERT_TRUE(change(KQ212_LIBPAPPL, libraries + "/" + std::filesystem::path(KQ212_LIBPAPPL).filename().string(),
                     name, why))
      << why;
  const int port = FreeLoopbackPort();
  const ProcessResult result = RunCopy(
      KQ212_PRINTER_APP, dir,
      {"server", "-o", "state-directory=" + dir + "/state", "-o",
       "server-port=" + std::to_string(port), "-o", "listen-hostname=127.0.0.1"},
      {"LD_LIBRARY_PATH=" + libraries});
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_TRUE(IsRefusal(result.err, std::filesystem::canonical(libraries).string(), rest)) << result.err;
  EXPECT_FALSE(PortAccepts(port));
  EXPECT_FALSE(std::filesystem::exists(dir + "/state"));
  RemoveTree(dir);
}

TEST(AppBindingCheck, ALibpapplThatBindsItsOwnCallIsRefused)
{
  // libpappl's own _papplJobProcess bound inside it, as -Bsymbolic-functions
  // or LTO would: the executable's guard would never be called.
#if !defined(__x86_64__)
  GTEST_SKIP() << "the copy's relocations are rewritten for x86-64 only";
#endif
  ExpectRefusedOnAlteredLibpappl(WriteSelfBoundCopy, "_papplJobProcess",
                                 "calls _papplJobProcess internally; the job start guard cannot work with it");
}

TEST(AppBindingCheck, ALibpapplWithoutARoutineTheGuardCallsIsRefused)
{
  // A libpappl whose _papplPrinterCheckJobs has another name (as PAPPL 1.4
  // renames it): the guard could not look for the next job once one ends.
  ExpectRefusedOnAlteredLibpappl(WriteRenamedCopy, "_papplPrinterCheckJobs",
                                 "has no _papplPrinterCheckJobs; the job start guard cannot work with it");
}

TEST(AppBindingCheck, SubCommandsThatStartNoServerAreNotChecked)
{
  const std::string dir = MakeTempDir();
  const std::string copy = dir + "/kq212-printer-app";
  std::string why;
  ASSERT_TRUE(WriteRenamedCopy(KQ212_PRINTER_APP, copy, "_papplJobProcess", why)) << why;
  const ProcessResult result = RunCopy(copy, dir, {"drivers"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("kq212_203dpi"), std::string::npos) << result.out;
  RemoveTree(dir);
}

TEST(AppBindingCheck, DriversNeitherListensNorMakesAStateDirectory)
{
  // "drivers" needs the drivers alone: no listener on the default port, no
  // state directory, no log.
  const std::string dir = MakeTempDir();
  chmod(dir.c_str(), 0777);
  ProcessRun run;
  run.program = KQ212_PRINTER_APP;
  run.argv = {"kq212-printer-app", "drivers"};
  run.workDir = dir;
  run.env = {"XDG_STATE_HOME=" + dir + "/state", "HOME=" + dir};
  if (geteuid() == 0)
    run.uid = 65534;  // as root the default state directory is the system's
  const ProcessResult result = RunProcess(run);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("kq212_300dpi"), std::string::npos) << result.out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/state")) << "drivers made a state directory";
  RemoveTree(dir);
}

// Starts program as a server on port with its state in dir/state and the
// options extra; listening tells whether it came to listen within 10 s.
RunningProcess StartServer(const std::string& program, const std::string& dir, int port,
                           const std::vector<std::string>& extra, bool& listening)
{
  ProcessRun run;
  run.program = program;
  run.argv = {"kq212-printer-app", "server", "-o", "state-directory=" + dir + "/state", "-o",
              "server-port=" + std::to_string(port), "-o", "listen-hostname=127.0.0.1"};
  run.argv.insert(run.argv.end(), extra.begin(), extra.end());
  run.workDir = dir;
  RunningProcess server = StartProcess(run);
  listening = false;
  for (int i = 0; i < 400 && !listening && server.pid > 0; ++i) {
    listening = PortAccepts(port);
    if (!listening)
      usleep(25000);
  }
  return server;
}

TEST(AppBindingCheck, TheExecutableAsBuiltPassesTheCheckAndServes)
{
  // The unaltered executable: the check passes and the server listens.
  const std::string dir = MakeTempDir();
  bool listening = false;
  RunningProcess server = StartServer(KQ212_PRINTER_APP, dir, FreeLoopbackPort(), {}, listening);
  ASSERT_GT(server.pid, 0);
  const ProcessResult result = Stop(server, std::chrono::milliseconds(5000));
  EXPECT_TRUE(listening) << result.err;
  EXPECT_EQ(result.err.find("cannot work with it"), std::string::npos) << result.err;
  RemoveTree(dir);
}

}  // namespace

TEST(AppBindingCheck, WhereLibcupsReachesItsOwnPoolRoutineTheServerUsesLibcupsPool)
{
  // A copy whose exported pool routine libcups no longer reaches, as when
  // a libcups binds that call inside itself: the server must keep every
  // string in libcups' own pool, not some in each (a string freed in the
  // other pool is never freed, or freed twice). It serves, says which pool
  // it uses, and ends cleanly; a sanitized build also finds no leak.
  for (const char* name : {"_cupsStrAlloc", "_cupsStrFree", "_cupsStrRetain", ""}) {
    SCOPED_TRACE(*name == '\0' ? "the executable as built" : name);
    const std::string dir = MakeTempDir();
    std::string copy = KQ212_PRINTER_APP;
    if (*name != '\0') {
      copy = dir + "/kq212-printer-app";
      std::string why;
      ASSERT_TRUE(WriteRenamedCopy(KQ212_PRINTER_APP, copy, name, why)) << why;
    }
    const std::string state = "state-directory=" + dir + "/state";
    bool listening = false;
    RunningProcess server = StartServer(copy, dir, FreeLoopbackPort(), {"-o", "log-level=debug"}, listening);
    ASSERT_GT(server.pid, 0);
    const ProcessResult added =
        RunCopy(copy, dir, {"add", "-o", state, "-d", "labels", "-v", "file:///dev/null", "-m", "kq212_203dpi"});
    const ProcessResult listed = RunCopy(copy, dir, {"printers", "-o", state});
    const ProcessResult result = Stop(server, std::chrono::milliseconds(5000));
    EXPECT_TRUE(listening) << result.err;
    EXPECT_EQ(added.exitStatus, 0) << added.err;
    EXPECT_EQ(listed.out, "labels\n") << listed.err;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err.find("LeakSanitizer"), std::string::npos) << result.err;
    const std::string log = ReadFile(dir + "/state/kq212-printer-app.log");
    const bool own = log.find("libcups keeps its strings in the server's own pool.") != std::string::npos;
    const bool libcups = log.find("This libcups calls its string pool inside itself") != std::string::npos;
    EXPECT_EQ(own, *name == '\0') << log;
    EXPECT_EQ(libcups, *name != '\0') << log;
    RemoveTree(dir);
  }
}
