// The student_harness program and its command language: answers, failures,
// the record file and discovery.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "standins/harness/script.h"
#include "tests/standins/harness/fake_peer.h"
#include "tests/support/tempdir.h"

namespace harness_test {
namespace {

constexpr int kWait = testsupport::kPatienceMs;

namespace fs = std::filesystem;

using TempFolder = testsupport::TempDir;
using testsupport::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the program on a script; its standard output and exit code.
std::string RunHarness(const std::vector<std::string>& args, int* exit_code) {
  std::string command = STUDENT_HARNESS_PATH;
  command += " --timeout " + std::to_string(kWait);
  for (const auto& a : args) command += " '" + a + "'";
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(HarnessProgramTest, RunsAScriptAnswersEachCommandAndRecordsWhatArrives) {
  TempFolder dir;
  TcpPeer console;
  std::string login;
  std::thread peer([&] {
    int fd = console.Accept();
    // The first message of a connection, then a login reply for 张三 with
    // login type 1 at body offset 1016, then a pong.
    SendAll(fd, Golden(8192, {{0, "13000000"}, {8, "29230000"}, {12, "3230323631323133"}}));
    login = ReadExactly(fd, 210);
    SendAll(
        fd,
        Golden(1232,
               {{0, "04000000"}, {8, "01"}, {12, "591b0000"}, {16, "d5c5c8fd"}, {1024, "01000000"}, {1028, "746f6b"}}));
    ReadExactly(fd, 8);
    SendAll(fd, Golden(8, {{0, "01000000591b0000"}}));
    ReadUntilClosed(fd);
    close(fd);
  });
  WriteFile(dir / "script.txt",
            "# a student logs in\n"
            "\n"
            "connect 127.0.0.1 " +
                std::to_string(console.port()) +
                "\n"
                "expect 19\n"
                "send login 张三 pw\n"
                "expect 4\n"
                "send ping\n"
                "expect 1\n"
                "close\n");
  int code = -1;
  auto out = Lines(RunHarness({"--script", dir / "script.txt", "--record", dir / "record.jsonl"}, &code));
  peer.join();
  EXPECT_EQ(code, 0);
  ASSERT_EQ(out.size(), 7u);  // one answer per command, none for the comment and blank line
  EXPECT_EQ(out[0], "ok");
  EXPECT_EQ(out[1].rfind("ok {", 0), 0u);
  EXPECT_EQ(out[2], "ok");
  EXPECT_EQ(Hex(login.substr(0, 12)), "0400000000000000d5c5c8fd");

  std::ifstream in(dir / "record.jsonl");
  std::vector<rapidjson::Document> docs;
  for (std::string line; std::getline(in, line);) {
    docs.emplace_back();
    docs.back().Parse(line.c_str());
    ASSERT_TRUE(docs.back().IsObject()) << line;
  }
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0]["type"].GetInt(), 19);
  EXPECT_EQ(docs[0]["length"].GetInt(), 8192);
  EXPECT_EQ(docs[0]["fields"]["exam_id"].GetInt(), 9001);
  EXPECT_STREQ(docs[0]["fields"]["exam_no"].GetString(), "20261213");
  const auto& reply = docs[1];
  EXPECT_STREQ(reply["student"].GetString(), "s1");
  EXPECT_STREQ(reply["channel"].GetString(), "command");
  EXPECT_EQ(reply["type"].GetInt(), 4);
  EXPECT_EQ(reply["uid"].GetInt(), 0);
  EXPECT_EQ(reply["length"].GetInt(), 1232);
  EXPECT_EQ(std::string(reply["hex"].GetString()).substr(0, 24), "040000000000000001000000");
  EXPECT_EQ(reply["fields"]["ok"].GetInt(), 1);
  EXPECT_EQ(reply["fields"]["uid"].GetInt(), 7001);
  EXPECT_STREQ(reply["fields"]["uname"].GetString(), "张三");
  EXPECT_EQ(reply["fields"]["login_type"].GetInt(), 1);
  EXPECT_STREQ(reply["fields"]["token"].GetString(), "tok");
  // The ping after the login carried the uid the reply gave.
  EXPECT_EQ(docs[2]["uid"].GetInt(), 7001);
  EXPECT_LT(docs[0]["seq"].GetInt(), docs[1]["seq"].GetInt());
}

TEST(HarnessProgramTest, TheFirstFailureEndsTheRunUnlessToldToKeepGoing) {
  TempFolder dir;
  WriteFile(dir / "script.txt", "sleep 1\nfrobnicate\nsleep 1\n");
  int code = -1;
  EXPECT_EQ(Lines(RunHarness({"--script", dir / "script.txt"}, &code)),
            (std::vector<std::string>{"ok", "fail unknown command: frobnicate"}));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(Lines(RunHarness({"--keep-going", "--script", dir / "script.txt"}, &code)),
            (std::vector<std::string>{"ok", "fail unknown command: frobnicate", "ok"}));
  EXPECT_EQ(code, 1);
}

TEST(HarnessScriptTest, MalformedCommandsFailWithAReason) {
  TcpPeer console;
  harness::Script script(nullptr, kWait);
  ASSERT_EQ(script.Run("connect 127.0.0.1 " + std::to_string(console.port())), "ok");
  const std::pair<const char*, const char*> cases[] = {
      {"send login onlyname", "fail missing password"},
      {"send ping extra", "fail unexpected word: extra"},
      {"send seat 00-00-00-00-00-00 x", "fail not a number for seat: x"},
      {"send fly", "fail unknown message: fly"},
      {"send raw 0g", "fail bad hex: 0g"},
      {"send progress hex:abc", "fail bad hex text: hex:abc"},
      {"send progress \"open", "fail unterminated quote"},
      {"split 5,3 ping", "fail cut positions must be positive and ascending: 5,3"},
      {"split 8 ping", "fail cut at 8 is not inside the 8 bytes"},
      {"split 4 ping ;", "fail empty message next to ;"},
      {"merge ping", "fail merge needs two messages or more, separated by ;"},
      {"merge ping ; ; ping", "fail empty message next to ;"},
      {"expect 19 50", "fail no message of type 19 within 50 ms"},
      {"expect closed 50", "fail still open after 50 ms"},
      {"upload 127.0.0.1 1 /nonexistent/file.zip", "fail cannot read /nonexistent/file.zip"},
      {"download 127.0.0.1 1 sideways", "fail unexpected word: sideways"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(script.Run(line), answer) << line;
  EXPECT_EQ(script.Run("   # comment"), "");
}

TEST(HarnessScriptTest, StudentsAreSeparateAndKeepTheirOwnUid) {
  TcpPeer console;
  harness::Script script(nullptr, kWait);
  const std::string connect = "connect 127.0.0.1 " + std::to_string(console.port());
  ASSERT_EQ(script.Run(connect), "ok");
  int first = console.Accept();
  ASSERT_EQ(script.Run("uid 5"), "ok");
  ASSERT_EQ(script.Run("student other"), "ok");
  ASSERT_EQ(script.Run(connect), "ok");
  int second = console.Accept();
  ASSERT_EQ(script.Run("send ping"), "ok");
  ASSERT_EQ(script.Run("student s1"), "ok");
  ASSERT_EQ(script.Run("send ping"), "ok");
  EXPECT_EQ(Hex(ReadExactly(second, 8)), "0100000000000000");
  EXPECT_EQ(Hex(ReadExactly(first, 8)), "0100000005000000");
  SendAll(second, Golden(8, {{0, "1400000000000000"}}));
  EXPECT_EQ(script.Run("expect 20 100"), "fail no message of type 20 within 100 ms");
  ASSERT_EQ(script.Run("student other"), "ok");
  EXPECT_EQ(script.Run("expect 20").rfind("ok {", 0), 0u);
  close(second);
  EXPECT_EQ(script.Run("expect closed"), "ok");
  EXPECT_EQ(script.Run("expect 4 100"), "fail no message of type 4 before the channel closed");
  close(first);
}

TEST(HarnessScriptTest, UploadAndDownloadCommandsReportTheTransfer) {
  TempFolder dir;
  WriteFile(dir / "9001_1_2_3_4.zip", "PK-data");
  TcpPeer console;
  harness::Script script(nullptr, kWait);
  const std::string at = "127.0.0.1 " + std::to_string(console.port());
  // Runs line while the console plays its part on the connection.
  auto with_console = [&](const std::string& line, auto console_part) {
    std::thread peer([&] {
      int fd = console.Accept();
      console_part(fd);
      close(fd);
    });
    std::string answer = script.Run(line);
    peer.join();
    return answer;
  };

  std::string upload;
  EXPECT_EQ(with_console("upload " + at + " " + (dir / "9001_1_2_3_4.zip") + " truncate 3",
                         [&](int fd) { upload = ReadUntilClosed(fd); }),
            "ok {\"sent\":3,\"size\":7,\"closed\":true}");
  EXPECT_EQ(upload.size(), 8u + 220u + 3u);
  EXPECT_EQ(upload.substr(20, 17), std::string("9001_1_2_3_4.zip\0", 17));  // the base name
  EXPECT_EQ(upload.substr(228), "PK-");

  // A console that refuses an upload reads the headers and drops the rest.
  WriteFile(dir / "big.zip", std::string(16 << 20, 'z'));
  auto refuse = [](int fd) { ReadExactly(fd, 228); };
  EXPECT_EQ(with_console("upload " + at + " " + (dir / "big.zip"), refuse).rfind("fail send failed {", 0), 0u);
  std::string refused = with_console("upload " + at + " " + (dir / "big.zip") + " any", refuse);
  EXPECT_EQ(refused.rfind("ok {\"sent\":", 0), 0u) << refused;
  EXPECT_LT(std::stoll(refused.substr(std::string("ok {\"sent\":").size())), 16 << 20);

  auto half_file = [](int fd) {
    ReadExactly(fd, 8);
    SendAll(fd, Golden(220, {{8, "0a000000"}}) + "12345");  // 5 of 10 bytes
  };
  std::string cut = with_console("download " + at + " any", half_file);
  EXPECT_EQ(cut.rfind("ok {", 0), 0u);
  EXPECT_NE(cut.find("\"size\":10,\"received\":5,\"complete\":false"), std::string::npos) << cut;
  EXPECT_EQ(with_console("download " + at, half_file).rfind("fail incomplete download {", 0), 0u);
}

TEST(HarnessDiscoveryTest, SendsTheProbeAndCollectsTheReplies) {
  struct Case {
    const char* probe;
    std::string sent;
    std::string reply;
    const char* fields;
  };
  // Marker, teacher 李老师 (GBK c0eec0cfcaa6), exam "E1" and, in the long form, seat 12.
  const std::string reply_head = Hex(std::string("vudaze udp server 1"));
  const Case cases[] = {
      {"mac 00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E",
       Golden(236, {{0, reply_head}, {32, "c0eec0cfcaa6"}, {132, "4531"}, {232, "0c000000"}}),
       "\"fields\":{\"marker\":\"vudaze udp server 1\",\"teacher\":\"李老师\",\"exam_name\":\"E1\",\"seat\":12}"},
      {"client", "vudaze udp client 1", Golden(232, {{0, reply_head}}),
       "\"fields\":{\"marker\":\"vudaze udp server 1\",\"teacher\":\"\",\"exam_name\":\"\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    UdpPeer console;
    std::thread peer([&] {
      int from_port = 0;
      std::string got = console.Receive(kWait, nullptr, &from_port);
      EXPECT_EQ(got, c.sent);
      console.SendTo(from_port, c.reply);
    });
    harness::Script script(nullptr, kWait);
    std::string answer =
        script.Run("discover 127.0.0.1 " + std::to_string(console.port()) + " " + c.probe + " wait 300");
    peer.join();
    EXPECT_EQ(answer.rfind("ok {\"replies\":[{", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"channel\":\"discovery\",\"length\":" + std::to_string(c.reply.size())), std::string::npos)
        << answer;
    EXPECT_NE(answer.find(c.fields), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"from\":\"127.0.0.1:" + std::to_string(console.port()) + "\""), std::string::npos);
  }
}

TEST(HarnessDiscoveryTest, ADatagramListenerGetsTheWakeUp) {
  harness::Script script(nullptr, kWait);
  std::string bound = script.Run("listen-udp 0");
  ASSERT_EQ(bound.rfind("ok {\"port\":", 0), 0u);
  int port = std::stoi(bound.substr(std::string("ok {\"port\":").size()));
  UdpPeer console;
  console.SendTo(port, "start");
  std::string got = script.Run("expect datagram");
  EXPECT_NE(got.find("\"channel\":\"udp\",\"length\":5,\"hex\":\"7374617274\""), std::string::npos) << got;
  EXPECT_EQ(script.Run("expect datagram 50"), "fail no datagram within 50 ms");
}

}  // namespace
}  // namespace harness_test
