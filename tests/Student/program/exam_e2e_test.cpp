// The real student program through the exam page under Xvfb: the web
// stand-in's package (whose page reports every call it makes and receives
// to the stand-in's record), a WAV file as the microphone, and a console
// that opens logins, serves the package and receives the answers. The page
// runs loadEnd, readyTime, two passes of its prompt with a pause, a
// recording, two answers and the submit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/win/process.h"
#include "tests/Student/program/exam_checks.h"
#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"
#include "tests/standins/web/standin_process.h"

namespace {

namespace fs = std::filesystem;
using student_test::FakeConsole;
using student_test::PngPath;
using student_test::Student;
using student_test::StudentFolder;
using student_test::WaitUntil;
using namespace exam_test;

class StudentExam : public ExamPageTest {
 protected:
  void SetUp() override {
    ExamPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    console_.examStatus = 2;
  }

  std::unique_ptr<StudentFolder> MakeFolder(int micPeak) {
    auto folder = std::make_unique<StudentFolder>();
    folder->UseConsole(console_.port());
    folder->SetMicrophone(micPeak, kMicrophoneSeconds);
    return folder;
  }

  std::vector<std::string> Display() const { return {"UI_BACKEND=gtk", "DISPLAY=" + display_}; }
  static std::string KeptLogin(const StudentFolder& folder) { return folder.File("kept_login.json"); }
  std::vector<Trace> Traces() { return PageTrace(web_, page_); }
  int Count(const std::string& call) { return CountCalls(Traces(), call); }
  bool WaitTrace(const std::string& call, int count = 1) { return WaitCall(web_, page_, call, count); }
  void Png(Student& student, const std::string& name) { ScreenPng(student, display_, "exam_wnd.xml", name); }
  void ExpectPackages(const std::map<std::string, std::string>& uploads) {
    exam_test::ExpectPackages(uploads, kPackage12, kPackage13);
  }

  // A client killed in the started exam: the run that starts it again
  // comes back by its kept login, without a login, into the exam.
  void KillInTheExam(StudentFolder& folder) {
    Student student;
    StartExam(student, folder);
    ASSERT_TRUE(WaitTrace("page:examStart"));
    student.Kill();
    ASSERT_TRUE(fs::exists(KeptLogin(folder)));
  }
  void StartAgainIntoTheExam(Student& again, StudentFolder& folder) {
    const int logins = console_.Count(4);
    const int starts = Count("page:examStart");
    ASSERT_TRUE(again.Start(folder, "ui.sock", Display()));
    ASSERT_TRUE(again.WaitSkin("exam_wnd.xml"));
    ASSERT_TRUE(WaitTrace("page:examStart", starts + 1));
    EXPECT_EQ(console_.Count(4), logins) << "the student had to log in again";
    ASSERT_FALSE(console_.Tokens().empty());
    EXPECT_EQ(console_.Tokens().back(), std::make_pair(7001, std::string("tok-SECRET-7")));
  }

  // The unified exam 区统考 of the web stand-in, this seat's paper named.
  void UseUnifiedExam(int paper) {
    console_.examPackage = ReadFile(web_.data_dir() + "/files/exam/9003.zip");
    ASSERT_FALSE(console_.examPackage.empty());
    console_.md5 = Md5Hex(console_.examPackage);
    console_.examId = 9003;
    console_.modeType = 41;
    console_.contentId = paper;
    console_.papersBySeat = true;
  }
  // Every page call since the first count of the trace was of that paper.
  void ExpectOnlyPaper(size_t from, const std::string& paper) {
    const std::vector<Trace> traces = Traces();
    ASSERT_GT(traces.size(), from);
    for (size_t i = from; i < traces.size(); ++i) EXPECT_EQ(traces[i].paper, paper) << traces[i].call;
  }
  // The page the client's exam window opened last, as its log says.
  static std::string LastPage(const StudentFolder& folder) {
    const std::string logs = folder.Logs();
    const std::string mark = "html path:";
    const size_t at = logs.rfind(mark);
    return at == std::string::npos ? "" : logs.substr(at + mark.size(), logs.find_first_of("\r\n", at) - at - mark.size());
  }

  // The client's marks that the console stored each of these packages,
  // hidden files beside the packages.
  static bool MarkedSent(const StudentFolder& folder, const std::map<std::string, std::string>& uploads) {
    std::set<std::string> marks;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path(), ec)) {
      if (entry.is_regular_file(ec) && entry.file_size(ec) > 0) marks.insert(entry.path().filename().string());
    }
    for (const auto& [name, bytes] : uploads) {
      if (marks.count("." + name + ".sent") == 0) return false;
    }
    return true;
  }

  std::string page_ = "exam";  // the page whose trace is read: "exam" or "train"
};

TEST_F(StudentExam, ThePageRunsToItsScoreAndTheAnswersReachTheConsole) {
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:examStart"));
  ASSERT_TRUE(WaitTrace("page:countDownEnd"));
  // Two passes with a pause: one end call, after both.
  ASSERT_TRUE(WaitTrace("page:playAudioEnd"));
  EXPECT_TRUE(folder->WaitLog("开始播放第2遍"));
  Png(student, "exam_window");
  ASSERT_TRUE(WaitTrace("page:testRecordEndBack"));
  for (const Trace& t : Traces()) {
    if (t.call == "page:testRecordEndBack") {
      EXPECT_EQ(t.args, "12_1");
    }
  }
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  EXPECT_EQ(Count("page:playAudioEnd"), 1);
  ExpectRecordPromptsPlayed(*folder);

  // Both packages, then the submit pair after them.
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  ExpectPackages(console_.Uploads());
  const std::vector<int> got = console_.Received();
  const auto first205 = std::find(got.begin(), got.end(), 205);
  ASSERT_NE(first205, got.end());
  EXPECT_NE(std::find(first205, got.end(), 206), got.end());
  // The progress labels, sent in GBK.
  const std::vector<std::string> labels = console_.ProgressLabels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "指导语"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "口语 1"), labels.end());

  // The scoring result: success gives scoreFinish(0); a failure with a text
  // gives that text.
  console_.SendScore(0, true, "");
  ASSERT_TRUE(WaitTrace("page:scoreFinish"));
  EXPECT_EQ(Traces().back().args, "0");
  console_.SendScore(0, false, "录音无声");
  ASSERT_TRUE(WaitTrace("page:scoreFinish", 2));
  EXPECT_NE(Traces().back().args.find("录音无声"), std::string::npos);
  Png(student, "exam_scored");
}

// The microphone goes after the device test, on a machine with neither a
// sound server nor a sound card: the student is told, and the spoken item
// ends as a recording that failed instead of holding the page for good.
TEST_F(StudentExam, AMicrophoneThatDoesNotOpenIsReportedAndTheItemEnds) {
  auto folder = MakeFolder(kMicrophonePeak);
  const std::string noCards = folder->File("no-cards.conf");
  std::ofstream(noCards) << "# no devices\n";
  Student student;
  StartExam(student, *folder, {"PULSE_SERVER=unix:" + folder->File("no-server"), "ALSA_CONFIG_PATH=" + noCards},
            [&] { folder->SetIni("site.ini", "site", "record_wav", ""); });
  EXPECT_EQ(student.AnswerPop(90000), "当前未检测到录音设备，请检查话筒是否异常。");
  ASSERT_TRUE(WaitTrace("page:testRecordEndBack"));
  for (const Trace& t : Traces()) {
    if (t.call == "page:testRecordEndBack") {
      EXPECT_EQ(t.args, "12_1");
    }
  }
  EXPECT_TRUE(folder->WaitLog("本题按录音失败结束->12_1"));
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  // The spoken item's package goes with its text and without a recording.
  ASSERT_TRUE(WaitUntil([&] { return console_.Uploads().count(kPackage12) == 1; }, 60000));
  const auto entries = ZipEntries(console_.Uploads().at(kPackage12));
  EXPECT_EQ(entries.count("12.txt"), 1u);
  EXPECT_EQ(entries.count("12_1.wav"), 0u);
}

// A unified exam deals its papers out by seat: the console names this
// seat's paper when the exam starts, and the student answers that paper's
// page (not the package's own page, nor its first paper) and names the
// answer packages after it.
TEST_F(StudentExam, AUnifiedExamOpensTheSeatsOwnPaperAndNamesThePackagesAfterIt) {
  console_.examPackage = ReadFile(web_.data_dir() + "/files/exam/9003.zip");
  console_.md5 = Md5Hex(console_.examPackage);
  console_.examId = 9003;
  console_.modeType = 41;
  console_.contentId = 8804;
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  for (const Trace& t : Traces()) {
    EXPECT_EQ(t.paper, "8804") << t.call;
  }
  EXPECT_TRUE(folder->WaitLog("/exam/9003/9003_8804/index.html"));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  exam_test::ExpectPackages(console_.Uploads(), "9003_E20261213_8804_7001_12.zip", "9003_E20261213_8804_7001_13.zip");
}

// A unified exam's student killed in the exam and started again goes on with
// his seat's paper although the console, which does not know his seat on
// the new connection, names none: the paper went with the login he kept.
TEST_F(StudentExam, AUnifiedExamClientStartedAgainGoesOnWithItsSeatsPaper) {
  ASSERT_NO_FATAL_FAILURE(UseUnifiedExam(8804));
  console_.paperAfterSeatCheck = false;
  auto folder = MakeFolder(kMicrophonePeak);
  ASSERT_NO_FATAL_FAILURE(KillInTheExam(*folder));
  const size_t before = Traces().size();
  Student again;
  ASSERT_NO_FATAL_FAILURE(StartAgainIntoTheExam(again, *folder));
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  ExpectOnlyPaper(before, "8804");
  EXPECT_EQ(LastPage(*folder), folder->File("exam/9003/9003_8804/index.html"));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  exam_test::ExpectPackages(console_.Uploads(), "9003_E20261213_8804_7001_12.zip", "9003_E20261213_8804_7001_13.zip");
}

// A unified exam's client keeps the paper it answers when the console,
// in the middle of the exam, names another for its seat (a seat plan
// changed meanwhile): what the student began stays one paper, to the names
// of its packages.
TEST_F(StudentExam, AUnifiedExamClientKeepsItsPaperWhenTheConsoleNamesAnother) {
  ASSERT_NO_FATAL_FAILURE(UseUnifiedExam(8804));
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:examStart"));
  const auto handled = [&] {
    const std::string logs = folder->Logs();
    size_t n = 0;
    const std::string mark = "onExamInfoCb begin";
    for (size_t at = logs.find(mark); at != std::string::npos; at = logs.find(mark, at + 1)) ++n;
    return n;
  };
  const size_t before = handled();
  console_.contentId = 8803;
  console_.SendExamInfo(3);
  ASSERT_TRUE(WaitUntil([&] { return handled() > before; }, 60000));
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  ExpectOnlyPaper(0, "8804");
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  exam_test::ExpectPackages(console_.Uploads(), "9003_E20261213_8804_7001_12.zip", "9003_E20261213_8804_7001_13.zip");
}

// A unified exam's client started again without its paper (its kept login
// names none) opens none of the package's papers, each of which may be
// another seat's: it waits until the console names its seat's paper, and
// answers that one.
TEST_F(StudentExam, AUnifiedExamClientWithoutItsPaperWaitsForTheConsoleToNameIt) {
  ASSERT_NO_FATAL_FAILURE(UseUnifiedExam(8804));
  console_.paperAfterSeatCheck = false;
  auto folder = MakeFolder(kMicrophonePeak);
  ASSERT_NO_FATAL_FAILURE(KillInTheExam(*folder));
  // As a login kept before the paper was: without one.
  const std::string kept = ReadFile(KeptLogin(*folder));
  const std::string named = ",\"content_id\":\"8804\"";
  const size_t paper = kept.find(named);
  ASSERT_NE(paper, std::string::npos) << kept;
  std::ofstream(KeptLogin(*folder), std::ios::trunc) << std::string(kept).erase(paper, named.size());
  const size_t before = Traces().size();
  Student again;
  ASSERT_TRUE(again.Start(*folder, "ui.sock", Display()));
  ASSERT_TRUE(folder->WaitLog("统考试卷未定，等待监考机发送本考位的试卷"));
  EXPECT_TRUE(again.WaitMainText("center_text", "等待考试开始..."));
  EXPECT_TRUE(again.WindowOfSkin("exam_wnd.xml").empty()) << "the exam opened without its paper";
  console_.SendExamInfo(3);
  ASSERT_TRUE(again.WaitSkin("exam_wnd.xml"));
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  ExpectOnlyPaper(before, "8804");
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  exam_test::ExpectPackages(console_.Uploads(), "9003_E20261213_8804_7001_12.zip", "9003_E20261213_8804_7001_13.zip");
}

// A client killed after its student handed in comes back by the login it
// kept, sends the answers it still owed and the hand-in after them, and
// never opens the exam again.
TEST_F(StudentExam, AClientKilledAfterTheHandInSendsWhatItOwesAndNothingStartsAgain) {
  // The console does not confirm the student: nothing is uploaded.
  console_.answerReconnect = false;
  auto folder = MakeFolder(kMicrophonePeak);
  const std::string answers = folder->File("stu_ans/9001/7001/");
  std::string saved12, saved13;
  {
    Student student;
    StartExam(student, *folder);
    ASSERT_TRUE(WaitTrace("page:submitSuccess"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(answers + kPackage12) && fs::exists(answers + kPackage13); }));
    saved12 = ReadFile(answers + kPackage12);
    saved13 = ReadFile(answers + kPackage13);
    student.Kill();
  }
  EXPECT_TRUE(console_.Uploads().empty());
  // A package of an earlier session of the same exam stays on disk, unsent.
  const std::string earlier = "9001_E20261100_0_7001_12.zip";
  std::ofstream(answers + earlier, std::ios::binary) << saved12;

  console_.answerReconnect = true;
  const int logins = console_.Count(4);
  const int starts = Count("page:examStart");
  Student again;
  ASSERT_TRUE(again.Start(*folder, "ui.sock", Display()));
  // The packages of the killed run are the first to arrive, as they were
  // saved, and the hand-in after them.
  ASSERT_TRUE(WaitUntil([&] { return console_.UploadLog().size() >= 2; }, 60000));
  const auto log = console_.UploadLog();
  std::map<std::string, std::string> first{log[0], log[1]};
  ASSERT_EQ(first.count(kPackage12), 1u);
  ASSERT_EQ(first.count(kPackage13), 1u);
  EXPECT_EQ(first[kPackage12], saved12);
  EXPECT_EQ(first[kPackage13], saved13);
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  EXPECT_TRUE(again.WaitMainText("center_text1", "本次考试已结束"));
  // Back by its token, not by a login; the exam did not open again.
  ASSERT_FALSE(console_.Tokens().empty());
  EXPECT_EQ(console_.Tokens().back(), std::make_pair(7001, std::string("tok-SECRET-7")));
  EXPECT_EQ(console_.Count(4), logins);
  EXPECT_EQ(Count("page:examStart"), starts) << "the exam opened again after the hand-in";
  EXPECT_TRUE(again.WindowOfSkin("exam_wnd.xml").empty());
  EXPECT_EQ(console_.Uploads().count(earlier), 0u);
  EXPECT_TRUE(fs::exists(answers + earlier));
  // The login is kept for his session until the logout, which forgets it.
  EXPECT_TRUE(fs::exists(KeptLogin(*folder)));
  console_.SendHeader(21);
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(KeptLogin(*folder)); }));
}

// A hand-in the console may not have heard (the connection it went out on
// broke, or the console died before it was recorded) is told again once the
// console has the student back: on a new connection only after the console
// answered his 26, and by a client started again after the hand-in. Nothing
// of the exam starts again.
TEST_F(StudentExam, AHandInIsToldAgainOnceTheConsoleHasTheStudentBack) {
  const auto countSince = [&](size_t from, int type) {
    const std::vector<int> got = console_.Received();
    return from >= got.size() ? 0 : std::count(got.begin() + static_cast<long>(from), got.end(), type);
  };
  auto folder = MakeFolder(kMicrophonePeak);
  {
    Student student;
    StartExam(student, *folder);
    ASSERT_TRUE(WaitTrace("page:submitSuccess"));
    ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
    ExpectPackages(console_.Uploads());
    const int starts = Count("page:examStart");

    // A pulled cable, and a console that has not taken the student back yet.
    console_.holdReconnect = true;
    const size_t connections = console_.FirstTypes().size();
    const size_t before = console_.Received().size();
    console_.DropConnection();
    ASSERT_TRUE(WaitUntil([&] { return console_.FirstTypes().size() > connections; }, 60000));
    EXPECT_EQ(console_.FirstTypes().back(), 110);
    ASSERT_TRUE(WaitUntil([&] { return countSince(before, 26) >= 2; }, 60000));
    EXPECT_EQ(countSince(before, 205), 0) << "the hand-in went before the console had the student back";
    console_.AnswerHeldReconnects();
    ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 2; }, 60000));
    EXPECT_EQ(countSince(before, 205), 1);
    EXPECT_EQ(Count("page:examStart"), starts);
    EXPECT_EQ(console_.Uploads().size(), 2u) << "a package went again";
    student.Kill();
  }
  const int logins = console_.Count(4);
  Student again;
  ASSERT_TRUE(again.Start(*folder, "ui.sock", Display()));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 3; }, 60000));
  EXPECT_EQ(console_.Count(4), logins) << "the student had to log in again";
  EXPECT_EQ(console_.Tokens().back(), std::make_pair(7001, std::string("tok-SECRET-7")));
  EXPECT_TRUE(again.WaitMainText("center_text1", "本次考试已结束"));
  EXPECT_TRUE(again.WindowOfSkin("exam_wnd.xml").empty());
}

// A restored console asks the student for every package again on his new
// connection, and answers his 26 right behind that request: both packages
// go again, and the hand-in is told again once, after them, so that the
// console counts him handed in only once it has them. Nothing of the exam
// starts again.
TEST_F(StudentExam, AConsoleAskingForThePackagesAgainGetsThemBeforeTheHandIn) {
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  ExpectPackages(console_.Uploads());
  const int starts = Count("page:examStart");
  const size_t before = console_.Events().size();
  const int handIns = console_.Count(206);

  console_.askPackagesAgain = true;
  console_.DropConnection();
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) > handIns; }, 60000)) << "the hand-in was not told again";
  std::vector<std::string> since;
  const std::vector<std::string> events = console_.Events();
  for (auto it = events.begin() + static_cast<long>(before); it != events.end(); ++it) {
    if (*it == "205" || *it == "206" || it->rfind("9:", 0) == 0) since.push_back(*it);
  }
  // Both packages (in the order they first went), then the hand-in once.
  ASSERT_EQ(since.size(), 4u) << ::testing::PrintToString(since);
  std::sort(since.begin(), since.begin() + 2);
  EXPECT_EQ(since,
            (std::vector<std::string>{std::string("9:") + kPackage12, std::string("9:") + kPackage13, "205", "206"}));
  EXPECT_FALSE(console_.askPackagesAgain) << "the console never saw the student's token";
  EXPECT_EQ(Count("page:examStart"), starts);
  student.Kill();
}

// A client started again after its hand-in, whose packages the console had
// all confirmed, shows its token before the console answered its version
// request, and the console asks on the token for every package again ahead
// of that answer: the request comes before the client is back in its
// session, and still both packages go again, the hand-in after them.
TEST_F(StudentExam, AClientStartedAgainGetsTheConsolesRequestForItsPackagesBeforeItIsBackInItsSession) {
  auto folder = MakeFolder(kMicrophonePeak);
  {
    Student student;
    StartExam(student, *folder);
    ASSERT_TRUE(WaitTrace("page:submitSuccess"));
    ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
    ExpectPackages(console_.Uploads());
    student.Kill();
  }
  const size_t before = console_.Events().size();
  const int handIns = console_.Count(206);
  const int starts = Count("page:examStart");
  console_.versionAfterToken = true;
  console_.askPackagesAgain = true;
  Student again;
  ASSERT_TRUE(again.Start(*folder, "ui.sock", Display()));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) > handIns; }, 60000)) << "the hand-in was not told again";
  EXPECT_FALSE(console_.askPackagesAgain) << "the console never saw the student's token";
  // Both packages go again before the hand-in is told again.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<std::string> events = console_.Events();
        return std::count_if(events.begin() + static_cast<long>(before), events.end(),
                             [](const std::string& e) { return e.rfind("9:", 0) == 0; }) >= 2;
      },
      60000))
      << "the packages did not go again";
  std::vector<std::string> since;
  const std::vector<std::string> events = console_.Events();
  for (auto it = events.begin() + static_cast<long>(before); it != events.end(); ++it) {
    if (*it == "206" || it->rfind("9:", 0) == 0) since.push_back(*it);
  }
  ASSERT_GE(since.size(), 3u) << ::testing::PrintToString(since);
  std::sort(since.begin(), since.begin() + 2);
  EXPECT_EQ(std::vector<std::string>(since.begin(), since.begin() + 3),
            (std::vector<std::string>{std::string("9:") + kPackage12, std::string("9:") + kPackage13, "206"}))
      << ::testing::PrintToString(since);
  EXPECT_TRUE(again.WaitMainText("center_text1", "本次考试已结束"));
  EXPECT_EQ(Count("page:examStart"), starts) << "the exam opened again after the hand-in";
}

// A client started again after its hand-in is back in its session: when
// the console restarts in its turn and is not back in the exam yet (no
// exam, state 0), the client keeps its session instead of going to its
// login, shows its token on the new connection and tells its hand-in again
// once the console has taken the student back.
TEST_F(StudentExam, AClientStartedAgainAfterItsHandInKeepsItsSessionWhenTheConsoleRestarts) {
  auto folder = MakeFolder(kMicrophonePeak);
  {
    Student student;
    StartExam(student, *folder);
    ASSERT_TRUE(WaitTrace("page:submitSuccess"));
    ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
    student.Kill();
  }
  Student again;
  ASSERT_TRUE(again.Start(*folder, "ui.sock", Display()));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 2; }, 60000));
  ASSERT_TRUE(again.WaitMainText("center_text1", "本次考试已结束"));

  // The console restarts: no exam entered, its restore still to come.
  const int logouts = console_.Count(7);
  const int handIns = console_.Count(206);
  console_.holdReconnect = true;
  console_.examId = 0;
  console_.examStatus = 0;
  const size_t connections = console_.FirstTypes().size();
  console_.DropConnection();
  ASSERT_TRUE(WaitUntil([&] { return console_.FirstTypes().size() > connections; }, 60000));
  EXPECT_EQ(console_.FirstTypes().back(), 110);
  // The client has read the restarted console's exam information.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string logs = folder->Logs();
    return logs.find("receive examstatus : 0") != std::string::npos || logs.find("examStatus0") != std::string::npos;
  }));
  // The teacher restores the exam: the student is taken back.
  console_.examId = 9001;
  console_.AnswerHeldReconnects();
  console_.SendExamInfo(3);
  EXPECT_TRUE(WaitUntil([&] { return console_.Count(206) > handIns; }, 60000)) << "the hand-in was not told again";
  EXPECT_EQ(console_.Count(7), logouts) << "the client logged itself out";
  EXPECT_TRUE(again.WaitMainText("center_text1", "本次考试已结束"));
  EXPECT_TRUE(again.WindowOfSkin("exam_wnd.xml").empty());
}

// A client killed in a started formal exam (the console takes no more
// logins) comes back by the token it kept, without a login, into the exam,
// and sends the answer it had recorded with the page's answers. Its token
// goes first on every new connection.
TEST_F(StudentExam, AClientKilledInAStartedExamComesBackByItsTokenIntoTheExam) {
  auto folder = MakeFolder(kMicrophonePeak);
  const std::string answers = folder->File("stu_ans/9001/7001/");
  ASSERT_NO_FATAL_FAILURE(KillInTheExam(*folder));
  // An answer the killed run recorded and never sent.
  const std::string recorded = "9001_E20261213_0_7001_14.zip";
  std::ofstream(answers + recorded, std::ios::binary) << "recorded before the kill";
  Student again;
  ASSERT_NO_FATAL_FAILURE(StartAgainIntoTheExam(again, *folder));

  // A pulled cable now: the token is the first the console hears.
  const size_t connections = console_.FirstTypes().size();
  console_.DropConnection();
  ASSERT_TRUE(WaitUntil([&] { return console_.FirstTypes().size() > connections; }, 60000));
  EXPECT_EQ(console_.FirstTypes().back(), 110);

  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 90000));
  const auto uploads = console_.Uploads();
  ASSERT_EQ(uploads.count(recorded), 1u) << "the recorded answer stayed on the disk";
  EXPECT_EQ(uploads.at(recorded), "recorded before the kill");
  ExpectPackages(uploads);
}

// The runs a client started itself are nobody's children: they end with
// the test.
class ClientsOf {
 public:
  explicit ClientsOf(const StudentFolder& folder) : program_(folder.File("Vevidaz")) {}
  ~ClientsOf() {
    for (ProcessId pid : FindProcessIds("Vevidaz")) {
      if (ProcessPath(pid) == program_) KillProcessTree(pid);
    }
  }

 private:
  std::string program_;
};

// A page process that dies as it starts, before it could tell the browser
// its id, makes the web engine end the whole client. Each time, the client
// starts itself again and comes back into the exam by the login it kept,
// without a login and without a signal's death; the page runs on to the
// hand-in, and every answer reaches the console.
TEST_F(StudentExam, AClientWhosePageDiesAsItStartsComesBackIntoTheExamEachTime) {
  constexpr int kDeaths = 3;
  auto folder = MakeFolder(kMicrophonePeak);
  ClientsOf clients(*folder);
  const std::string deaths = folder->File("page_deaths");
  Student student;
  // The deaths start with the exam: the page processes of the login live.
  StartExam(student, *folder,
            {"LD_PRELOAD=" PAGE_DIES_AT_START_PATH, "VUDAZE_TEST_PAGE_DEATHS=" + deaths + ":" + std::to_string(kDeaths)},
            [&] { std::ofstream(deaths).close(); });
  const int logins = console_.Count(4);
  EXPECT_LT(student.Wait(90000), 128) << "the client died of a signal";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(deaths).size() >= static_cast<size_t>(kDeaths); }, 240000))
      << ReadFile(deaths).size() << " page processes died as they started";
  // The run after the last death shows the page, which runs the exam.
  ASSERT_TRUE(WaitTrace("page:examStart"));
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  ExpectPackages(console_.Uploads());
  EXPECT_EQ(console_.Count(4), logins) << "the student had to log in again";
  ASSERT_FALSE(console_.Tokens().empty());
  EXPECT_EQ(console_.Tokens().back(), std::make_pair(7001, std::string("tok-SECRET-7")));
  const std::string logs = folder->Logs();
  size_t restarts = 0;
  for (size_t at = logs.find("考试机已重新启动"); at != std::string::npos; at = logs.find("考试机已重新启动", at + 1)) {
    ++restarts;
  }
  EXPECT_EQ(restarts, static_cast<size_t>(kDeaths));
}

// A page that keeps dying as it starts: once the quick restarts are spent,
// the next run tells the student on screen to call the teacher, and after a
// pause, not at once, comes back into the exam by the login it kept.
TEST_F(StudentExam, AClientWhosePageKeepsDyingTellsTheStudentAndComesBackAfterAPause) {
  auto folder = MakeFolder(kMicrophonePeak);
  ClientsOf clients(*folder);
  ASSERT_NO_FATAL_FAILURE(KillInTheExam(*folder));
  const int logins = console_.Count(4);
  const int starts = Count("page:examStart");
  const std::string deaths = folder->File("page_deaths");
  std::ofstream(deaths).close();
  // The run after the last quick restart, whose run before it is gone.
  const ProcessId gone = SpawnProcess("/bin/true", {});
  ASSERT_TRUE(WaitProcess(gone, student_test::kPatienceMs));
  std::vector<std::string> env = Display();
  env.push_back("LD_PRELOAD=" PAGE_DIES_AT_START_PATH);
  env.push_back("VUDAZE_TEST_PAGE_DEATHS=" + deaths + ":1");
  Student student;
  ASSERT_TRUE(student.Start(*folder, "ui.sock", env, {"--restarted-after", std::to_string(gone), "5"}));
  EXPECT_LT(student.Wait(90000), 128) << "the client died of a signal";
  // The run it started answers on the same socket.
  ASSERT_TRUE(student.WaitSkin("restart_notice.xml")) << "the student is told nothing";
  const std::string notice = student.WindowOfSkin("restart_notice.xml");
  EXPECT_EQ(student.Text(notice, "msgText"), "考试程序多次异常退出，请举手告知监考老师。");
  EXPECT_TRUE(student.Visible(notice, "waitLab"));
  EXPECT_FALSE(student.Visible(notice, "restartBtn"));
  ScreenPng(student, display_, "restart_notice.xml", "restart_notice_pause");
  EXPECT_TRUE(student.WindowOfSkin("exam_wnd.xml").empty());
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", true, 180000));
  ASSERT_TRUE(WaitTrace("page:examStart", starts + 1));
  EXPECT_TRUE(student.WindowOfSkin("restart_notice.xml").empty());
  EXPECT_EQ(console_.Count(4), logins) << "the student had to log in again";
  EXPECT_TRUE(folder->WaitLog("考试机在等待后重新启动"));
}

// The console's answer to the version request may come before its exam
// information: the login taken up then still goes back into the exam.
TEST_F(StudentExam, AClientStartedAgainGoesBackIntoTheExamWhicheverOfTheConsolesAnswersComesFirst) {
  auto folder = MakeFolder(kMicrophonePeak);
  ASSERT_NO_FATAL_FAILURE(KillInTheExam(*folder));
  console_.examInfoAfterVersion = true;
  Student again;
  ASSERT_NO_FATAL_FAILURE(StartAgainIntoTheExam(again, *folder));
  EXPECT_EQ(console_.Count(7), 0) << "the client logged itself out";
  EXPECT_TRUE(fs::exists(KeptLogin(*folder)));
}

// A kept login serves only the console it came from and the session it
// was kept in: with another console, or in another session of the exam, the
// client shows no token, drops the login and shows the login page.
TEST_F(StudentExam, AKeptLoginIsNotUsedWithAnotherConsoleOrInAnotherSession) {
  FakeConsole other;
  other.examStatus = 3;
  struct Case {
    const char* what;
    FakeConsole* console;
    std::string examNo;
  };
  for (const Case& c :
       {Case{"another session", &console_, "E20261214"}, Case{"another console", &other, "E20261213"}}) {
    SCOPED_TRACE(c.what);
    auto folder = MakeFolder(kMicrophonePeak);
    folder->UseConsole(c.console->port());
    console_.examStatus = 3;
    c.console->examNo = c.examNo;
    std::ofstream(KeptLogin(*folder))
        << R"({"console_ip":"127.0.0.1","console_port":)" << console_.port()
        << R"(,"exam_id":"9001","exam_no":"E20261213","uid":7001,"token":"tok-SECRET-7","uname":"s7001",)"
        << R"("real_name":"张三","class_name":"初三(1)班","student_no":"","account_flag":0,"handed_in":false})";
    Student student;
    ASSERT_TRUE(student.Start(*folder, "ui.sock", Display()));
    EXPECT_TRUE(folder->WaitLog("the kept login is not of this console and session: it is dropped"));
    EXPECT_TRUE(folder->WaitLog("changePage pageType:2")) << "not on the login page";
    EXPECT_TRUE(c.console->Tokens().empty());
    EXPECT_FALSE(fs::exists(KeptLogin(*folder)));
    student.Kill();
    c.console->examNo = "E20261213";
  }
}

// The reload button of a formal exam's window loads the page again and
// brings the student back into the started exam: the console sends its
// start once, and the student would wait for it for good.
TEST_F(StudentExam, TheReloadButtonReturnsAFormalExamStudentToTheExam) {
  auto folder = MakeFolder(kMicrophonePeak);
  // The button shows for a package kept on the machine.
  for (const auto& [name, data] : ZipEntries(console_.examPackage)) {
    if (name.empty() || name.back() == '/') continue;
    const fs::path file = fs::path(folder->File("exam/9001")) / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
  }
  folder->SetIni("version.ini", "LocalFile", "running", "1");
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:examStart"));
  const std::string window = student.WindowOfSkin("exam_wnd.xml");
  ASSERT_TRUE(student.Click(window, "refreshHtml"));
  ASSERT_TRUE(WaitUntil([&] {
    const std::string now = student.WindowOfSkin("exam_wnd.xml");
    return !now.empty() && now != window;
  })) << "the student waits on: "
      << student.Main("center_text");
  EXPECT_TRUE(WaitTrace("page:examStart", 2));
}

// Each package's MD5, by name: what a failure prints of them.
std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& packages) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : packages) out[name] = Md5Hex(bytes);
  return out;
}

// The exam package kept on the machine, with a page that answers its items
// and then holds its hand-in back: items go, and the exam goes on.
void KeepPageThatHoldsItsHandIn(const std::string& package, StudentFolder& folder) {
  for (auto [name, data] : ZipEntries(package)) {
    if (name.empty() || name.back() == '/') continue;
    if (name == "index.html") {
      const std::string submit = "call('examSubmit', true);";
      const size_t at = data.find(submit);
      ASSERT_NE(at, std::string::npos) << "the page does not hand in where it did";
      data.replace(at, submit.size(), "trace('page:heldSubmit', []);");
    }
    const fs::path file = fs::path(folder.File("exam/9001")) / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
  }
  folder.SetIni("version.ini", "LocalFile", "running", "1");
}

// In a formal exam the items handed on stay final in every new window of the
// session: after the reload button (and in a client started again, below)
// the new page answers them again, and nothing of it goes to the console;
// the hand-in follows the packages of the first window only.
TEST_F(StudentExam, TheReloadButtonSendsNoItemHandedOnBeforeIt) {
  auto folder = MakeFolder(kMicrophonePeak);
  ASSERT_NO_FATAL_FAILURE(KeepPageThatHoldsItsHandIn(console_.examPackage, *folder));
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:heldSubmit"));
  ASSERT_TRUE(WaitUntil([&] { return console_.Uploads().size() == 2; }, 60000));
  const auto first = console_.Uploads();

  const std::string window = student.WindowOfSkin("exam_wnd.xml");
  ASSERT_TRUE(student.Click(window, "refreshHtml"));
  ASSERT_TRUE(WaitTrace("page:heldSubmit", 2));
  EXPECT_NE(student.WindowOfSkin("exam_wnd.xml"), window);
  EXPECT_EQ(Count("bridge:ansModelSubmit"), 4) << "the new page did not answer again";
  console_.SendHeader(204);
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  EXPECT_EQ(console_.UploadLog().size(), 2u) << "a handed item went again";
  EXPECT_EQ(Digests(console_.Uploads()), Digests(first)) << "a handed item was replaced";
  ExpectPackages(console_.Uploads());
}

TEST_F(StudentExam, AClientStartedAgainSendsNoItemHandedOnBeforeItsKill) {
  auto folder = MakeFolder(kMicrophonePeak);
  ASSERT_NO_FATAL_FAILURE(KeepPageThatHoldsItsHandIn(console_.examPackage, *folder));
  {
    Student student;
    StartExam(student, *folder);
    ASSERT_TRUE(WaitTrace("page:heldSubmit"));
    ASSERT_TRUE(WaitUntil([&] { return console_.Uploads().size() == 2; }, 60000));
    // The console's word on a package is written down just after it comes:
    // a kill in between leaves the package owed, and sent again, rightly.
    ASSERT_TRUE(WaitUntil([&] { return MarkedSent(*folder, console_.Uploads()); }, 60000))
        << "the client never wrote down that the console stored its packages";
    student.Kill();
    ASSERT_TRUE(fs::exists(KeptLogin(*folder)));
  }
  const auto first = console_.Uploads();
  Student again;
  ASSERT_NO_FATAL_FAILURE(StartAgainIntoTheExam(again, *folder));
  ASSERT_TRUE(WaitTrace("page:heldSubmit", 2));
  EXPECT_EQ(Count("bridge:ansModelSubmit"), 4) << "the new page did not answer again";
  console_.SendHeader(204);
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  EXPECT_EQ(console_.UploadLog().size(), 2u) << "a handed item went again";
  EXPECT_EQ(Digests(console_.Uploads()), Digests(first)) << "a handed item was replaced";
}

// A machine that cannot write the student's answers (here the spoken item's
// folder cannot be made, as on a full disk): the student is told at once of
// the recording and of the answer, the hand-in shows no success, and the
// console hears how many items are missing ahead of the hand-in, so that it
// never shows the hand-in complete.
TEST_F(StudentExam, AnswersThatCannotBeWrittenAreToldAndReportedWithTheHandIn) {
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  // In place of the spoken item's folder, once the window emptied the answers.
  std::ofstream(folder->File("stu_ans/9001/7001/12")) << "in the way";
  ASSERT_TRUE(student.WaitSkin("pop_wnd.xml", true, 90000));
  ScreenPng(student, display_, "pop_wnd.xml", "answer_not_saved_box");
  std::multiset<std::string> told{student.AnswerPop(90000), student.AnswerPop(90000)};
  EXPECT_EQ(told, (std::multiset<std::string>{"本题录音未能保存到本机，请举手告知监考老师。",
                                              "本题答案未能保存到本机，请举手告知监考老师。"}));
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  const std::vector<int> got = console_.Received();
  const auto handIn = std::find(got.begin(), got.end(), 205);
  ASSERT_NE(handIn, got.end());
  EXPECT_NE(std::find(got.begin(), handIn, 33), handIn) << "the report did not come ahead of the hand-in";
  EXPECT_TRUE(folder->WaitLog("交卷未完成，未能保存的答案：1道"));
  EXPECT_EQ(Count("page:submitSuccess"), 0) << "the student was told his hand-in succeeded";
  // Only the written item went.
  EXPECT_EQ(console_.Uploads().count(kPackage12), 0u);
  EXPECT_EQ(console_.Uploads().count(kPackage13), 1u);
  Png(student, "exam_answers_not_saved");
}

// A console that cannot store answers (its disk is full) refuses every
// package. The student, who has handed in, reads under the page that his
// answers did not reach the console and that he must tell the teacher; the
// end of the exam leaves him the same on the end page, which follows the
// packages until they arrive once the console can store them again.
TEST_F(StudentExam, AStudentWhoseAnswersWaitIsToldAfterTheHandInAndAtTheEnd) {
  console_.refusesAnswers = true;
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  const std::string exam = student.WindowOfSkin("exam_wnd.xml");
  const std::string setAside = "有2道题的答案未能上传到监考机，请举手告知监考老师。";
  EXPECT_TRUE(WaitUntil([&] { return student.Text(exam, "handInLab") == setAside; }, 90000))
      << student.Text(exam, "handInLab");
  student.Png(exam, PngPath("exam_answers_set_aside"));
  console_.SendExamInfo(5);
  ASSERT_TRUE(student.WaitMainText("center_text1", "本次考试已结束", 60000));
  EXPECT_TRUE(student.WaitMainText("center_text3", setAside, 60000)) << student.Main("center_text3");
  student.Png(student.MainWindow(), PngPath("end_answers_set_aside"));
  EXPECT_TRUE(console_.Uploads().empty());
  console_.refusesAnswers = false;
  EXPECT_TRUE(student.WaitMainText("center_text3", "答案已全部上传到监考机。", 120000)) << student.Main("center_text3");
  student.Png(student.MainWindow(), PngPath("end_answers_arrived"));
  ExpectPackages(console_.Uploads());
}

// A student whose package is still on its way is flagged by the teacher
// before the end, as the console's end asks for: the flag logs him out and
// his queue lets the package go, unsent. On the end page he is left on he
// reads that it did not reach the console, and it stays for the export.
TEST_F(StudentExam, AFlaggedStudentWhosePackageWaitsIsToldOnTheEndPage) {
  console_.storesOnly = 1;  // the first package, then a full disk
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  const std::string exam = student.WindowOfSkin("exam_wnd.xml");
  ASSERT_TRUE(WaitUntil([&] { return student.Text(exam, "handInLab").find("1道题") != std::string::npos; }, 90000))
      << student.Text(exam, "handInLab");
  ASSERT_EQ(console_.Uploads().size(), 1u);

  console_.SendMark(1, 1);  // 设备故障, 重考
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", false));
  ASSERT_TRUE(student.WaitMainText("center_text3", "由于设备故障,你已被老师标记为重考"));
  // The end as the console sends it: the flagged student logged out, then
  // the session's end.
  console_.SendHeader(21);
  console_.SendExamInfo(5);
  ASSERT_TRUE(student.WaitMainText("center_text1", "本次考试已结束"));
  EXPECT_TRUE(student.WaitMainText("center_text3", "有1道题的答案未能上传到监考机，请举手告知监考老师。"))
      << student.Main("center_text3");
  EXPECT_TRUE(student.Visible(student.MainWindow(), "center_text3"));
  EXPECT_TRUE(student.Visible(student.MainWindow(), "export_ans2"));
  student.Png(student.MainWindow(), PngPath("end_flagged_answer_left"));
  EXPECT_EQ(console_.Uploads().size(), 1u);
}

// The console cancels its reconnection wait while the upload worker waits
// for the console's answer: the worker is stopped and started again away
// from the window, which answers at once, before that wait has run out.
TEST_F(StudentExam, TheConsoleCancellingItsWaitLeavesTheWindowAnswering) {
  console_.answerReconnect = false;
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  const std::string failed = "upload failed, will retry";
  auto failures = [&] {
    const std::string logs = folder->Logs();
    size_t n = 0;
    for (size_t at = logs.find(failed); at != std::string::npos; at = logs.find(failed, at + 1)) ++n;
    return n;
  };
  // A fresh request: the worker now waits for its answer.
  const int asked = console_.Count(26);
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(26) > asked; }));
  const size_t before = failures();
  console_.SendHeader(28);
  ASSERT_TRUE(folder->WaitLog("CMainWnd got msg type->MsgType Unknown type: 26"));
  student.Text(student.MainWindow(), "center_text");
  EXPECT_EQ(failures(), before) << "the window answered only after the worker's wait";
  EXPECT_TRUE(folder->WaitLog("upload worker restarted"));
}

// A console that refuses to take the student back (28) ends the wait, not
// the answers: the packages queued then, and the submit after them, go to
// the console once it accepts the student again.
TEST_F(StudentExam, AnswersQueuedWhenTheConsoleRefusesTheStudentGoOnceItAcceptsAgain) {
  console_.refuseReconnect = true;
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  ASSERT_TRUE(WaitTrace("page:submitSuccess"));
  ASSERT_TRUE(folder->WaitLog("upload worker restarted"));
  EXPECT_TRUE(console_.Uploads().empty());
  EXPECT_EQ(console_.Count(206), 0);

  console_.refuseReconnect = false;
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(206) >= 1; }, 60000));
  ExpectPackages(console_.Uploads());
}

TEST_F(StudentExam, TrainingRunsARoundAndASecondOneAfterTrainAgain) {
  console_.trainingFlag = 1;
  page_ = "train";
  auto folder = MakeFolder(kMicrophonePeak);
  Student student;
  StartExam(student, *folder);
  // The end of the round: the page's "-1" answer and the question.
  ASSERT_TRUE(WaitTrace("page:testRecordEndBack"));
  ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml"));
  std::string box = student.WindowOfSkin("answer_pop_wnd.xml");
  EXPECT_EQ(student.Text(box, "msgText"), "是否重新训练？");
  ASSERT_TRUE(WaitUntil([&] { return console_.UploadLog().size() >= 2; }, 60000));
  ExpectPackages(console_.Uploads());
  ASSERT_TRUE(student.Click(box, "confirmBtn"));

  // Again: the page loads anew, clears the round before and runs once more.
  ASSERT_TRUE(WaitUntil([&] { return console_.Count(203) == 1; }));
  ASSERT_TRUE(WaitTrace("bridge:trainAgain"));
  EXPECT_TRUE(folder->WaitLog("trainAgain: "));
  ASSERT_TRUE(WaitTrace("page:testRecordEndBack", 2));
  ASSERT_TRUE(WaitUntil([&] { return console_.UploadLog().size() >= 4; }, 60000));
  ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml"));
  box = student.WindowOfSkin("answer_pop_wnd.xml");
  EXPECT_EQ(student.Text(box, "msgText"), "是否重新训练？");
  // Declined: the window closes, the second round's answers were sent too.
  ASSERT_TRUE(student.Click(box, "cancelBtn"));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", false));
  ExpectPackages(console_.Uploads());
  EXPECT_EQ(console_.Count(203), 1);
}

}  // namespace
