// A student machine's day at the console, played by the student harness
// (which writes every byte layout itself) against the web stand-in.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "teacher/network/filechannel.h"
#include "teacher/network/progressfloor.h"
#include "tests/teacher/network/support/fixture.h"
#include "tests/teacher/network/support/uploads.h"
#include "tests/teacher/network/support/webclient.h"
#include "tests/teacher/network/support/webstandin.h"

namespace {

using namespace nettest;

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ClassroomHarness, AStudentMachinesDay) {
  WebStandin web;
  ASSERT_FALSE(web.host().empty());
  WebClient client(web.host());
  NetServer net;
  net.AddStudent(7001);
  std::string package(300000, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 + 7);
  WriteFile(net.dir.path() + "/download/9001.zip", package);
  LoadExamPackage();
  ASSERT_TRUE(CDatabase::GetInstance()->InsertSeatReocrd({12, 0, "127.0.0.1", "00-1A-2B-3C-4D-5E"}));

  harness::Student s;
  ASSERT_TRUE(s.Connect("127.0.0.1", net.port));
  auto info = s.Receive(TcpExamInfo, testsupport::kPatienceMs);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bytes.size(), 8192u);

  ASSERT_TRUE(s.SendSeatCheck("00-1A-2B-3C-4D-5E", 0));
  auto version = s.Receive(TcpStuCheckUpdate, testsupport::kPatienceMs);
  ASSERT_TRUE(version);
  EXPECT_EQ(proto::VersionReply::Decode(AsBytes(version->bytes))->seat_no, 12);

  ASSERT_TRUE(s.SendLogin("s7001", "123456"));
  auto login = s.Receive(TcpStuLogin, testsupport::kPatienceMs);
  ASSERT_TRUE(login);
  EXPECT_TRUE(proto::LoginReply::Decode(AsBytes(login->bytes))->ok);
  EXPECT_EQ(s.uid(), 7001);
  ASSERT_TRUE(net.sink.WaitFor(WM_LISTWND_CB, StuLoginCb));

  // A ping split inside its header, then two pings and a progress report in
  // one send.
  ASSERT_TRUE(s.SendSplit(std::string(reinterpret_cast<const char*>(Header(TcpStuPing, 7001).data()), 8), {3}));
  ASSERT_TRUE(s.Receive(TcpStuPing, testsupport::kPatienceMs));
  Bytes merged =
      Concat({Header(TcpStuPing, 7001), Header(TcpStuPing, 7001), proto::ProgressMsg{7001, "第 5 题"}.Encode()});
  ASSERT_TRUE(s.SendRaw(std::string(merged.begin(), merged.end())));
  EXPECT_TRUE(s.Receive(TcpStuPing, testsupport::kPatienceMs));
  EXPECT_TRUE(s.Receive(TcpStuPing, testsupport::kPatienceMs));
  auto progress = net.sink.WaitFor(WM_LISTWND_CB, StuProgressCb);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->text, "第 5 题");

  auto download = s.Download("127.0.0.1", net.port + 1);
  EXPECT_TRUE(download.complete);
  EXPECT_EQ(download.size, static_cast<int64_t>(package.size()));
  EXPECT_EQ(download.sha256, Sha256Hex(package));
  EXPECT_EQ(net.sink.WaitFor(WM_LISTWND_CB, StuDownloadEndCb)->value, 7001);

  const std::string name = "9001_20261213093000_8801_7001_12.zip";
  auto upload = s.Upload("127.0.0.1", net.port + 1, name, "answers");
  EXPECT_TRUE(upload.sent_all);
  auto added = net.sink.WaitFor(WM_LISTWND_CB, AddUploadCb);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->text, name);
  harness::UploadOptions cut;
  cut.truncate = 3;
  s.Upload("127.0.0.1", net.port + 1, name, "more answers", cut);
  EXPECT_TRUE(s.Receive(TcpStuAnsCheckError, testsupport::kPatienceMs));
  EXPECT_EQ(ReadFile(net.dir.path() + "/upload/9001/20261213093000/" + name), "answers");

  ASSERT_TRUE(s.SendHeader(TcpStuLogout));
  auto logout = net.sink.WaitFor(WM_LISTWND_CB, StuLogoutCb);
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->value, 7001);
  s.Close();
  auto gone = net.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->value, 0) << "a student that logged out leaves as uid 0";
}

// A machine on the classroom network that holds connections to the file
// channel: 300 of them, each made in one of two ways, and, for those that
// trickle, one more byte on each every 20 s until it is told to stop.
class HostileHost {
 public:
  enum class Way { kTrickleTheRequest, kAskAndNeverRead };
  HostileHost(int filePort, Way way) {
    const Bytes ask = Header(TcpFileDownload, 7001);
    for (int i = 0; i < 300; ++i) {
      int fd = OpenFrom("127.0.0.9", filePort, 4096);
      if (fd < 0) continue;
      if (way == Way::kAskAndNeverRead) {
        send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
      } else {
        send(fd, ask.data(), 1, MSG_NOSIGNAL);
      }
      fds_.push_back(fd);
    }
    if (way == Way::kTrickleTheRequest) trickle_ = std::thread([this] { Trickle(); });
  }
  ~HostileHost() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    stopped_.notify_all();
    if (trickle_.joinable()) trickle_.join();
    for (int fd : fds_) close(fd);
  }
  size_t held() const { return fds_.size(); }
  // How many of its connections the console has closed.
  size_t ClosedByTheConsole() const {
    size_t closed = 0;
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      closed += poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    return closed;
  }

 private:
  void Trickle() {
    const char byte = 0;
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopped_.wait_for(guard, std::chrono::seconds(20), [this] { return stop_; })) {
      for (int fd : fds_) send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }

  std::vector<int> fds_;
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread trickle_;
};

// A room of students, on their command channels, all download the exam
// package at once, once each, while a hostile host holds connections to
// the file channel; every student gets the whole package. A connection that
// never completes its request is closed by the console.
TEST(ClassroomHarness, ARoomDownloadsWhileAHostHoldsConnections) {
  RaiseDescriptorLimit();
  // The console frees a held connection once nothing moved on it for its
  // stall window, which a slow lossy link makes long; the rule is the same
  // with a shorter window, and keeps the test within its time.
  struct ShortStall {
    ShortStall() { SetTransferBounds(classroom::TransferBounds{std::chrono::seconds(10), classroom::kFloorWindow}); }
    ~ShortStall() { SetTransferBounds(classroom::TransferBounds{}); }
  } shortStall;
  for (auto way : {HostileHost::Way::kTrickleTheRequest, HostileHost::Way::kAskAndNeverRead}) {
    SCOPED_TRACE(way == HostileHost::Way::kTrickleTheRequest ? "trickles its request" : "asks and never reads");
    NetServer net;
    // Larger than the system lets a connection's send buffer grow: a
    // transfer to a host that never reads cannot end by itself.
    std::string package(8 << 20, '\0');
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 + (i >> 9));
    WriteFile(net.dir.path() + "/download/9001.zip", package);
    LoadExamPackage();
    const std::string digest = Sha256Hex(package);

    HostileHost hostile(net.port + 1, way);
    ASSERT_EQ(hostile.held(), 300u);

    constexpr int kRoom = 12;
    std::vector<std::unique_ptr<harness::Student>> room;
    for (int i = 0; i < kRoom; ++i) {
      room.push_back(std::make_unique<harness::Student>());
      ASSERT_TRUE(room.back()->Connect("127.0.0.1", net.port)) << i;
      ASSERT_TRUE(room.back()->Receive(TcpExamInfo, testsupport::kPatienceMs)) << i;
    }
    std::vector<harness::DownloadResult> results(kRoom);
    std::vector<std::thread> downloads;
    for (int i = 0; i < kRoom; ++i) {
      downloads.emplace_back([&, i] { results[i] = room[i]->Download("127.0.0.1", net.port + 1); });
    }
    for (auto& t : downloads) t.join();
    for (int i = 0; i < kRoom; ++i) {
      EXPECT_TRUE(results[i].complete) << "student " << i << " got " << results[i].received << " bytes";
      EXPECT_EQ(results[i].sha256, digest) << i;
    }
    if (way == HostileHost::Way::kTrickleTheRequest) {
      EXPECT_TRUE(testsupport::WaitUntil([&] { return hostile.ClosedByTheConsole() == hostile.held(); }))
          << hostile.ClosedByTheConsole() << " of " << hostile.held() << " closed";
    }
  }
}

}  // namespace
