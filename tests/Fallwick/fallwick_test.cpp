// The reporter library driven by a host program: the forms it posts to the
// web stand-in's report sink, what it tells on standard error (its debugger
// output), and the dumps of crashing hosts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standins/common/digest.h"
#include "tests/standins/web/client.h"

// POSIX leaves it to the program to declare environ. RunHost reads it to build a separate
// environment for the host, so the test process's own variables stay as they are.
extern char** environ;

namespace {

using standin_test::TempDir;
using standin_test::WebStandin;

const std::string kHost = FALLWICK_HOST_PATH;

// The status has a meaning only once the host was waited for. When the start fails, all members
// keep these defaults, and ended == false is what marks the run as unusable.
struct HostRun {
  bool ended = false;
  int status = 0;  // of waitpid
  std::string out, err;
};

// Runs the host in dir (its working folder) with its standard output and
// error going to files there; a host that has not ended after 30 s is killed
// and reported as not ended.
HostRun RunHost(const std::string& scenario, const std::string& url, const TempDir& dir, const std::string& second = "",
                const std::vector<std::string>& extra_env = {}) {
  // Keyed by name, so a later assignment replaces an earlier one: first the inherited variables
  // without any SITE_ setting of the caller's shell, then the test CA, then extra_env. An extra
  // entry "SITE_CA_FILE=" therefore leaves the name set with an empty value; it does not remove
  // it.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Splits at the first '=' only, so "A=b=c" becomes A -> "b=c".
    if (entry.rfind("SITE_", 0) != 0) vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  vars["SITE_CA_FILE"] = standin_test::TestCaDir() + "/ca.pem";
  for (const std::string& entry : extra_env) vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
  // posix_spawn wants arrays of char* ended by a null pointer. The pointers lead into the strings
  // of env_text, so that vector must be complete before they are taken and must outlive the spawn;
  // growing it afterwards could move the strings. The same holds for args and argv below.
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {kHost, scenario, url, dir.path()};
  // Left out when empty, and the host then uses its first folder as the second one too.
  if (!second.empty()) args.push_back(second);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files rather than pipes: the loop below only polls for the end, and a host with much to say
  // would block on a full pipe that nobody reads. O_TRUNC lets a folder be used for several runs
  // without old output showing up.
  posix_spawn_file_actions_addopen(&actions, 1, dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  pid_t pid = -1;
  // The file actions run in the child before the program is executed, so a relative kHost would be
  // looked up from dir. The error comes back as the return value, not through errno.
  const int rc = posix_spawn(&pid, kHost.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  HostRun run;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start the host";
    return run;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!run.ended && std::chrono::steady_clock::now() < until) {
    // With WNOHANG waitpid returns 0 while the host still runs, so only its own pid counts as the
    // end.
    run.ended = waitpid(pid, &run.status, WNOHANG) == pid;
    if (!run.ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The second waitpid blocks until the killed host is reaped, so no zombie stays and nothing
  // writes to the files any more. ended remains false although status now tells of SIGKILL, which
  // keeps a hang from passing as a crash.
  if (!run.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  run.out = dir.Read("out.txt");
  run.err = dir.Read("err.txt");
  return run;
}

// ended has to be asked first: the default status 0 decodes as a normal exit with code 0, so a
// host that never started would otherwise count as a success.
bool ExitedZero(const HostRun& run) { return run.ended && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }
bool DiedOf(const HostRun& run, int signal) {
  return run.ended && WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal;
}

// One received report: its query and its parts as name -> what arrived
// ("text", or "file <filename> <text>" / "file <filename> md5 <md5>").
struct Report {
  std::string query;
  std::map<std::string, std::string> parts;
};

std::vector<Report> Reports(const WebStandin& web) {
  std::vector<Report> reports;
  for (const std::string& line : web.RecordLines()) {
    rapidjson::Document doc = standin_test::Parse(line);
    if (!doc.IsObject() || std::string(doc["role"].GetString()) != "report") continue;
    Report report;
    report.query = doc["query"].GetString();
    for (const auto& part : doc["parts"].GetArray()) {
      // A part carries either its text or, failing that, an md5. The blob of log-files thus ends
      // up as "file blob.bin md5 <md5>", and day.log as "file day.log " followed by its content.
      std::string what =
          part.HasMember("text") ? part["text"].GetString() : std::string("md5 ") + part["md5"].GetString();
      const std::string filename = part["filename"].GetString();
      if (!filename.empty()) what = "file " + filename + " " + what;
      report.parts[part["name"].GetString()] = what;
    }
    reports.push_back(report);
  }
  return reports;
}

class FallwickTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    web_ = new WebStandin;
    ASSERT_TRUE(web_->Start({}, true, false));
  }
  static void TearDownTestSuite() {
    delete web_;
    web_ = nullptr;
  }
  // The sink's address, and the reports that arrived since the test began.
  static std::string Sink() { return web_->https_url() + "/report"; }
  // With 5 reports before and 7 now, this returns the last two. It relies on the record only being
  // added to.
  std::vector<Report> NewReports() const {
    std::vector<Report> all = Reports(*web_);
    return std::vector<Report>(all.begin() + static_cast<long>(before_), all.end());
  }
  // gtest calls this before each test; tests that run several hosts also call it themselves, to
  // move the mark forward between runs.
  void SetUp() override { before_ = Reports(*web_).size(); }

  static WebStandin* web_;
  size_t before_ = 0;
};
WebStandin* FallwickTest::web_ = nullptr;

TEST(Fallwick, ExportsExactlyTheSixFunctions) {
  std::string out;
  // If nm cannot be run, out stays empty and the comparison of the sets below fails, so the test
  // does not pass by default.
  if (FILE* p = popen((std::string("nm -D --defined-only ") + FALLWICK_LIBRARY_PATH).c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::set<std::string> exported;
  std::istringstream in(out);
  std::string addr, kind, name;
  // For defined symbols nm prints address, kind and name. "T" is a global symbol in the code
  // section, so exported data or a weak symbol fails here, even before the names are compared.
  while (in >> addr >> kind >> name) {
    EXPECT_EQ(kind, "T") << name;
    exported.insert(name);
  }
  EXPECT_EQ(exported, (std::set<std::string>{"InitCrashReport", "InitCrashReportByCallMainFunc", "InitCrashReportRaw",
                                             "SendLogInfo", "SendMachineInfo", "SendMachineInfoRaw"}))
      << out;
}

TEST_F(FallwickTest, SendersPostTheirFormWithTheirInfoType) {
  const std::string day_log = "I [2024-01-02 03:04:05] 登录\r\n";
  // Parts and standard error are compared whole, so an additional field or message fails too. The
  // host passes its own InfoType "mine" in log-infotype and MachineInfo "old" in machine; the
  // expected parts hold the library's "log_info" and the text "CPU: 4 核" instead, and the counts
  // of 2 and 3 parts leave no room for the caller's values.
  struct Case {
    const char* scenario;
    std::map<std::string, std::string> parts;
    std::string debug;  // standard error
  } cases[] = {
      {"log-params",
       {{"InfoType", "log_info"}, {"school", "1001"}, {"名称", "监考机"}},
       "传入文件数目为0\nreport received: 3 parts\n"},
      {"log-files",
       {{"InfoType", "log_info"},
        {"uid", "5001"},
        {"log", "file day.log " + day_log},
        {"blob", "file blob.bin md5 " + standin::Md5Hex(std::string("\x00\x01\xfe\xff binary", 10))}},
       "report received: 4 parts\n"},
      {"log-files-only",
       {{"InfoType", "log_info"}, {"log", "file day.log line\n"}},
       "传入参数数目为0\nreport received: 2 parts\n"},
      {"log-infotype", {{"InfoType", "log_info"}, {"k", "v"}}, "传入文件数目为0\nreport received: 2 parts\n"},
      {"machine",
       {{"InfoType", "machine_info"}, {"MachineInfo", "CPU: 4 核"}, {"uid", "5001"}},
       "CPU: 4 核\nreport received: 3 parts\n"},
      {"machine-empty-text",
       {{"InfoType", "machine_info"}, {"MachineInfo", ""}, {"uid", "5001"}},
       "传入机器信息为空\n\nreport received: 3 parts\n"},
      {"raw", {{"InfoType", "machine_info"}, {"MachineInfo", "内存 8G"}}, "内存 8G\nreport received: 2 parts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SetUp();
    TempDir dir;
    HostRun run = RunHost(c.scenario, Sink(), dir);
    EXPECT_TRUE(ExitedZero(run)) << run.status << run.err;
    EXPECT_EQ(run.err, c.debug);
    std::vector<Report> reports = NewReports();
    // An assertion that ends the test, because the next line indexes the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].parts, c.parts);
  }
}

TEST_F(FallwickTest, EmptyInputsUnreadableFilesAndCallsBeforeAnInitialiserPostNothing) {
  // The texts also fix the order of the messages: notes on empty input and the machine text come
  // before the complaint about the address. In before-init the three senders each end with that
  // complaint, and the host still exits with 0.
  struct Case {
    const char* scenario;
    std::string debug;
  } cases[] = {
      {"log-empty", "传入文件数目为0\n传入参数数目为0\n"},
      {"machine-empty", "传入机器信息为空\n传入参数数目为0\n"},
      {"raw-empty", "传入机器信息为空\n"},
      {"before-init",
       "传入文件数目为0\nreport not sent: no upload address\n传入参数数目为0\nm\n"
       "report not sent: no upload address\nm\nreport not sent: no upload address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SetUp();
    TempDir dir;
    HostRun run = RunHost(c.scenario, Sink(), dir);
    EXPECT_TRUE(ExitedZero(run)) << run.status << run.err;
    EXPECT_EQ(run.err, c.debug);
    EXPECT_TRUE(NewReports().empty());
  }
  // The readable parameter uid=1 is not posted on its own: one unreadable file holds back the
  // whole report.
  TempDir dir;
  HostRun run = RunHost("log-missing-file", Sink(), dir);
  EXPECT_TRUE(ExitedZero(run));
  EXPECT_EQ(run.err, "report not sent: cannot read the file " + dir.File("none.log") + " of field log\n");
  EXPECT_TRUE(NewReports().empty());
}

TEST_F(FallwickTest, TheLatestAddressCountsAndAcceptedReportsAreCounted) {
  TempDir dir;
  HostRun run = RunHost("second-address", Sink(), dir);
  EXPECT_TRUE(ExitedZero(run)) << run.err;
  std::vector<Report> reports = NewReports();
  ASSERT_EQ(reports.size(), 1u);
  // Both addresses lead to the same sink, so only the query shows which call won.
  EXPECT_EQ(reports[0].query, "second");

  SetUp();
  TempDir other;
  run = RunHost("checkpoint", Sink(), other);
  EXPECT_TRUE(ExitedZero(run)) << run.err;
  EXPECT_EQ(NewReports().size(), 2u);
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  // The host sends "one" and "two", so the file reads like "2024-01-02 2", the local date and the
  // number of accepted reports.
  EXPECT_EQ(other.Read("checkpoint.txt"), std::string(today) + " 2\n");
}

TEST_F(FallwickTest, TlsPeersAreCheckedAgainstTheCaSetting) {
  TempDir dir;
  // Without the site's CA file the system's authorities are asked, and they
  // do not know the test CA.
  HostRun run = RunHost("raw", Sink(), dir, "", {"SITE_CA_FILE="});
  // A failed upload shows in the messages only; the host's exit code stays 0.
  EXPECT_TRUE(ExitedZero(run));
  EXPECT_TRUE(NewReports().empty());
  EXPECT_NE(run.err.find("report not sent: "), std::string::npos) << run.err;
  // A report that was not accepted is not counted, so the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(dir.File("checkpoint.txt")));
}

// The form of a random (version 4) UUID in lower case: the third group starts with the version
// digit 4, the fourth with 8, 9, a or b for the variant.
const std::regex kDumpName(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.dmp)");

// Passing the error code makes a folder that cannot be opened give an empty list instead of an
// exception. A name such as "live.dmp.part" has the extension ".part" and is not counted.
std::vector<std::string> Dumps(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".dmp") names.push_back(e.path().filename().string());
  }
  return names;
}

// Crashes after two calls of InitCrashReport with different folders: one
// dump, in the first folder, named on standard error by the callback, and
// the process still dies of its signal - also while another thread holds
// the locks of the standard streams.
TEST_F(FallwickTest, ACrashLeavesOneDumpInTheFirstFolderAndTheHostDiesOfItsSignal) {
  // The first pair spells out its type so that the loop can deduce the list's element type. The
  // pure virtual call ends in abort, hence SIGABRT for it as well.
  for (const auto& [scenario, signal] :
       {std::pair<std::string, int>{"crash-segv", SIGSEGV}, {"crash-abort", SIGABRT}, {"crash-purevirtual", SIGABRT}}) {
    SCOPED_TRACE(scenario);
    TempDir dir;
    const std::string second = dir.File("second");
    // The second folder must exist: its being empty then shows that the first was chosen, not that
    // writing to the second failed.
    std::filesystem::create_directory(second);
    HostRun run = RunHost(scenario, Sink(), dir, second);
    ASSERT_TRUE(run.ended) << "the crash path hung";
    EXPECT_TRUE(DiedOf(run, signal)) << run.status;
    std::vector<std::string> dumps = Dumps(dir.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0], kDumpName)) << dumps[0];
    EXPECT_TRUE(Dumps(second).empty());
    EXPECT_NE(run.err.find(dir.path() + "/" + dumps[0] + "\n"), std::string::npos) << run.err;
    // For SIGSEGV on Linux the dump has to contain "signal 11 (".
    EXPECT_NE(dir.Read(dumps[0]).find("signal " + std::to_string(signal) + " ("), std::string::npos);
  }
}

// The reporter's start sweeps its dump folder of dumps a kill cut short;
// a dump another process is writing now (it holds the part's lock) stays.
TEST_F(FallwickTest, TheStartRemovesTheDumpsKilledWritersLeft) {
  TempDir dir;
  // Two leftovers without a lock, one part that gets locked below, and one finished dump; only the
  // first two may go.
  for (const char* name : {"2f1c.dmp.part", "9a0e.dmp.part", "live.dmp.part", "whole.dmp"}) {
    std::ofstream(dir.File(name)) << "crash dump\n";
  }
  // A write lock needs a descriptor open for writing. O_CLOEXEC keeps the host from inheriting it,
  // and with it a share in the lock.
  const int live = open(dir.File("live.dmp.part").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // Zeroed start and length make the lock cover the whole file, and F_OFD_SETLK requires l_pid to
  // be 0. Such a lock belongs to this open file, not to the process.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(live, F_OFD_SETLK, &lock), 0);
  HostRun run = RunHost("raw", Sink(), dir);
  // Closing gives up the lock, so it must wait until the host has ended; earlier, the sweep would
  // find live.dmp.part unlocked.
  close(live);
  ASSERT_TRUE(ExitedZero(run)) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("2f1c.dmp.part")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("9a0e.dmp.part")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("live.dmp.part")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("whole.dmp")));
  EXPECT_NE(run.err.find("removed 2 unfinished dumps"), std::string::npos) << run.err;
}

TEST_F(FallwickTest, OtherCrashHandlings) {
  {
    TempDir dir;  // a folder that is not there: no dump, said on standard output
    HostRun run = RunHost("crash-no-folder", Sink(), dir);
    ASSERT_TRUE(run.ended) << "the crash path hung";
    EXPECT_TRUE(DiedOf(run, SIGSEGV)) << run.status;
    EXPECT_EQ(run.out, "dump failed\n");
    EXPECT_TRUE(Dumps(dir.path()).empty());
  }
  {
    TempDir dir;  // each initialiser has its own handler; the newer one writes
    const std::string second = dir.File("second");
    std::filesystem::create_directory(second);
    HostRun run = RunHost("crash-both-initialisers", Sink(), dir, second);
    EXPECT_TRUE(DiedOf(run, SIGSEGV)) << run.status;
    // Unlike two calls of the same initialiser, where the first folder stays in force, here the
    // second call's folder gets the dump, and the older handler adds none of its own.
    EXPECT_TRUE(Dumps(dir.path()).empty());
    EXPECT_EQ(Dumps(second).size(), 1u);
  }
  {
    TempDir dir;  // the do-nothing export installs nothing
    HostRun run = RunHost("crash-by-main-func", Sink(), dir);
    EXPECT_TRUE(DiedOf(run, SIGSEGV)) << run.status;
    EXPECT_TRUE(Dumps(dir.path()).empty());
    // Nothing at all on standard error: no handler ran that would have named a dump.
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
