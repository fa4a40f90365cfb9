#include "tests/standins/web/standin_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace standin_test {

const std::string& TestCaDir() {
  static TempDir dir;
  static bool made = [] {
    std::string cmd = std::string(VUDAZE_SOURCE_DIR) + "/scripts/make-test-ca.sh " + dir.path() + "/ca >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }();
  static std::string path = made ? dir.path() + "/ca" : "";
  return path;
}

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  pid_t pid = Spawn(argv, extra_env, -1);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

WebStandin::~WebStandin() { Stop(); }

bool WebStandin::Start(const std::vector<std::string>& extra_args, bool https, bool http) {
  std::vector<std::string> argv = {WEB_STANDIN_PATH, "--data", data_dir(), "--record", record_path()};
  if (https) {
    argv.push_back("--tls-dir");
    argv.push_back(TestCaDir());
  }
  if (http) argv.push_back("--http");
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = Spawn(argv, {}, fds[1]);
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  FILE* out = fdopen(fds[0], "r");
  char line[512];
  bool ready = false;
  while (fgets(line, sizeof(line), out)) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == "ready") {
      ready = true;
      break;
    }
    if (text.rfind("listening https://", 0) == 0) https_url_ = text.substr(10);
    if (text.rfind("listening http://", 0) == 0) http_url_ = text.substr(10);
  }
  fclose(out);
  return ready;
}

void WebStandin::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<std::string> WebStandin::RecordLines() const {
  std::vector<std::string> lines;
  std::ifstream in(record_path());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace standin_test
