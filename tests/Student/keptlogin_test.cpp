// The login a student client keeps across its own restart: kept whole and
// for its owner's eyes only, used only with its console and in its session,
// and a file that is not one is refused and goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Student/keptlogin.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Gives every test that needs a login in memory the same values, so a test can compare a loaded
// copy with a second call. handedIn and deviceTested are both true here because a loader that
// dropped them would most likely leave them false.
KeptLogin Sample() {
  KeptLogin login;
  login.consoleIp = "192.168.1.10";
  login.consolePort = 9100;
  login.examId = "9001";
  login.examNo = "E20261213";
  login.uid = 7001;
  login.token = "st7001token";
  login.userName = "s7001";
  login.realName = "张三";
  login.className = "初三(1)班";
  login.studentNo = "20267001";
  login.accountFlag = 2;
  login.handedIn = true;
  login.deviceTested = true;
  login.contentId = "8804";
  return login;
}

TEST(KeptLogin, IsKeptWholeAndReadableByItsOwnerAlone) {
  testsupport::TempDir dir;
  const std::string path = dir / "kept_login.json";
  ASSERT_TRUE(SaveKeptLogin(path, Sample()));
  const fs::perms perms = fs::status(path).permissions();
  // Masks out the owner's bits: a mode of 0600 leaves 0600 & 0077 = 0 and passes, while 0640
  // leaves 0040 and fails.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  // A finished save leaves no second file with the .new suffix beside the login.
  EXPECT_FALSE(fs::exists(path + ".new"));

  const std::optional<KeptLogin> back = LoadKeptLogin(path);
  // Must stop the test on failure, since the lines below dereference the optional.
  ASSERT_TRUE(back);
  const KeptLogin want = Sample();
  EXPECT_EQ(back->consoleIp, want.consoleIp);
  EXPECT_EQ(back->consolePort, want.consolePort);
  EXPECT_EQ(back->examId, want.examId);
  EXPECT_EQ(back->examNo, want.examNo);
  EXPECT_EQ(back->uid, want.uid);
  EXPECT_EQ(back->token, want.token);
  EXPECT_EQ(back->userName, want.userName);
  EXPECT_EQ(back->realName, want.realName);
  EXPECT_EQ(back->className, want.className);
  EXPECT_EQ(back->studentNo, want.studentNo);
  EXPECT_EQ(back->accountFlag, want.accountFlag);
  EXPECT_TRUE(back->handedIn);
  EXPECT_TRUE(back->deviceTested);
  EXPECT_EQ(back->contentId, want.contentId);

  RemoveKeptLogin(path);
  // With the file gone, loading gives an empty optional, the same result as for a refused file.
  EXPECT_FALSE(LoadKeptLogin(path));
}

// The first row matches in all four values, and each later row changes exactly one of them, so a
// failing row points at the comparison that is missing. For example, port 9200 against the kept
// 9100 must refuse the login although address, exam and session agree.
TEST(KeptLogin, ServesOnlyItsConsoleAndItsSession) {
  struct Case {
    const char* what;
    std::string ip;
    int32_t port;
    std::string examId, examNo;
    bool kept;
  };
  const KeptLogin login = Sample();
  for (const Case& c : {
           Case{"its console and session", "192.168.1.10", 9100, "9001", "E20261213", true},
           Case{"another console", "192.168.1.11", 9100, "9001", "E20261213", false},
           Case{"another port of the machine", "192.168.1.10", 9200, "9001", "E20261213", false},
           Case{"another exam", "192.168.1.10", 9100, "9002", "E20261213", false},
           Case{"another session of the exam", "192.168.1.10", 9100, "9001", "E20261214", false},
           Case{"a session without a number", "192.168.1.10", 9100, "9001", "", false},
       }) {
    // An empty session number is compared like any other and does not act as a wildcard.
    EXPECT_EQ(IsKeptFor(login, c.ip, c.port, c.examId, c.examNo), c.kept) << c.what;
  }
}

TEST(KeptLogin, AFileThatIsNotALoginIsRefusedAndRemoved) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The valid text from which most bad rows are made by one edit. It has neither device_tested nor
  // content_id, so both may be absent, but the rows below show that a wrong type in either is
  // refused.
  const std::string whole =
      R"({"console_ip":"192.168.1.10","console_port":9100,"exam_id":"9001","exam_no":"E1","uid":7001,)"
      R"("token":"t","uname":"s","real_name":"r","class_name":"c","student_no":"n","account_flag":0,"handed_in":false})";
  // Swaps one member in a copy of the text, from its name up to the next comma or closing brace:
  // "uid":7001 becomes "uid":0 and the rest stays. The member must occur in the text, or replace
  // throws std::out_of_range, and its value must hold no comma or brace, or the cut ends too
  // early. The replacement may bring further members, which is how device_tested and content_id
  // get in.
  auto without = [&whole](const std::string& member, const std::string& with) {
    std::string text = whole;
    const size_t at = text.find(member);
    const size_t end = text.find_first_of(",}", at);
    return text.replace(at, end - at, with);
  };
  testsupport::TempDir dir;
  const std::string path = dir / "kept_login.json";
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is loaded.
  std::ofstream(path) << whole;
  // If the unedited text were refused, the refusals below would prove nothing about the edits.
  ASSERT_TRUE(LoadKeptLogin(path)) << "the sample itself is a login";
  // Most rows stay well-formed JSON, so it is the content that must be refused. In the last row
  // the 70000 added spaces are legal JSON whitespace, which leaves the size as the only reason to
  // refuse it.
  for (const Case& c : {
           Case{"empty", ""},
           Case{"not JSON", "uid=7001"},
           Case{"cut off", whole.substr(0, whole.size() / 2)},
           Case{"an array", "[1,2]"},
           Case{"no token", without(R"("token":"t")", R"("tok":"t")")},
           Case{"an empty token", without(R"("token":"t")", R"("token":"")")},
           Case{"no student", without(R"("uid":7001)", R"("uid":0)")},
           Case{"a uid as text", without(R"("uid":7001)", R"("uid":"7001")")},
           Case{"no console", without(R"("console_ip":"192.168.1.10")", R"("console_ip":"")")},
           Case{"no exam", without(R"("exam_id":"9001")", R"("exam_id":"")")},
           Case{"a flag out of range", without(R"("account_flag":0)", R"("account_flag":300)")},
           Case{"no hand-in flag", without(R"("handed_in":false)", R"("handed":false)")},
           Case{"a device test as a number", without(R"("handed_in":false)", R"("handed_in":false,"device_tested":1)")},
           Case{"a paper as a number", without(R"("handed_in":false)", R"("handed_in":false,"content_id":8804)")},
           Case{"too large", whole + std::string(70000, ' ')},
       }) {
    // Creates the file afresh, as loading the previous row should have deleted it. The empty row
    // still yields a file, of zero bytes.
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_FALSE(LoadKeptLogin(path)) << c.what;
    // Loading does the removal itself; nothing in this test deletes the file.
    EXPECT_FALSE(fs::exists(path)) << c.what << " was left behind";
  }
}

// A login kept before the exam started, or by a client that kept no paper,
// names none; the paper is kept once the exam has started and the session
// has it.
TEST(KeptLogin, KeepsThePaperOnceTheExamHasStarted) {
  testsupport::TempDir dir;
  const std::string path = dir / "kept_login.json";
  std::ofstream(path)
      << R"({"console_ip":"192.168.1.10","console_port":9100,"exam_id":"9003","exam_no":"E1","uid":7002,)"
         R"("token":"t","uname":"s","real_name":"r","class_name":"c","student_no":"n","account_flag":0,)"
         R"("handed_in":false})";
  const std::optional<KeptLogin> older = LoadKeptLogin(path);
  ASSERT_TRUE(older) << "a login kept without a paper is a login";
  // An absent content_id is no error and loads as an empty string.
  EXPECT_EQ(older->contentId, "");
  EXPECT_FALSE(older->deviceTested) << "a login that does not say so is not of a tested student";

  struct Case {
    const char* what;
    int32_t status;
    const char* paper;
    const char* kept;
  };
  // A paper is kept only in the rows with status 3 and a real paper number. At status 2 the
  // session's "8803" is left out, and at status 3 the text "0" counts as no paper.
  for (const Case& c : {
           Case{"logins allowed, no paper yet", 2, "", ""},
           Case{"logins allowed, a paper of an earlier exam", 2, "8803", ""},
           Case{"started with the seat's paper", 3, "8804", "8804"},
           Case{"started, no paper named yet", 3, "0", ""},
       }) {
    // A new session for each row, so that no paper carries over from the row before.
    StudentSession session;
    session.examIdText = "9003";
    session.examStatus = c.status;
    session.contentIdText = c.paper;
    EXPECT_EQ(KeptLoginOf(session, 7002).contentId, c.kept) << c.what;
  }
}

// The hand-in keeps the login, a training's too (which keeps none before):
// a client started again makes it again. A new round of a training is not
// handed in, and a training keeps no login for it; an exam's kept login
// stays, no longer handed in.
TEST(KeptLogin, AHandInIsKeptWithTheLoginUntilANewRound) {
  for (const int32_t training : {0, 1}) {
    SCOPED_TRACE(training ? "training" : "exam");
    // NoteHandIn takes no path and writes to the client's own fixed place, so a file left there
    // earlier could pass for the one this round should write.
    RemoveKeptLogin(KeptLoginPath());
    StudentSession session;
    session.consoleIp = "192.168.1.10";
    session.consolePort = 9100;
    session.examIdText = "9001";
    session.examNoText = "E20261213";
    session.examStatus = 3;
    session.isTrainMode = training;
    session.uidText = "7001";
    session.token = "st7001token";
    NoteHandIn(session);
    EXPECT_TRUE(session.handedIn);
    std::optional<KeptLogin> kept = LoadKeptLogin(KeptLoginPath());
    ASSERT_TRUE(kept) << "the hand-in is not kept";
    EXPECT_TRUE(kept->handedIn);
    // The session holds the uid as the text "7001", the kept login as a number.
    EXPECT_EQ(kept->uid, 7001);
    EXPECT_EQ(kept->token, "st7001token");
    EXPECT_TRUE(IsKeptFor(*kept, "192.168.1.10", 9100, "9001", "E20261213"));

    NoteNewRound(session);
    EXPECT_FALSE(session.handedIn);
    // Reads the file again, because the copy loaded above still says handed in.
    kept = LoadKeptLogin(KeptLoginPath());
    // For the exam (training 0) the file must remain, now with handedIn false; for the training
    // (1) it must be gone.
    EXPECT_EQ(kept.has_value(), training == 0) << "a training keeps a login for a round not handed in";
    if (kept) EXPECT_FALSE(kept->handedIn);
  }
  RemoveKeptLogin(KeptLoginPath());
}

}  // namespace
