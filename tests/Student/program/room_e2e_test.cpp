// A faithful classroom: three student machines, each in a network namespace
// of its own (own address, own MAC) on a bridge with the console's machine,
// find the real console by broadcast and take seats 1 to 3 by their MACs.
// Needs root and `ip netns`; elsewhere the test is skipped (the other
// end-to-end tests run one student in this machine's own namespace).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/Student/program/student_harness.h"
#include "tests/teacher/program/console_harness.h"

namespace {

using console_test::Console;
using console_test::ConsoleFolder;
using student_test::Student;
using student_test::StudentFolder;

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class Room {
 public:
  Room() {
    const int id = static_cast<int>(getpid() % 100000);
    tag_ = std::to_string(id);
    subnet_ = "10.77." + std::to_string(id % 250) + ".";
  }
  ~Room() {
    for (int i = 1; i <= 3; ++i) Run("ip netns del " + Ns(i));
    Run("ip link del " + Bridge());
  }
  // Builds the bridge and the three machines; false when this host cannot.
  bool Build() {
    if (geteuid() != 0) return false;
    if (!Run("ip link add " + Bridge() + " type bridge") ||
        !Run("ip addr add " + ConsoleIp() + "/24 dev " + Bridge()) || !Run("ip link set " + Bridge() + " up"))
      return false;
    for (int i = 1; i <= 3; ++i) {
      const std::string host = "vzh" + tag_ + std::to_string(i), peer = "vzp" + tag_ + std::to_string(i);
      if (!Run("ip netns add " + Ns(i)) || !Run("ip link add " + host + " type veth peer name " + peer) ||
          !Run("ip link set " + host + " master " + Bridge() + " up") ||
          !Run("ip link set " + peer + " netns " + Ns(i)) ||
          !Run("ip -n " + Ns(i) + " link set " + peer + " address " + MacColons(i)) ||
          !Run("ip -n " + Ns(i) + " addr add " + subnet_ + std::to_string(10 + i) + "/24 dev " + peer) ||
          !Run("ip -n " + Ns(i) + " link set " + peer + " up") || !Run("ip -n " + Ns(i) + " link set lo up") ||
          !Run("ip -n " + Ns(i) + " route add default via " + ConsoleIp()))
        return false;
    }
    return true;
  }
  std::string ConsoleIp() const { return subnet_ + "1"; }
  std::string Ns(int i) const { return "vzs" + tag_ + "-" + std::to_string(i); }
  static std::string MacColons(int i) { return "02:77:00:00:00:0" + std::to_string(i); }
  // Starts the student inside machine i's namespace.
  bool StartIn(int i, Student& student, const StudentFolder& folder) {
    bool ok = false;
    std::thread t([&] {
      int fd = open(("/run/netns/" + Ns(i)).c_str(), O_RDONLY);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
      close(fd);
      ok = student.Start(folder);
    });
    t.join();
    return ok;
  }

 private:
  std::string Bridge() const { return "vzb" + tag_; }
  std::string tag_, subnet_;
};

TEST(StudentRoom, ThreeMachinesTakeSeatsByTheirOwnMacs) {
  Room room;
  if (!room.Build())
    GTEST_SKIP() << "network namespaces need root and `ip netns`: one student runs in this "
                    "machine's namespace in the other end-to-end tests instead";
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({}, true, false));
  const int firstPort = console_test::FreePortRange();
  ConsoleFolder consoleFolder(web, firstPort);
  consoleFolder.SetIni("version.ini", "current", "vevidaz", "2.2.0");
  Console console;
  ASSERT_TRUE(console.Start(consoleFolder));
  ASSERT_TRUE(console.WaitWindow("监考机"));
  ASSERT_TRUE(console_test::WaitIni(consoleFolder, "history.ini", "config", "port"));

  std::vector<std::unique_ptr<StudentFolder>> folders;
  for (int i = 1; i <= 3; ++i) {
    folders.push_back(std::make_unique<StudentFolder>(
        std::map<std::string, std::string>{{"discovery_first_port", std::to_string(firstPort)}}));
    folders.back()->SetIni("history.ini", "config", "ip", room.ConsoleIp());
  }
  {
    Student students[3];
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(room.StartIn(i, students[i - 1], *folders[i - 1])) << i;
    for (int i = 1; i <= 3; ++i) {
      Student& s = students[i - 1];
      ASSERT_TRUE(student_test::WaitUntil([&] { return s.Visible(s.MainWindow(), "seatWnd"); })) << i;
      ASSERT_TRUE(s.Type(s.MainWindow(), "seatEdit", std::to_string(i)));
      ASSERT_TRUE(s.Click(s.MainWindow(), "seat_okBtn"));
      ASSERT_TRUE(s.WaitMainText("center_text", "未允许登录, 请稍等...")) << i;
      EXPECT_NE(folders[i - 1]->Logs().find("macAddr:02-77-00-00-00-0" + std::to_string(i)), std::string::npos);
    }
  }
  // Started again, each machine gets its seat from the console by its MAC.
  for (int i = 1; i <= 3; ++i) folders[i - 1]->SetIni("history.ini", "config", "port", "");
  Student again[3];
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(room.StartIn(i, again[i - 1], *folders[i - 1])) << i;
  for (int i = 1; i <= 3; ++i) {
    Student& s = again[i - 1];
    ASSERT_TRUE(s.WaitMainText("seatNoLab", "00" + std::to_string(i))) << i;
    ASSERT_TRUE(s.WaitMainText("center_text", "未允许登录, 请稍等...")) << i;
    EXPECT_FALSE(s.Visible(s.MainWindow(), "seatWnd"));
  }
}

}  // namespace
