// Runs a stand-in program for a test: starts it, reads the addresses it
// prints, and stops it again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace standin_test {

using testsupport::TempDir;

// The test CA made once per test program by scripts/make-test-ca.sh.
const std::string& TestCaDir();

class WebStandin {
 public:
  ~WebStandin();
  // Starts web_standin with --data in a temporary folder, --record there,
  // and the extra arguments; false when it did not report "ready".
  bool Start(const std::vector<std::string>& extra_args, bool https = true, bool http = true);
  void Stop();

  const std::string& https_url() const { return https_url_; }
  const std::string& http_url() const { return http_url_; }
  std::string data_dir() const { return dir_.path() + "/data"; }
  std::string record_path() const { return dir_.path() + "/record.jsonl"; }
  // The record file's lines, each one JSON object.
  std::vector<std::string> RecordLines() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string https_url_;
  std::string http_url_;
};

// Runs a program to its end; its exit code, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

}  // namespace standin_test
