// The file channel both ways against a console played by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "standins/harness/student.h"
#include "tests/standins/harness/fake_peer.h"

namespace harness_test {
namespace {

// The console's DownloadMsg: everything zero but the size at offset 8.
std::string ConsoleHeader(const std::string& size_hex) { return Golden(220, {{8, size_hex}}); }

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

struct DownloadCase {
  const char* name;
  std::int32_t request;
  std::string request_hex;  // what the console must read first
  std::string send;         // what the console answers before it closes
  bool complete;
  std::int64_t size;
  std::int64_t received;
};

TEST(HarnessDownloadTest, ReadsTheHeaderAndTheAnnouncedBytes) {
  const std::string body = Pattern(100000);
  const DownloadCase cases[] = {
      {"exam package", 8, "0800000039300000", ConsoleHeader("a0860100") + body, true, 100000, 100000},
      {"update package", 3, "0300000039300000", ConsoleHeader("03000000") + "abc", true, 3, 3},
      {"empty file", 8, "0800000039300000", ConsoleHeader("00000000"), true, 0, 0},
      {"cut short", 8, "0800000039300000", ConsoleHeader("e8030000") + body.substr(0, 400), false, 1000, 400},
      {"closed without a header", 8, "0800000039300000", "", false, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer console;
    std::string request;
    std::thread peer([&] {
      int fd = console.Accept();
      request = ReadExactly(fd, 8);
      SendAll(fd, c.send);
      close(fd);
    });
    harness::Student s;
    s.set_uid(12345);
    harness::DownloadOptions options;
    options.request = c.request;
    options.keep_data = true;
    auto result = s.Download("127.0.0.1", console.port(), options);
    peer.join();
    EXPECT_EQ(Hex(request), c.request_hex);
    EXPECT_TRUE(result.connected);
    EXPECT_EQ(result.complete, c.complete);
    EXPECT_EQ(result.size, c.size);
    EXPECT_EQ(result.received, c.received);
    EXPECT_EQ(result.got_header, c.size >= 0);
    if (c.size >= 0) {
      EXPECT_EQ(result.data, c.send.substr(220));
    }
  }
}

TEST(HarnessDownloadTest, HashesAndSavesTheBytesAndRecordsTheTransfer) {
  TcpPeer console;
  std::thread peer([&] {
    int fd = console.Accept();
    ReadExactly(fd, 8);
    SendAll(fd, ConsoleHeader("03000000") + "abc");
    close(fd);
  });
  auto dir = std::filesystem::temp_directory_path() / ("harness-dl-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  harness::Recorder record;
  ASSERT_TRUE(record.Open((dir / "record.jsonl").string()));
  harness::Student s("pupil", &record);
  harness::DownloadOptions options;
  options.save_path = (dir / "exam.zip").string();
  auto result = s.Download("127.0.0.1", console.port(), options);
  peer.join();
  EXPECT_EQ(result.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::ifstream saved(options.save_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "abc");
  std::ifstream lines(dir / "record.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_NE(line.find("\"student\":\"pupil\",\"channel\":\"file\",\"type\":8,\"uid\":0,\"length\":223"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"hex\":\"" + Hex(ConsoleHeader("03000000")) + "\""), std::string::npos);
  EXPECT_NE(line.find("\"size\":3,\"received\":3,\"sha256\":\"ba7816bf"), std::string::npos);
  std::filesystem::remove_all(dir);
}

struct UploadCase {
  const char* name;
  harness::UploadOptions options;
  std::size_t file_bytes_sent;
  std::string header_hex;  // request header and DownloadMsg as the console reads them
};

TEST(HarnessUploadTest, SendsTheRequestTheHeaderAndTheFile) {
  const std::string file = Pattern(20000);
  const std::string name = "9001_20261213_8801_7001_12.zip";
  const std::string name_hex = Hex(name);
  harness::UploadOptions truncated;
  truncated.truncate = 1000;
  harness::UploadOptions counted;
  counted.already = 5;
  counted.counter = 3;
  const UploadCase cases[] = {
      {"whole file", {}, 20000, Hex(Golden(228, {{0, "09000000591b0000"}, {16, "204e0000"}, {20, name_hex}}))},
      // The header still announces the whole size.
      {"truncated", truncated, 1000, Hex(Golden(228, {{0, "09000000591b0000"}, {16, "204e0000"}, {20, name_hex}}))},
      {"counters", counted, 20000,
       Hex(Golden(228, {{0, "09000000591b0000"}, {12, "05000000204e0000"}, {20, name_hex}, {224, "03000000"}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer console;
    std::string got;
    std::thread peer([&] {
      int fd = console.Accept();
      got = ReadUntilClosed(fd);
      close(fd);
    });
    harness::Student s;
    s.set_uid(7001);
    auto result = s.Upload("127.0.0.1", console.port(), name, file, c.options);
    peer.join();
    EXPECT_TRUE(result.sent_all);
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.sent, static_cast<std::int64_t>(c.file_bytes_sent));
    ASSERT_EQ(got.size(), 228 + c.file_bytes_sent);
    EXPECT_EQ(Hex(got.substr(0, 228)), c.header_hex);
    EXPECT_TRUE(got.substr(228) == file.substr(0, c.file_bytes_sent));
  }
}

TEST(HarnessUploadTest, WaitsForTheConsoleToCloseAfterTheFile) {
  TcpPeer console;
  std::atomic<bool> console_closed{false};
  std::thread peer([&] {
    int fd = console.Accept();
    ReadExactly(fd, 228 + 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    console_closed = true;
    close(fd);
  });
  harness::Student s;
  auto result = s.Upload("127.0.0.1", console.port(), "a.zip", "0123456789");
  EXPECT_TRUE(console_closed.load()) << "the upload returned before the console was done";
  EXPECT_TRUE(result.closed);
  peer.join();
}

}  // namespace
}  // namespace harness_test
