// The review's local proxy: the first free port, a command line of any
// length, and the end of the proxy together with the process it started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/net/sock.h"
#include "platform/win/process.h"
#include "teacher/browser/localproxy.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// A listening port and the one after it, both free when the test started.
int ListeningPort(int* fd) {
  *fd = net::TcpSocket();
  if (!net::Bind(*fd, "0.0.0.0", 0) || !net::Listen(*fd)) return 0;
  return net::LocalPort(*fd);
}

TEST(ProxyPort, TakenPortsAreSkippedAndTheLastIsTheFallback) {
  int taken = -1;
  const int port = ListeningPort(&taken);
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65535);
  // The taken port is passed over for the next free one.
  const int found = FindFreePort(port, port + 1);
  int probe = net::TcpSocket();
  const bool nextFree = net::Bind(probe, "0.0.0.0", port + 1);
  net::Close(probe);
  if (nextFree) {
    EXPECT_EQ(found, port + 1);
  }
  // Nothing free: the last port tried.
  EXPECT_EQ(FindFreePort(port, port), port);
  net::Close(taken);
  EXPECT_GE(FindProxyPort(), kProxyFirstPort);
  EXPECT_LE(FindProxyPort(), kProxyLastPort);
}

struct ProxyRecord {
  std::string args;
  ProcessId pid = 0;
  ProcessId child = 0;
};

bool ReadRecord(const std::string& path, ProxyRecord* out) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t pid = line.find(" pid=");
  const size_t child = line.find(" child=");
  const size_t port = line.find(" port=");
  if (pid == std::string::npos || child == std::string::npos || port == std::string::npos) return false;
  out->args = line.substr(5, pid - 5);
  out->pid = static_cast<ProcessId>(std::stoul(line.substr(pid + 5)));
  out->child = static_cast<ProcessId>(std::stoul(line.substr(child + 7)));
  return true;
}

TEST(LocalProxy, StartsFromALongFolderAndEndsWithItsChild) {
  testsupport::TempDir dir;
  // Far longer than the 200 bytes the command line once had.
  std::string folder = dir.path();
  while (folder.size() < 260) folder += "/console_folder_with_a_long_name";
  fs::create_directories(folder);
  fs::copy_file(PROXY_STANDIN_PATH, folder + "/vazezezu");
  const std::string record = dir.path() + "/proxy.txt";
  ::setenv("STANDIN_PROXY_RECORD", record.c_str(), 1);

  int probe = -1;
  const int port = ListeningPort(&probe);
  net::Close(probe);
  ASSERT_GT(port, 0);
  EXPECT_EQ(ProxyCommand(folder, port),
            (std::vector<std::string>{folder + "/vazezezu", "-H", "0.0.0.0", "-p", std::to_string(port)}));
  const ProcessId proxy = StartLocalProxy(folder, port);
  ASSERT_NE(proxy, 0u);
  ProxyRecord got;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadRecord(record, &got); }));
  EXPECT_EQ(got.args, "-H 0.0.0.0 -p " + std::to_string(port));
  EXPECT_EQ(got.pid, proxy);
  ASSERT_NE(got.child, 0u);
  EXPECT_TRUE(IsProcessRunning(got.child));

  terminateProcessTree(proxy);
  EXPECT_FALSE(IsProcessRunning(proxy));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !IsProcessRunning(got.child); }));
  ::unsetenv("STANDIN_PROXY_RECORD");
}

TEST(LocalProxy, AMissingProgramStartsNothingAndEndingNothingIsHarmless) {
  testsupport::TempDir dir;
  EXPECT_EQ(StartLocalProxy(dir.path(), 6000), 0u);
  terminateProcessTree(0);
  EndReviewProxy();
  EXPECT_EQ(ReviewProxyProcess(), 0u);
}

}  // namespace
