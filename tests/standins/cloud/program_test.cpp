// The stand-in as a program: its one line on standard output, its options
// and its end on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/standins/cloud/test_client.h"

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string errPath;
};

Child spawnStandin(const std::vector<std::string>& args, const std::string& errPath) {
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  std::string prog = CLOUD_STANDIN_PATH;
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  c.errPath = errPath;
  EXPECT_EQ(posix_spawn(&c.pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  c.out = ::fdopen(pipefd[0], "r");
  return c;
}

int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CloudStandinProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cloud_standin_prog_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(CloudStandinProgram, PrintsItsAddressServesAndEndsOnSigterm) {
  const std::string script = (dir_ / "script.txt").string();
  std::ofstream(script) << "# slow list\nserverlist=nolist\nlist_timeout_ms=1500\n";
  Child c =
      spawnStandin({"--port", "0", "--script", script, "--record", (dir_ / "rec").string()}, (dir_ / "err").string());
  char line[128] = {0};
  ASSERT_NE(std::fgets(line, sizeof line, c.out), nullptr);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "listening 127.0.0.1:%u\n", &port), 1) << line;
  ASSERT_GT(port, 0u);
  {
    cloudtest::TestClient client(static_cast<uint16_t>(port));
    client.sendRaw("GET /serverlist.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string reply = client.readUntilClosed();
    EXPECT_NE(reply.find("{\"timeout\":1500,"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("serverList"), std::string::npos) << reply;
  }
  {
    cloudtest::TestClient client(static_cast<uint16_t>(port));
    client.sendRaw(
        "GET /en.sent.eval HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Host: x\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(client.readUntilClosed().rfind("HTTP/1.1 400 ", 0), 0u);
  }
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(waitExit(c.pid), 0);
  // Nothing else on standard output.
  EXPECT_EQ(std::fgetc(c.out), EOF);
  std::fclose(c.out);
  EXPECT_NE(slurp((dir_ / "rec").string()).find("\"kind\":\"serverlist\""), std::string::npos);
  // Refused input leaves one line on standard error.
  EXPECT_EQ(slurp(c.errPath), "cloud_standin: conn 2: bad handshake: missing Sec-WebSocket-Key\n");
}

TEST_F(CloudStandinProgram, RefusesBadOptionsAndScripts) {
  const std::string script = (dir_ / "bad.txt").string();
  std::ofstream(script) << "mode=final\nmode=sometimes\n";
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"--colour", "red"}, "unknown option --colour"},
      {{"--port"}, "needs a value"},
      {{"--port", "70000"}, "bad port 70000"},
      {{"--script", script}, "line 2: bad value \"sometimes\" for mode"},
      {{"--script", (dir_ / "missing").string()}, "cannot read script"},
      {{"--extra-server", "nohostport"}, "bad --extra-server"},
      {{"--cipher-delta", "0xZZ"}, "bad --cipher-delta"},
  };
  for (const Case& k : cases) {
    Child c = spawnStandin(k.args, (dir_ / "err").string());
    EXPECT_EQ(waitExit(c.pid), 2);
    EXPECT_EQ(std::fgetc(c.out), EOF);
    std::fclose(c.out);
    EXPECT_NE(slurp(c.errPath).find(k.problem), std::string::npos) << slurp(c.errPath);
  }
}

}  // namespace
