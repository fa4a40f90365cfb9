// The web stand-in as a child process on a free loopback port (plain HTTP).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/teacher/network/support/fixture.h"

namespace nettest {

class WebStandin {
 public:
  explicit WebStandin(std::vector<std::string> extra = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {WEB_STANDIN_PATH, "--data", data_.path() + "/web", "--http"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256];
    while (in && fgets(line, sizeof line, in)) {
      std::string text(line);
      auto at = text.find("listening http://");
      if (at != std::string::npos) host_ = text.substr(at + 17, text.find_last_not_of("\r\n") - at - 16);
      if (text.rfind("ready", 0) == 0) break;
    }
    if (in) fclose(in);
  }
  ~WebStandin() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& host() const { return host_; }

 private:
  TempDir data_;
  pid_t pid_ = -1;
  std::string host_;
};

}  // namespace nettest
