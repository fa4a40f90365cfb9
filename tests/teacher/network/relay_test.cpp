// The student web-request relay: requests of a student's page go to the web
// service with the student's token, each answer comes back with its own
// sequence number.
#include <gtest/gtest.h>
#include <httplib.h>

#include "protocol/proxy.h"
#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "tests/teacher/network/support/fixture.h"
#include "tests/teacher/network/support/webclient.h"

namespace {

using namespace nettest;

// A web service that answers with what it was asked.
class EchoService {
 public:
  // The routes are set before the server listens, and the constructor returns only once the server
  // runs, so a test can send its first request straight away.
  EchoService() {
    server_.Get("/dorozi/api/common", [this](const httplib::Request& req, httplib::Response& res) {
      // The pause comes before the request is noted, so a slow request is both recorded and
      // answered after a quick one sent behind it.
      if (req.has_param("slow")) std::this_thread::sleep_for(400ms);
      // The target is the path with its query as it was sent, so a test can check the order of the
      // parameters and the place of the token.
      Keep("GET " + req.target);
      res.set_content("{\"status\":0,\"data\":\"" + req.get_param_value("a") + "\"}", "application/json");
    });
    server_.Post("/dorozi/api/common", [this](const httplib::Request& req, httplib::Response& res) {
      Keep("POST " + req.body);
      res.set_content("{\"status\":0,\"data\":\"posted\"}", "application/json");
    });
    // The system picks a free port here, before the thread starts, so host() is valid as soon as
    // the constructor is done.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~EchoService() {
    // stop() makes listen_after_bind() return; without it the join below would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since the handlers add to the list from the server's own
  // threads.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  void Keep(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    seen_.push_back(what);
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> seen_;
};

// The text goes in unchecked, so a test can also send what is not JSON.
Bytes Request(int32_t seq, const std::string& text) {
  proto::ProxyRequest r;
  r.seq = seq;
  r.text = text;
  return r.Encode();
}

// Empty when no answer arrived; tests assert on it before they read the fields.
std::optional<proto::ProxyResponse> Answer(Student& s) {
  auto m = s.Expect(TcpProxyRes);
  if (!m) return std::nullopt;
  return proto::ProxyResponse::Decode(*m);
}

class ClassroomWebRelay : public ::testing::Test {
 protected:
  // service_ is declared before client_, so its port is known when the client's host is built, and
  // it is destroyed last, after the console and the student.
  ClassroomWebRelay() : client_(service_.host()) {}
  void SetUp() override {
    net_.AddStudent(7001);
    StudentData entry;
    entry.uidStr = "7001";
    entry.tokenStr = "st7001token";
    stuMap.Put(7001, entry);
    student_ = net_.ConnectAs(7001);
    // The echoed ping shows that the console serves this connection before a test sends its
    // request.
    student_->Send(Header(TcpStuPing, 7001));
    ASSERT_TRUE(student_->Expect(TcpStuPing));
  }
  std::string Url() { return "http://" + service_.host() + "/dorozi/api/common"; }

  EchoService service_;
  WebClient client_;
  NetServer net_;
  std::unique_ptr<Student> student_;
};

// The pairs are sent as b, then a, with a number for a; the service must see a=1&b=2, sorted by
// key, with the number as text and the token last.
TEST_F(ClassroomWebRelay, QueryAndReply) {
  student_->Send(
      Request(5, R"({"url":")" + Url() + R"(","data":[{"key":"b","value":"2"},{"key":"a","value":1}],"type":"GET"})"));
  auto answer = Answer(*student_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->seq, 5);
  EXPECT_EQ(answer->uid, 7001);
  EXPECT_EQ(answer->text, R"({"status":0,"data":"1"})");
  ASSERT_EQ(service_.Seen().size(), 1u);
  EXPECT_EQ(service_.Seen()[0], "GET /dorozi/api/common?a=1&b=2&_token=st7001token");
  // The student's entry keeps the sequence number of the request.
  EXPECT_EQ(stuMap.Get(7001)->seqProxy, 5);

  // Parameters may also come as an object, and an empty type goes out as a POST with the same form
  // text in its body.
  student_->Send(Request(6, R"({"url":")" + Url() + R"(","data":{"a":"1"},"type":""})"));
  answer = Answer(*student_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->seq, 6);
  EXPECT_EQ(service_.Seen().back(), "POST a=1&_token=st7001token");
}

TEST_F(ClassroomWebRelay, EachAnswerCarriesItsOwnSequenceNumber) {
  student_->Send(Request(1, R"({"url":")" + Url() + R"(","data":{"a":"slow","slow":"1"},"type":"GET"})"));
  student_->Send(Request(2, R"({"url":")" + Url() + R"(","data":{"a":"quick"},"type":"GET"})"));
  // The answers may come in either order, so they are filed by number; a number used twice would
  // leave the other entry empty and fail below.
  std::map<int32_t, std::string> bySeq;
  for (int i = 0; i < 2; ++i) {
    auto answer = Answer(*student_);
    ASSERT_TRUE(answer);
    bySeq[answer->seq] = answer->text;
  }
  EXPECT_EQ(bySeq[1], R"({"status":0,"data":"slow"})");
  EXPECT_EQ(bySeq[2], R"({"status":0,"data":"quick"})");
}

TEST_F(ClassroomWebRelay, RequestsThatCannotBeRelayedGetAnErrorReply) {
  // Only the port differs from the service's address; the path is the right one.
  const std::string elsewhere = "http://127.0.0.1:1/dorozi/api/common";
  struct Case {
    int32_t seq;
    std::string text;
  };
  // In case 15 the raw string is broken off because \xff needs an ordinary literal to become one
  // byte.
  const Case cases[] = {
      {11, R"({"url":")" + elsewhere + R"(","data":{"a":"1"},"type":"GET"})"},  // not the web service
      {12, R"({"url":")" + Url() + R"(","data":[],"type":"GET"})"},             // no parameters
      {13, "not json"},
      {15, R"({"url":")" + Url() + "\",\"data\":{\"a\":\"1\xff\"},\"type\":\"GET\"}"},  // not GBK text
  };
  for (const auto& c : cases) {
    student_->Send(Request(c.seq, c.text));
    auto answer = Answer(*student_);
    ASSERT_TRUE(answer) << c.text;
    EXPECT_EQ(answer->seq, c.seq);
    EXPECT_EQ(parseReplyStatus(answer->text), 1) << c.text;
  }
  // Checked after all the error replies are in: none of these requests got as far as the service.
  EXPECT_TRUE(service_.Seen().empty());

  // A student without a token gets the scoring-finished failure and an error.
  stuMap.Update(7001, [](StudentData& e) { e.tokenStr.clear(); });
  student_->Send(Request(14, R"({"url":")" + Url() + R"(","data":{"a":"1"},"type":"GET"})"));
  EXPECT_TRUE(student_->Expect(TcpStuEvaluteFinish));
  auto answer = Answer(*student_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->seq, 14);
  EXPECT_TRUE(service_.Seen().empty());
}

// The URL names the client's own host, unlike case 11 above, so the request is accepted for
// relaying and fails only at the connection. The student must then read the network failure text
// under his own sequence number.
TEST(ClassroomWebRelayFailure, FailedWebRequestGetsAnErrorReply) {
  int closed = FreePortPair();
  WebClient client("127.0.0.1:" + std::to_string(closed));
  NetServer net;
  net.AddStudent(7001);
  StudentData entry;
  entry.uidStr = "7001";
  entry.tokenStr = "st7001token";
  stuMap.Put(7001, entry);
  auto s = net.ConnectAs(7001);
  s->Send(Header(TcpStuPing, 7001));
  ASSERT_TRUE(s->Expect(TcpStuPing));
  std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/dorozi/api/common";
  s->Send(Request(21, R"({"url":")" + url + R"(","data":{"a":"1"},"type":"GET"})"));
  auto answer = Answer(*s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->seq, 21);
  EXPECT_EQ(ParseResponseJson(answer->text), "当前网络连接失败，请检查网络");
}

}  // namespace
