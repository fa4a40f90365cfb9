// The scoring stand-in reads the console's command line and its own switches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "standins/scoring/command_line.h"

namespace {

struct LineCase {
  const char* name;
  std::vector<std::string> argv;
  int port;
  std::uint64_t hwnd;
};

TEST(ScoringCommandLineTest, PortAndWindowComeFromTheWordsAfterTheirColons) {
  const LineCase cases[] = {
      {"as the console writes it", {"Davizevo", "port:7005", "hWnd:132456"}, 7005, 132456},
      {"one argument", {"Davizevo", " port:7005  hWnd:132456 "}, 7005, 132456},
      {"no colons", {"Davizevo", "7005", "132456"}, 7005, 132456},
      {"a handle above 32 bits", {"Davizevo", "port:7001", "hWnd:81604378625"}, 7001, 81604378625ull},
      {"only the port", {"Davizevo", "port:7005"}, 7000, 0},
      {"nothing", {"Davizevo"}, 7000, 0},
      {"switches mixed in", {"Davizevo", "--heartbeat-ms", "50", "port:7009", "--record", "/r", "hWnd:5"}, 7009, 5},
      {"a further word is ignored", {"Davizevo", "port:7002", "hWnd:6", "extra:9"}, 7002, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scoring::Options o;
    std::string error;
    ASSERT_TRUE(scoring::ParseCommandLine(c.argv, &o, &error)) << error;
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.console_hwnd, c.hwnd);
  }
}

TEST(ScoringCommandLineTest, SwitchesWinOverTheEnvironment) {
  setenv("SCORING_STANDIN_CONTROL", "/tmp/ctl-%p.sock", 1);
  setenv("SCORING_STANDIN_RECORD", "/tmp/from-env.jsonl", 1);
  setenv("SCORING_STANDIN_HEARTBEAT_MS", "250", 1);
  scoring::Options o;
  std::string error;
  ASSERT_TRUE(scoring::ParseCommandLine({"x", "port:1", "hWnd:2", "--record", "/tmp/r.jsonl"}, &o, &error));
  EXPECT_EQ(o.control_path, "/tmp/ctl-" + std::to_string(getpid()) + ".sock");
  EXPECT_EQ(o.record_path, "/tmp/r.jsonl");
  EXPECT_EQ(o.heartbeat_ms, 250);
  EXPECT_EQ(o.args, (std::vector<std::string>{"port:1", "hWnd:2", "--record", "/tmp/r.jsonl"}));

  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"x", "--heartbeat-ms", "0"}, "bad --heartbeat-ms: 0"},
      {{"x", "--control"}, "missing value of --control"},
      {{"x", "--frobnicate"}, "unknown switch --frobnicate"},
  };
  for (const auto& [argv, reason] : bad) {
    EXPECT_FALSE(scoring::ParseCommandLine(argv, &o, &error));
    EXPECT_EQ(error, reason);
  }
  setenv("SCORING_STANDIN_HEARTBEAT_MS", "soon", 1);
  EXPECT_FALSE(scoring::ParseCommandLine({"x"}, &o, &error));
  unsetenv("SCORING_STANDIN_CONTROL");
  unsetenv("SCORING_STANDIN_RECORD");
  unsetenv("SCORING_STANDIN_HEARTBEAT_MS");
}

}  // namespace
