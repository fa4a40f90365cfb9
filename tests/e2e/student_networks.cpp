#include "tests/e2e/student_networks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace classroom {

namespace {

bool Run(const std::string& command, std::string* failure) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
  if (failure) *failure = command;
  return false;
}

// The third numbers x of the 10.79.x.0/24 subnets some interface of this
// machine is in.
std::set<int> SubnetsInUse() {
  std::set<int> used;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return used;
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    if ((ip >> 16) == ((10u << 8) | 79u)) used.insert(static_cast<int>((ip >> 8) & 0xff));
  }
  freeifaddrs(all);
  return used;
}

std::string Mac(int i) {
  char text[24];
  std::snprintf(text, sizeof text, "02:79:00:00:%02x:%02x", (i + 1) / 256, (i + 1) % 256);
  return text;
}

}  // namespace

// The names carry the process id and a count of the rooms it built: a room
// whose students still run when it is dropped keeps its namespaces alive
// until they end, and the next room must not meet its names.
StudentNetworks::StudentNetworks(int machines) : machines_(machines) {
  static std::atomic<int> rooms{0};
  tag_ = std::to_string(getpid() % 100000) + std::string(1, static_cast<char>('a' + rooms++ % 26));
}

// Dropping the host's end of a pair drops both, wherever the other end is.
StudentNetworks::~StudentNetworks() {
  if (!built_) return;
  for (int i = 0; i < machines_; ++i) {
    Run("ip link del " + HostEnd(i), nullptr);
    Run("ip netns del " + Namespace(i), nullptr);
  }
  Run("ip link del " + Bridge(), nullptr);
}

std::string StudentNetworks::Namespace(int i) const { return "vzc" + tag_ + "-" + std::to_string(i + 1); }
std::string StudentNetworks::HostEnd(int i) const { return "vzch" + tag_ + "-" + std::to_string(i + 1); }

// A subnet no interface is in yet, taken at once: the lock keeps two tests
// that start together from choosing the same one.
bool StudentNetworks::PickSubnet() {
  const int lock = open("/tmp/vudaze-classroom-netns.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return false;
  }
  const std::set<int> used = SubnetsInUse();
  bool taken = false;
  for (int k = 0; k < 250 && !taken; ++k) {
    const int x = (static_cast<int>(getpid()) + k) % 250;
    if (used.count(x)) continue;
    subnet_ = "10.79." + std::to_string(x);
    taken = Run("ip addr add " + ConsoleIp() + "/24 dev " + Bridge(), nullptr);
    break;
  }
  close(lock);
  return taken;
}

bool StudentNetworks::Build(std::string* failure) {
  if (geteuid() != 0) {
    *failure = "not root";
    return false;
  }
  built_ = true;
  if (!Run("ip link add " + Bridge() + " type bridge", failure)) return false;
  if (!PickSubnet()) {
    *failure = "no free 10.79.x subnet for the bridge";
    return false;
  }
  if (!Run("ip link set " + Bridge() + " up", failure)) return false;
  for (int i = 0; i < machines_; ++i) {
    const std::string ns = Namespace(i), n = std::to_string(i + 1);
    const std::string host = HostEnd(i), peer = "vzcp" + tag_ + "-" + n;
    const std::string in = "ip -n " + ns + " ";
    if (!Run("ip netns add " + ns, failure) || !Run("ip link add " + host + " type veth peer name " + peer, failure) ||
        !Run("ip link set " + host + " master " + Bridge() + " up", failure) ||
        !Run("ip link set " + peer + " netns " + ns, failure) ||
        !Run(in + "link set " + peer + " address " + Mac(i), failure) ||
        !Run(in + "addr add " + subnet_ + "." + std::to_string(10 + i + 1) + "/24 dev " + peer, failure) ||
        !Run(in + "link set " + peer + " up", failure) || !Run(in + "link set lo up", failure) ||
        !Run(in + "route add default via " + ConsoleIp(), failure))
      return false;
  }
  return true;
}

// A link taken down loses the routes through it: the default route is put
// back with the link.
bool StudentNetworks::SetLink(int i, bool up) {
  const std::string in = "ip -n " + Namespace(i) + " ";
  if (!Run(in + "link set vzcp" + tag_ + "-" + std::to_string(i + 1) + (up ? " up" : " down"), nullptr)) return false;
  return !up || Run(in + "route replace default via " + ConsoleIp(), nullptr);
}

bool StudentNetworks::SetSlow(int i, bool slow) {
  const std::string link = "vzcp" + tag_ + "-" + std::to_string(i + 1);
  const std::string in = "ip netns exec " + Namespace(i) + " ";
  if (!slow) {
    Run(in + "tc qdisc del dev " + link + " root", nullptr);
    return Run("ip -n " + Namespace(i) + " link set " + link + " mtu 1500", nullptr);
  }
  return Run("ip -n " + Namespace(i) + " link set " + link + " mtu 256", nullptr) &&
         Run(in + "tc qdisc replace dev " + link + " root tbf rate 2kbit burst 300 latency 60s", nullptr);
}

// The rules live in the machine's own tables: they go with its namespace,
// and flushing them touches nothing outside it. -w waits for the lock
// that the tables of every namespace share.
bool StudentNetworks::DropToConsole(int i, int port, const std::string& match) {
  return Run("ip netns exec " + Namespace(i) + " iptables -w -A OUTPUT -p tcp -d " + ConsoleIp() + " --dport " +
                 std::to_string(port) + " " + match + " -j DROP",
             nullptr);
}

bool StudentNetworks::DropFromConsole(int i, int port, const std::string& match) {
  return Run("ip netns exec " + Namespace(i) + " iptables -w -A INPUT -p tcp -s " + ConsoleIp() + " --sport " +
                 std::to_string(port) + " " + match + " -j DROP",
             nullptr);
}

bool StudentNetworks::CanDrop(std::string* failure) {
  if (!Run("iptables --version", failure)) return false;
  // A port nothing of the test uses: the rules are tried, then lifted.
  const int unused = 9;
  if (!DropSegmentsHolding(0, unused, {0x01, 0x02}) || !DropSegmentsOfAtLeast(0, unused, 300)) {
    *failure = "iptables in a machine's namespace takes no rule with its string or length match";
    LiftDrops(0);
    return false;
  }
  return LiftDrops(0);
}

namespace {

std::string HexStringMatch(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return "-m string --algo bm --hex-string '|" + hex + "|'";
}

}  // namespace

bool StudentNetworks::DropSegmentsHolding(int i, int port, const std::vector<uint8_t>& bytes) {
  return DropToConsole(i, port, HexStringMatch(bytes));
}

bool StudentNetworks::DropSegmentsFromConsoleHolding(int i, int port, const std::vector<uint8_t>& bytes) {
  return DropFromConsole(i, port, HexStringMatch(bytes));
}

// The statistic match counts only the segments that hold the bytes (the
// string match before it fails first on the others): the first of them
// passes, the next that would is a billion later.
bool StudentNetworks::DropSegmentsFromConsoleHoldingAfterTheFirst(int i, int port,
                                                                  const std::vector<uint8_t>& bytes) {
  const std::string first = "-m statistic --mode nth --every 1000000000 --packet 0";
  return Run("ip netns exec " + Namespace(i) + " iptables -w -A INPUT -p tcp -s " + ConsoleIp() + " --sport " +
                 std::to_string(port) + " " + HexStringMatch(bytes) + " " + first + " -j ACCEPT",
             nullptr) &&
         DropFromConsole(i, port, HexStringMatch(bytes));
}

bool StudentNetworks::DestroyConnections(int i) {
  return Run("ip netns exec " + Namespace(i) + " ss -K -t dst " + ConsoleIp(), nullptr);
}

bool StudentNetworks::DropSegmentsOfAtLeast(int i, int port, int minBytes) {
  return DropToConsole(i, port, "-m length --length " + std::to_string(minBytes) + ":65535");
}

bool StudentNetworks::LiftDrops(int i) {
  const std::string tables = "ip netns exec " + Namespace(i) + " iptables -w ";
  return Run(tables + "-F OUTPUT", nullptr) && Run(tables + "-F INPUT", nullptr);
}

bool StudentNetworks::StartIn(int i, student_test::Student& student, const student_test::StudentFolder& folder,
                              const std::vector<std::string>& env) {
  // The namespace is entered by a thread of its own: the program started
  // from it inherits it, the test's other threads stay where they are.
  bool ok = false;
  std::thread enter([&] {
    const int fd = open(("/run/netns/" + Namespace(i)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) ok = student.Start(folder, "ui.sock", env);
  });
  enter.join();
  return ok;
}

}  // namespace classroom
