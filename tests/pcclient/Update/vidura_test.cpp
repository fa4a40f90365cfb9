// The real updater in a temporary console folder, with the console stand-in
// as its console: waiting for the console, replacing its files, retrying,
// failing without harm, refusing a second instance, and its window.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/pcclient/Update/vidura_harness.h"
#include "tests/support/zipwriter.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MakeZip;
using testsupport::ReadFile;
using testsupport::UnixFile;
using testsupport::ZipEntry;
using vidura_test::ConsoleFolder;
using vidura_test::ConsoleRun;
using vidura_test::Program;

constexpr const char* kWindow = "更新程序";
constexpr const char* kBox = "#32770";

unsigned PermissionsOf(const std::string& path) { return static_cast<unsigned>(fs::status(path).permissions()); }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The runs of the console stand-in that the updater started.
std::vector<ConsoleRun> StartedBy(const ConsoleFolder& folder, pid_t updater) {
  std::vector<ConsoleRun> runs;
  for (const ConsoleRun& run : folder.ConsoleRuns()) {
    if (run.event == "started" && run.ppid == updater) runs.push_back(run);
  }
  return runs;
}

// An old console in the folder: the stand-in as Vureziva, and files the
// package replaces.
void PutOldFiles(const ConsoleFolder& folder) {
  testsupport::WriteFile(folder.File("data.txt"), "old data");
  testsupport::WriteFile(folder.File("res/xml/a.xml"), "<old/>");
  folder.SetIni("current", "vureziva", "2.3.1");
  folder.SetIni("update", "vureziva", "2.3.0");  // older, and still an update
}

// The new console: the stand-in again, with bytes after it so that it can be
// told from the old one (they do not matter to the program).
std::string NewConsoleBytes() { return ReadFile(CONSOLE_STANDIN_PATH) + "\nnew console"; }

std::string GoodPackage() {
  ZipEntry gbk;  // made on Windows, with a GBK name
  gbk.name = "\xca\xd4\xbe\xed/\xcb\xb5\xc3\xf7.txt";
  gbk.data = "说明";
  return MakeZip({UnixFile("Vureziva", NewConsoleBytes(), 0755), UnixFile("data.txt", "new data", 0640),
                  testsupport::Folder("res"), UnixFile("res/xml/a.xml", "<new/>", 0644),
                  UnixFile("bin/tool", "#!tool", 0750), gbk});
}

void ExpectNewFiles(const ConsoleFolder& folder) {
  EXPECT_EQ(ReadFile(folder.File("Vureziva")), NewConsoleBytes());
  EXPECT_EQ(PermissionsOf(folder.File("Vureziva")), 0755u);
  EXPECT_EQ(ReadFile(folder.File("data.txt")), "new data");
  EXPECT_EQ(PermissionsOf(folder.File("data.txt")), 0640u);
  EXPECT_EQ(ReadFile(folder.File("res/xml/a.xml")), "<new/>");
  EXPECT_EQ(ReadFile(folder.File("bin/tool")), "#!tool");
  EXPECT_EQ(PermissionsOf(folder.File("bin/tool")), 0750u);
  EXPECT_EQ(ReadFile(folder.File("试卷/说明.txt")), "说明");
}

// The texts of the log, in order, that start with one of the given texts.
std::vector<std::string> LinesStartingWith(const ConsoleFolder& folder, const std::vector<std::string>& starts) {
  std::vector<std::string> out;
  for (const std::string& line : folder.LogLines()) {
    for (const std::string& start : starts) {
      if (line.rfind(start, 0) == 0) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

TEST(Vidura, WaitsForTheConsoleToEndThenReplacesItsFilesAndStartsIt) {
  ConsoleFolder folder;
  PutOldFiles(folder);
  folder.WritePackage(GoodPackage());
  ASSERT_TRUE(folder.StartOldConsole());
  ASSERT_EQ(folder.Ini("running", "main"), "1");

  Program updater;
  ASSERT_TRUE(updater.Start(folder));
  const pid_t pid = updater.pid();
  ASSERT_TRUE(updater.WaitWindow(kWindow));
  EXPECT_EQ(folder.Ini("running", "update"), "1");
  EXPECT_EQ(ReadFile(folder.File("data.txt")), "old data");  // the console still runs

  folder.StopOldConsole(SIGTERM);  // the console ends: main 1 -> 0
  ASSERT_EQ(updater.Wait(), 0);

  ExpectNewFiles(folder);
  EXPECT_EQ(folder.Ini("current", "vureziva"), "2.3.0");
  EXPECT_EQ(folder.Ini("running", "update"), "0");
  const std::vector<ConsoleRun> started = StartedBy(folder, pid);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, folder.File("Vureziva"));
  EXPECT_EQ(started[0].main_before, "0");
  EXPECT_EQ(folder.Ini("running", "main"), "1");  // the new console runs
  EXPECT_EQ(
      LinesStartingWith(folder, {"I 更新程序", "I 检测", "I 更新包路径", "I 解压路径", "I 更新文件已全部移入",
                                 "I 修改当前版本号", "I 更新成功", "I 正在重试", "E "}),
      (std::vector<std::string>{
          "I 更新程序打开，等待主程序关闭", "I 检测需要更新", "I 更新包路径->" + folder.File("update/teacher.zip"),
          "I 解压路径->" + folder.path(), "I 更新文件已全部移入 dir->" + folder.path(),
          "I 修改当前版本号 [current] vureziva:2.3.0", "I 更新成功，打开主程序", "I 更新程序关闭"}));
  // Nothing but the package is left in the update folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.File("update")), fs::directory_iterator()), 1);
}

// A package made on Windows (no modes) that carries the updater itself: the
// running updater is moved aside while the files go in, and still records
// the version in its own folder, ends its run there and starts the new
// console from there; the programs stay executable.
TEST(Vidura, APackageCarryingTheUpdaterFinishesInItsOwnFolder) {
  ConsoleFolder folder;
  PutOldFiles(folder);
  fs::copy_file(CONSOLE_STANDIN_PATH, folder.File("Davizevo"));  // the scoring process
  auto windowsFile = [](std::string name, std::string data) {
    ZipEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
  };
  const std::string newUpdater = ReadFile(VIDURA_PATH) + "\nnew updater";
  const std::string newScoring = ReadFile(CONSOLE_STANDIN_PATH) + "\nnew scoring";
  folder.WritePackage(MakeZip({windowsFile("Vidura", newUpdater), windowsFile("Vureziva", NewConsoleBytes()),
                               windowsFile("Davizevo", newScoring), windowsFile("data.txt", "new data"),
                               windowsFile("lib/libnew.so", newScoring)}));

  Program updater;
  ASSERT_TRUE(updater.Start(folder));
  const pid_t pid = updater.pid();
  ASSERT_EQ(updater.Wait(), 0);

  EXPECT_EQ(ReadFile(folder.File("Vidura")), newUpdater);
  EXPECT_EQ(ReadFile(folder.File("Davizevo")), newScoring);
  for (const char* program : {"Vidura", "Vureziva", "Davizevo", "lib/libnew.so"}) {
    EXPECT_EQ(PermissionsOf(folder.File(program)), 0755u) << program;
  }
  EXPECT_EQ(PermissionsOf(folder.File("data.txt")), 0644u);
  EXPECT_EQ(folder.Ini("current", "vureziva"), "2.3.0");
  EXPECT_EQ(folder.Ini("running", "update"), "0");
  const std::vector<ConsoleRun> started = StartedBy(folder, pid);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, folder.File("Vureziva"));
  EXPECT_EQ(folder.Ini("running", "main"), "1");
  EXPECT_TRUE(Contains(folder.LogLines(), "I 修改当前版本号 [current] vureziva:2.3.0"));
  EXPECT_EQ(LinesStartingWith(folder, {"E "}), std::vector<std::string>{});
  // The work folder with the old updater is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.File("update")), fs::directory_iterator()), 1);
}

// A console that crashed left its flag at 1 but holds no lock any more.
TEST(Vidura, AConsoleThatCrashedCountsAsEnded) {
  ConsoleFolder folder;
  PutOldFiles(folder);
  folder.WritePackage(GoodPackage());
  ASSERT_TRUE(folder.StartOldConsole());
  folder.StopOldConsole(SIGKILL);
  ASSERT_EQ(folder.Ini("running", "main"), "1");

  Program updater;
  ASSERT_TRUE(updater.Start(folder));
  const pid_t pid = updater.pid();
  ASSERT_EQ(updater.Wait(), 0);
  ExpectNewFiles(folder);
  EXPECT_TRUE(Contains(folder.LogLines(), "I 主程序运行标记为1，但主程序并未运行，视为已关闭"));
  EXPECT_EQ(StartedBy(folder, pid).size(), 1u);
}

TEST(Vidura, AFailedUnpackingIsRetriedAndTheThirdRetrySucceeds) {
  ConsoleFolder folder;
  PutOldFiles(folder);
  folder.WritePackage(GoodPackage());  // no [running] main: the console counts as ended

  Program updater;
  ASSERT_TRUE(updater.Start(folder, {std::string("LD_PRELOAD=") + ZIP_OPEN_FAILER_PATH, "ZIP_OPEN_FAILURES=3"}));
  const pid_t pid = updater.pid();
  ASSERT_EQ(updater.Wait(), 0);

  EXPECT_EQ(LinesStartingWith(folder, {"I 正在重试", "E "}),
            (std::vector<std::string>{"E 打开更新包失败", "E 打开更新包失败", "I 正在重试，次数->1 结果->not ok",
                                      "E 打开更新包失败", "I 正在重试，次数->2 结果->not ok",
                                      "I 正在重试，次数->3 结果->ok"}));
  ExpectNewFiles(folder);
  EXPECT_EQ(folder.Ini("current", "vureziva"), "2.3.0");
  EXPECT_EQ(StartedBy(folder, pid).size(), 1u);
  EXPECT_EQ(folder.Ini("running", "update"), "0");
}

// Seven failed attempts of any kind: the old console stays whole, with its
// version, and is started again; nothing lands outside the folder.
TEST(Vidura, SevenFailuresLeaveTheOldConsoleWholeAndStartIt) {
  ZipEntry damaged = UnixFile("zz.bin", "checked data");
  damaged.bad_checksum = true;
  struct Case {
    const char* what;
    std::vector<ZipEntry> last;  // after the good entries
    long file_size_limit;
    std::string logged;
  } cases[] = {
      {"a write that fails", {UnixFile("big.bin", std::string(1 << 20, 'x'))}, 256 * 1024, "E 解压更新包出错 写入失败"},
      {"an entry leaving the folder", {UnixFile("../outside/escape.txt", "x")}, 0, "E 解压更新包出错 路径超出更新目录"},
      {"an absolute entry", {}, 0, "E 解压更新包出错 路径超出更新目录"},
      {"a place taken by a folder", {UnixFile("taken", "x")}, 0, "E 更新文件移入失败，已还原"},
      {"a damaged entry", {damaged}, 0, "E 解压更新包出错 zip_fread"},
  };
  struct Run {
    std::unique_ptr<ConsoleFolder> folder = std::make_unique<ConsoleFolder>();
    Program updater;
    pid_t pid = -1;
  };
  std::vector<Run> runs(std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) {
    ConsoleFolder& folder = *runs[i].folder;
    PutOldFiles(folder);
    testsupport::WriteFile(folder.File("taken/inside.txt"), "kept");
    std::vector<ZipEntry> entries = {UnixFile("Vureziva", NewConsoleBytes(), 0755), UnixFile("data.txt", "new data")};
    entries.insert(entries.end(), cases[i].last.begin(), cases[i].last.end());
    if (entries.size() == 2) entries.push_back(UnixFile(folder.Outside() + "/abs.txt", "x"));
    folder.WritePackage(MakeZip(entries));
    ASSERT_TRUE(runs[i].updater.Start(folder, {}, cases[i].file_size_limit));
    runs[i].pid = runs[i].updater.pid();
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ConsoleFolder& folder = *runs[i].folder;
    ASSERT_TRUE(runs[i].updater.WaitWindow(kBox, 60000));  // after six retries a second apart
    EXPECT_EQ(runs[i].updater.Text(kBox, "msgText"), "更新失败");
    EXPECT_EQ(runs[i].updater.Text(kBox, "titleLab"), "提示");
    ASSERT_TRUE(runs[i].updater.Click(kBox, "okBtn")) << runs[i].updater.last_answer();
    ASSERT_EQ(runs[i].updater.Wait(), 0);

    EXPECT_EQ(ReadFile(folder.File("Vureziva")), ReadFile(CONSOLE_STANDIN_PATH));
    EXPECT_EQ(PermissionsOf(folder.File("Vureziva")) & 0100u, 0100u);
    EXPECT_EQ(ReadFile(folder.File("data.txt")), "old data");
    EXPECT_EQ(ReadFile(folder.File("taken/inside.txt")), "kept");
    EXPECT_FALSE(fs::exists(folder.File("big.bin")));
    EXPECT_TRUE(fs::is_empty(folder.Outside()));
    EXPECT_EQ(folder.Ini("current", "vureziva"), "2.3.1");
    EXPECT_EQ(folder.Ini("running", "update"), "0");
    const std::vector<std::string> lines = folder.LogLines();
    EXPECT_EQ(LinesStartingWith(folder, {"I 正在重试"}),
              (std::vector<std::string>{"I 正在重试，次数->1 结果->not ok", "I 正在重试，次数->2 结果->not ok",
                                        "I 正在重试，次数->3 结果->not ok", "I 正在重试，次数->4 结果->not ok",
                                        "I 正在重试，次数->5 结果->not ok", "I 正在重试，次数->6 结果->not ok"}));
    EXPECT_EQ(LinesStartingWith(folder, {cases[i].logged}).size(), 7u);
    EXPECT_TRUE(Contains(lines, "E 更新失败"));
    EXPECT_TRUE(Contains(lines, "I 更新失败，打开原主程序"));
    EXPECT_EQ(StartedBy(folder, runs[i].pid).size(), 1u);  // the old console again
  }
}

// The moves of GoodPackage into a folder with PutOldFiles: three files
// replaced (two renames each) and two added (one each).
constexpr int kGoodPackageMoves = 8;

void ExpectOldFiles(const ConsoleFolder& folder) {
  EXPECT_EQ(ReadFile(folder.File("Vureziva")), ReadFile(CONSOLE_STANDIN_PATH));
  EXPECT_EQ(PermissionsOf(folder.File("Vureziva")) & 0100u, 0100u);
  EXPECT_EQ(ReadFile(folder.File("data.txt")), "old data");
  EXPECT_EQ(ReadFile(folder.File("res/xml/a.xml")), "<old/>");
  EXPECT_FALSE(fs::exists(folder.File("bin")));
  EXPECT_FALSE(fs::exists(folder.File("试卷")));
  EXPECT_EQ(folder.Ini("current", "vureziva"), "2.3.1");
}

// An updater killed at a move of its update (the preloaded rename_killer),
// in a folder of its own.
struct KilledRun {
  std::unique_ptr<ConsoleFolder> folder = std::make_unique<ConsoleFolder>();
  Program first, second;
  pid_t firstPid = -1, secondPid = -1;  // kept: a program's id goes once it was waited for
};

void StartSecond(KilledRun& run) {
  ASSERT_TRUE(run.second.Start(*run.folder));
  run.secondPid = run.second.pid();
}

void KillAtMove(KilledRun& run, int move) {
  PutOldFiles(*run.folder);
  run.folder->WritePackage(GoodPackage());
  ASSERT_TRUE(run.first.Start(
      *run.folder, {std::string("LD_PRELOAD=") + RENAME_KILLER_PATH, "RENAME_KILL_AT=" + std::to_string(move)}));
  run.firstPid = run.first.pid();
}

void ExpectKilled(KilledRun& run) {
  ASSERT_EQ(run.first.Wait(60000), 128 + SIGKILL);
  EXPECT_TRUE(StartedBy(*run.folder, run.firstPid).empty());
}

// An updater killed at any move of its update leaves a mixed folder; the
// next run puts the old files back first and then installs the update whole.
TEST(Vidura, TheNextRunUndoesAMoveCutShortAndInstallsTheUpdate) {
  std::vector<KilledRun> runs(kGoodPackageMoves);
  for (int i = 0; i < kGoodPackageMoves; ++i) KillAtMove(runs[i], i + 1);
  for (int i = 0; i < kGoodPackageMoves; ++i) {
    SCOPED_TRACE("killed before move " + std::to_string(i + 1));
    ExpectKilled(runs[i]);
    StartSecond(runs[i]);
  }
  for (int i = 0; i < kGoodPackageMoves; ++i) {
    SCOPED_TRACE("killed before move " + std::to_string(i + 1));
    ConsoleFolder& folder = *runs[i].folder;
    ASSERT_EQ(runs[i].second.Wait(60000), 0);
    ExpectNewFiles(folder);
    EXPECT_EQ(folder.Ini("current", "vureziva"), "2.3.0");
    EXPECT_EQ(StartedBy(folder, runs[i].secondPid).size(), 1u);
    EXPECT_EQ(LinesStartingWith(folder, {"I 上次未完成的更新已还原 dir->" + folder.File("update/.vidura-")}).size(),
              1u);
    EXPECT_EQ(LinesStartingWith(folder, {"E "}), std::vector<std::string>{});
    // Nothing but the package is left in the update folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.File("update")), fs::directory_iterator()), 1);
  }
}

// When the run after a killed one cannot unpack its package, the old
// console it starts is whole again; and when old files cannot be put back,
// it starts no console at all rather than one on a mixed folder.
TEST(Vidura, AfterAMoveCutShortAFailedUpdateStartsOnlyAWholeOldConsole) {
  ZipEntry damaged = UnixFile("zz.bin", "checked data");
  damaged.bad_checksum = true;
  const std::string damagedPackage = MakeZip({UnixFile("Vureziva", NewConsoleBytes(), 0755), damaged});
  struct Case {
    const char* what;
    int move;
    bool blockRestore;  // a folder now takes the place of a file moved aside
  } cases[] = {
      {"killed after the console was replaced", 3, false},
      {"killed in the middle of a replacement", 4, false},
      {"killed before the last move", kGoodPackageMoves, false},
      {"killed with a file that cannot go back", 4, true},
  };
  std::vector<KilledRun> runs(std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) KillAtMove(runs[i], cases[i].move);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ConsoleFolder& folder = *runs[i].folder;
    ExpectKilled(runs[i]);
    if (cases[i].blockRestore) {
      ASSERT_FALSE(fs::exists(folder.File("data.txt")));  // moved aside, the new one not yet in
      testsupport::WriteFile(folder.File("data.txt/blocker"), "x");
    }
    folder.WritePackage(damagedPackage);
    StartSecond(runs[i]);
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ConsoleFolder& folder = *runs[i].folder;
    Program& updater = runs[i].second;
    ASSERT_TRUE(updater.WaitWindow(kBox, 60000));  // after six retries a second apart
    EXPECT_EQ(updater.Text(kBox, "msgText"), "更新失败");
    ASSERT_TRUE(updater.Click(kBox, "okBtn")) << updater.last_answer();
    ASSERT_EQ(updater.Wait(), 0);
    const std::vector<std::string> lines = folder.LogLines();
    EXPECT_TRUE(Contains(lines, "E 更新失败"));
    if (!cases[i].blockRestore) {
      ExpectOldFiles(folder);
      EXPECT_TRUE(Contains(lines, "I 更新失败，打开原主程序"));
      EXPECT_EQ(StartedBy(folder, runs[i].secondPid).size(), 1u);
      continue;
    }
    EXPECT_FALSE(Contains(lines, "I 更新失败，打开原主程序"));
    EXPECT_TRUE(Contains(lines, "E 更新失败，旧文件未能全部还原，不打开主程序"));
    EXPECT_EQ(LinesStartingWith(folder, {"E 上次未完成的更新未能还原，旧文件保留在 "}).size(), 7u);
    EXPECT_TRUE(folder.ConsoleRuns().empty());
    EXPECT_EQ(folder.Ini("current", "vureziva"), "2.3.1");
    // The old data file is kept where a person can find it.
    bool kept = false;
    for (const auto& e : fs::recursive_directory_iterator(folder.File("update")))
      kept = kept || (e.is_regular_file() && ReadFile(e.path().string()) == "old data");
    EXPECT_TRUE(kept);
  }
}

TEST(Vidura, ASecondUpdaterShowsItsBoxAndLeavesTheFirstAlone) {
  ConsoleFolder folder;
  PutOldFiles(folder);
  folder.WritePackage(GoodPackage());
  ASSERT_TRUE(folder.StartOldConsole());
  Program first;
  ASSERT_TRUE(first.Start(folder));
  ASSERT_TRUE(first.WaitWindow(kWindow));

  Program second;
  ASSERT_TRUE(second.Start(folder, {}, 0, "ui2.sock"));
  ASSERT_TRUE(second.WaitWindow(kBox));
  EXPECT_EQ(second.Text(kBox, "msgText"), "更新程序已经打开");
  EXPECT_EQ(second.Text(kBox, "titleLab"), "提示");
  ASSERT_TRUE(second.Click(kBox, "okBtn")) << second.last_answer();
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(folder.Ini("running", "update"), "1");
  EXPECT_TRUE(first.Running());

  folder.StopOldConsole(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  ExpectNewFiles(folder);
  EXPECT_EQ(LinesStartingWith(folder, {"I 更新程序打开"}).size(), 1u);  // the second logged nothing
}

TEST(Vidura, WithNothingToInstallItClosesAtOnce) {
  struct Case {
    const char* what;
    const char* current;  // nullptr: no version.ini at all
    const char* pending;
  } cases[] = {
      {"no version.ini", nullptr, nullptr},
      {"the same version", "2.3.1", "2.3.1"},
      {"no pending version", "2.3.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleFolder folder;
    folder.WritePackage(GoodPackage());
    if (c.current) {
      folder.SetIni("current", "vureziva", c.current);
      folder.SetIni("update", "vureziva", c.pending);
    }
    Program updater;
    ASSERT_TRUE(updater.Start(folder));
    const pid_t pid = updater.pid();
    EXPECT_EQ(updater.Wait(), 0);
    EXPECT_EQ(folder.LogLines(),
              (std::vector<std::string>{"I 更新程序打开，等待主程序关闭", "I 检测不需要更新", "I 更新程序关闭"}));
    EXPECT_EQ(folder.Ini("running", "update"), "0");
    EXPECT_TRUE(StartedBy(folder, pid).empty());
    EXPECT_FALSE(fs::exists(folder.File("data.txt")));
  }
}

uint32_t BigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Its window drawn to a PNG: a real window under a display (the test run
// gives one through Xvfb), headless otherwise.
TEST(Vidura, WindowAsPng) {
  ConsoleFolder folder;
  PutOldFiles(folder);
  folder.WritePackage(GoodPackage());
  ASSERT_TRUE(folder.StartOldConsole());  // so that the window stays
  std::vector<std::string> env;
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    env = {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }
  Program updater;
  ASSERT_TRUE(updater.Start(folder, env));
  ASSERT_TRUE(updater.WaitWindow(kWindow));
  EXPECT_EQ(updater.Text(kWindow, "tipLab"), "正在更新监考机，请稍候…");
  const std::string png = folder.File("update.png");
  ASSERT_TRUE(updater.Png(kWindow, png));
  std::ifstream in(png, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_EQ(in.gcount(), 24);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 1), 3), "PNG");
  EXPECT_EQ(BigEndian(header + 16), 420u);
  EXPECT_EQ(BigEndian(header + 20), 210u);
  if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0') {
    fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
