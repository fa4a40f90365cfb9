// The report sender against receivers that answer without end: a trickle of
// bytes and a body that never ends each fail the report at their bound.
#include "Fallwick/reportsender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/teacher/remote/support/web_server.h"

namespace {

// A receiver: /ok answers "ok", /trickle a byte every half second and
// /endless block after block, both for as long as anyone reads.
class Receiver {
 public:
  Receiver() {
    server_.SetHandler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/trickle") {
        res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          return !closing_ && sink.write("x", 1);
        });
      } else if (req.path == "/endless") {
        res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
          const std::string block(16 * 1024, 'y');
          return !closing_ && sink.write(block.data(), block.size());
        });
      } else {
        res.set_content("ok", "text/plain");
      }
    });
  }
  ~Receiver() { Close(); }
  // Ends every reply in progress.
  void Close() { closing_ = true; }
  std::string url(const std::string& path) const { return "http://" + server_.host() + path; }

 private:
  std::atomic<bool> closing_{false};
  WebServer server_;
};

TEST(ReportSender, AReplyWithoutEndFailsTheReportAtItsBound) {
  struct Case {
    const char* path;
    fallwick::ReportBounds bounds;
    bool posted;
    std::string error;  // its start
  } cases[] = {
      {"/ok", {2, 64 * 1024}, true, ""},
      {"/trickle", {2, 64 * 1024}, false, "Operation timed out"},
      {"/endless", {}, false, "reply longer than 1048576 bytes"},
      {"/endless", {600, 64 * 1024}, false, "reply longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Receiver receiver;
    testsupport::TempDir dir;
    const fallwick::ReportSender sender(dir.File("checkpoint.txt"), c.bounds);
    auto sent = std::async(std::launch::async, [&] {
      return sender.Send(receiver.url(c.path), {{"InfoType", "log_info"}}, {});
    });
    const bool returned = sent.wait_for(testsupport::kPatience) == std::future_status::ready;
    if (!returned) receiver.Close();  // lets the call end, so that the test can
    ASSERT_TRUE(returned);
    const fallwick::ReportOutcome outcome = sent.get();
    EXPECT_EQ(outcome.posted, c.posted);
    EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << outcome.error;
    EXPECT_LE(outcome.reply.size(), c.bounds.replyBytes);
    EXPECT_EQ(dir.Read("checkpoint.txt").empty(), !c.posted) << "only an accepted report is counted";
  }
}

}  // namespace
