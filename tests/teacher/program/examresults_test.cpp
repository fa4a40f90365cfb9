// The scoring of a training run end to end: the real console starts the
// scoring stand-in as its scoring process, harness students log in and send
// their answers, and the stand-in reports results over the link and by the
// WM_COPYDATA fallback. The students hear of their results, the end of the
// training ends the scoring wait (115), and the stand-in's answer (113)
// brings the summary.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "standins/scoring/control_client.h"
#include "teacher/database/database.h"
#include "teacher/database/sqlitedb.h"
#include "base/zip.h"
#include "tests/teacher/program/scoring_room.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::kWaitMs;
using examroom_test::ReadAll;

// A rectangle of a window or control, as the automation gives it.
struct Rect {
  long left = 0, top = 0, right = 0, bottom = 0;
  long CentreX() const { return (left + right) / 2; }
  long CentreY() const { return (top + bottom) / 2; }
  std::string Text() const {
    return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
           std::to_string(bottom);
  }
};

// From the automation's [x, y, width, height].
Rect RectOf(const rapidjson::Value& rect) {
  Rect r;
  if (!rect.IsArray() || rect.Size() != 4) return r;
  r.left = static_cast<long>(rect[0].GetDouble());
  r.top = static_cast<long>(rect[1].GetDouble());
  r.right = r.left + static_cast<long>(rect[2].GetDouble());
  r.bottom = r.top + static_cast<long>(rect[3].GetDouble());
  return r;
}

// The screen rectangle of a window ("#<handle>") of the console.
Rect WindowRect(console_test::Console& console, const std::string& window) {
  rapidjson::Document doc;
  const std::string answer = console.Request("{\"op\":\"windows\"}");
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return {};
  for (const auto& w : doc["windows"].GetArray()) {
    if ("#" + std::to_string(w["hwnd"].GetInt64()) == window) return RectOf(w["rect"]);
  }
  return {};
}

// The rectangle of a control in its window.
Rect ControlRect(console_test::Console& console, const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  // A window "#<handle>" goes by its number.
  const std::string answer = console.Request("{\"op\":\"get\",\"window\":" + window.substr(1) +
                                             ",\"control\":\"" + control + "\"}");
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("rect")) return {};
  return RectOf(doc["rect"]);
}

// Exam 9001 is the only exam in the list.
constexpr const char* kExamAlone = "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;";

// Base64 of the raw MD5 of bytes, as Content-MD5 carries it.
std::string StorageMd5(const std::string& bytes) {
  unsigned char digest[16];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  std::string out(32, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, 16)));
  return out;
}

// Where the pictures go: VUDAZE_KEEP_PNG names a folder to keep them in.
std::string PngPath(const console_test::ConsoleFolder& folder, const std::string& name) {
  if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0') {
    return std::string(keep) + "/" + name;
  }
  return folder.File(name);
}

class ExamResults : public examroom_test::ScoringRoom {
 protected:
  // The student hands in, his machine's report ahead of it naming his
  // package as held unsent; true once the console took the hand-in (its
  // answer count reached the scoring process) and no end of answering
  // followed it.
  ::testing::AssertionResult HandInNamingHeldPackage(harness::Student& s) {
    // The count of answers (207) goes straight out, not queued as jobs and
    // ends of answering are: it reaches a scoring process the console has
    // taken, and the stand-in's connect ends before the console takes it.
    if (!console_test::WaitUntil([&] { return folder_->Logs().find("评分进程连接成功") != std::string::npos; }))
      return ::testing::AssertionFailure() << "the console did not take the scoring process's connection";
    proto::UnsentAnswersMsg held;
    held.uid = 7005;
    held.count = 1;
    held.entries = {{proto::UnsentAnswersMsg::Kind::kPackage, PackageName(7005)}};
    const wire::Bytes report = held.Encode();
    if (!s.SendRaw(std::string(report.begin(), report.end())) || !s.SendHeader(TcpSubmitAns) ||
        !s.SendHeader(TcpStuPreSubmitAns))
      return ::testing::AssertionFailure() << "the hand-in was not sent";
    const std::string totals = Scoring("wait 207 " + std::to_string(kWaitMs));
    if (totals.rfind("ok ", 0) != 0) return ::testing::AssertionFailure() << "the hand-in was not taken: " << totals;
    const std::string finish = Scoring("wait 118 1000");
    if (finish.rfind("fail", 0) != 0)
      return ::testing::AssertionFailure() << "his answering ended without his package: " << finish;
    return ::testing::AssertionSuccess();
  }
};

TEST_F(ExamResults, ATrainingIsScoredOverTheLinkAndTheFallbackThenSummed) {
  // Class 302 takes the training with its two students a and b alone.
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  harness::Student& b = LogIn("b", 2, "s7006");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();

  // The answers reach the scoring process as jobs, one for each student.
  Upload(a, PackageName(7005), Package(7005));
  Upload(b, PackageName(7006), Package(7006));
  std::string jobs;
  for (int i = 0; i < 2; ++i) {
    const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
    ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
    jobs += job + "\n";
  }
  for (int uid : {7005, 7006}) {
    EXPECT_NE(jobs.find("\"uid\":" + std::to_string(uid) + ","), std::string::npos) << uid << " in\n" << jobs;
  }
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(b.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));
  ASSERT_TRUE(WaitAccount("李六", "答卷完毕"));

  // Over the link: a's item scored.
  ASSERT_EQ(Scoring("status 7005 ok model 12 exam " + examNo_ + " msg 很好"), "ok {\"via\":\"socket\"}");
  auto ra = ResultOf(a);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->success, 1);
  EXPECT_EQ(ra->content_id, 12);

  // By WM_COPYDATA: records of another data word or of another size are
  // refused (and still answered 0); only the 340-byte one with data word 1
  // counts, and b hears of that one alone.
  for (const std::string bad : {"data 0", "data 2", "size 339", "size 341"}) {
    const std::string answer = Scoring("copydata 7006 ok model 11 exam " + examNo_ + " " + bad);
    EXPECT_EQ(answer, "ok {\"delivered\":true,\"result\":0}") << bad;
  }
  EXPECT_EQ(Scoring("copydata 7006 fail exam " + examNo_ + " file " + PackageName(7006)),
            "ok {\"delivered\":true,\"result\":0}");
  auto rb = ResultOf(b);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->success, 0);
  EXPECT_EQ(rb->content_id, 0);
  EXPECT_TRUE(b.NoneOf(TcpStuEvaluteFinish, 300));

  // Every result is in; only the end of the training ends the wait. The
  // storage refuses every attempt at the package whose scoring failed.
  EXPECT_EQ(Scoring("wait 115 300").rfind("fail", 0), 0u);
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"fail","match":"oss","count":4})"));
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  EXPECT_NE(end.find(examNo_), std::string::npos) << end;

  // The scoring process's answer brings the training's summary: one scored,
  // one failed.
  ASSERT_EQ(Scoring("examinfo " + examNo_ + " session 1 name 听说训练一"), "ok");
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("1人评分完成，1人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  EXPECT_TRUE(console_.Visible(summary, "lookGrade"));
  EXPECT_TRUE(console_.Png(summary, PngPath(*folder_, "training_summary.png")));

  // The package whose scoring failed went to the storage: four attempts,
  // given up, and reported when the session ends.
  ASSERT_TRUE(console_test::WaitUntil([&] { return Puts(PackageName(7006)).size() == 4; }));
  EXPECT_TRUE(Puts(PackageName(7005)).empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  ASSERT_TRUE(
      console_test::WaitUntil([&] { return console_.Text(list_, "uploadBtn").find("已失败") != std::string::npos; }));
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  const std::string question = console_.WaitWindowWithSkin(examroom_test::kPopSkin);
  ASSERT_FALSE(question.empty());
  EXPECT_EQ(console_.Text(question, "msgText"), "是否结束本场");
  ASSERT_TRUE(console_.Click(question, "confirmBtn"));
  // The session's summary box follows; the report goes once it is closed.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const std::string box = console_.WindowWithSkin(examroom_test::kPopSkin);
    return !box.empty() && box != question && console_.Text(box, "msgText").find("本场考试参与总人数") == 0;
  }));
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_test::CallRecords(web_, "warningemail").empty(); }));
  const std::string email = console_test::CallRecords(web_, "warningemail")[0];
  EXPECT_EQ(console_test::RecordParam(email, "type"), "unusual_oss");
  EXPECT_EQ(console_test::RecordParam(email, "exam_no"), examNo_);
  EXPECT_EQ(console_test::RecordParam(email, "err_msg"), "上传阿里云失败人数：1，失败的答案包个数：1");

  const std::string logs = folder_->Logs();
  EXPECT_NE(logs.find("WM_COPYDATA::评分进程发来上传失败状态信息"), std::string::npos);
  EXPECT_NE(logs.find("WM_NOTIFY_MSG::评分进程发来评测句柄"), std::string::npos);
}

// Collected before its answers are scored, a training waits for their
// results: the scoring process hears that scoring ended only once they are
// in, and the summary counts them. The student was listed before he logged
// in.
TEST_F(ExamResults, ATrainingCollectedBeforeItsAnswersAreScoredWaitsForTheirResults) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  Upload(a, PackageName(7005), Package(7005));
  const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
  ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;

  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  // The wait looks once a second: a few of its looks find the result missing.
  EXPECT_EQ(Scoring("wait 115 3000").rfind("fail", 0), 0u);

  ASSERT_EQ(Scoring("status 7005 ok model 12 exam " + examNo_ + " msg 很好"), "ok {\"via\":\"socket\"}");
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  ASSERT_EQ(Scoring("examinfo " + examNo_ + " session 1 name 听说训练一"), "ok");
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("1人评分完成，0人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
}

// A hand-in whose report names a package still on the student's machine
// (its upload held back) ends his answering only behind that package: the
// scoring process hears no end of answering until the package's job went,
// the collected training's wait holds for him meanwhile, and his row says
// that he handed in with answers not sent. Once the package comes he is
// scored and the summary counts him.
TEST_F(ExamResults, AHandInNamingAPackageStillOnTheMachineIsScoredOnceItComes) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();

  ASSERT_TRUE(HandInNamingHeldPackage(a));
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  // The wait looks once a second: a few of its looks find him owed.
  EXPECT_EQ(Scoring("wait 115 3000").rfind("fail", 0), 0u) << "the scoring ended without his answers";

  Upload(a, PackageName(7005), Package(7005));
  const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
  ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
  const std::string finish = Scoring("wait 118 " + std::to_string(kWaitMs));
  ASSERT_EQ(finish.rfind("ok ", 0), 0u) << "no end of answering followed his package: " << finish;
  ASSERT_EQ(Scoring("status 7005 ok model 12 exam " + examNo_ + " msg 很好"), "ok {\"via\":\"socket\"}");
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  ASSERT_EQ(Scoring("examinfo " + examNo_ + " session 1 name 听说训练一"), "ok");
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("1人评分完成，0人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  EXPECT_EQ(Scoring("wait 118 1000").rfind("fail", 0), 0u) << "his answering ended twice";
}

// A training leaves a package in its place when its scoring failed, and a
// package's name carries no round. The student trains again and names his
// new round's package of the item held at his hand-in: the package in
// place is the last round's, so his end of answering waits for the new
// one. It comes and goes to the scoring process, his end follows it, once.
TEST_F(ExamResults, ARetrainedRoundsPackageNamedHeldIsScoredBeforeItsEndOfAnswering) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();

  Upload(a, PackageName(7005), Package(7005));
  ASSERT_EQ(Scoring("wait 103 " + std::to_string(kWaitMs)).rfind("ok ", 0), 0u);
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(a.SendHeader(TcpStuPreSubmitAns));
  ASSERT_EQ(Scoring("wait 207 " + std::to_string(kWaitMs)).rfind("ok ", 0), 0u);
  ASSERT_EQ(Scoring("wait 118 " + std::to_string(kWaitMs)).rfind("ok ", 0), 0u);
  ASSERT_EQ(Scoring("status 7005 fail model 12 exam " + examNo_), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(ResultOf(a));
  ASSERT_TRUE(std::filesystem::exists(folder_->File("upload/9002/" + examNo_ + "/" + PackageName(7005))));

  ASSERT_TRUE(a.SendHeader(TcpStuRetrain));
  ASSERT_TRUE(HandInNamingHeldPackage(a));
  EXPECT_TRUE(console_test::WaitUntil([&] {
    return console_.Text(list_, "uploadBtn").find("<b>1</b></c>个答案包未收到") != std::string::npos;
  })) << console_.Text(list_, "uploadBtn");

  Upload(a, PackageName(7005), Package(7005, 4));
  const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
  ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
  EXPECT_NE(job.find("\"model_type\":4,"), std::string::npos) << "not the new round's answer: " << job;
  const std::string finish = Scoring("wait 118 " + std::to_string(kWaitMs));
  ASSERT_EQ(finish.rfind("ok ", 0), 0u) << "no end of answering followed his package: " << finish;
  EXPECT_EQ(Scoring("wait 118 1000").rfind("fail", 0), 0u) << "his answering ended twice";
}

// A hand-in named a package still on the student's machine, and the
// package never comes. He is abnormal at the end of the session (his
// answers are not all here) and the teacher flags him; the end then sends
// his end of answering without the package, so that the scoring process
// reports on him, and the scoring of the training ends.
TEST_F(ExamResults, AHandInWhosePackageNeverCameEndsItsAnsweringAtTheEndOfTheSession) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  ASSERT_TRUE(HandInNamingHeldPackage(a));
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));

  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin("exception_list.xml");
  ASSERT_FALSE(abnormal.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Rows(abnormal, "stu_list").size() == 1; }));
  ASSERT_TRUE(console_.Click(abnormal, "all_chosen"));
  ASSERT_TRUE(console_.Click(abnormal, "muti_set"));
  // 设备故障 and 重考: the first of each.
  const std::string flag = console_.WaitWindowWithSkin("student_flag_wnd.xml");
  ASSERT_FALSE(flag.empty());
  constexpr int kVkDown = 0x28;
  ASSERT_TRUE(console_.Click(flag, "stuFlagCb") && console_.Key(flag, kVkDown));
  ASSERT_TRUE(console_.Click(flag, "handleStCb") && console_.Key(flag, kVkDown));
  ASSERT_TRUE(console_.Click(flag, "okBtn"));
  ASSERT_TRUE(console_.WaitClosed(flag));
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const auto rows = console_.Rows(abnormal, "stu_list");
    return rows.size() == 1 && std::find(rows[0].begin(), rows[0].end(), "重考") != rows[0].end();
  }));
  ASSERT_TRUE(console_.Click(abnormal, "ensure"));
  // The session's summary box: the end goes on once it is closed.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const std::string box = console_.WindowWithSkin(examroom_test::kPopSkin);
    return !box.empty() && console_.Text(box, "msgText").find("本场考试参与总人数") == 0;
  }));
  ASSERT_TRUE(AnswerBox(true));

  const std::string finish = Scoring("wait 118 " + std::to_string(kWaitMs));
  ASSERT_EQ(finish.rfind("ok ", 0), 0u) << "the end sent no end of answering for him: " << finish;
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << "the scoring of the training never ended: " << end;
}

// The console goes down while a training's answer is at its scoring
// process, which goes down with it. The restored training is collected: the
// wait for its scoring does not wait for the report that will never come.
// The answer's package is in object storage, the new scoring process hears
// that scoring ended, and the summary counts the student as not scored,
// also when the new process reports his upload a success: the lost answer
// is in no document it posted.
TEST_F(ExamResults, ARestoredTrainingStoresTheAnswersTheLostProcessHeldAndSumsThem) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  const std::string package = Package(7005);
  Upload(a, PackageName(7005), package);
  const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
  ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));

  pinger_.Stop();
  console_.Kill();
  Scoring("quit");
  scoring_.reset();

  ASSERT_NO_FATAL_FAILURE(SignIn(ScoringEnv()));
  const std::string offer = console_.WaitWindowWithSkin("excp_exam_wnd.xml");
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(ConnectScoring());
  ASSERT_TRUE(console_test::WaitUntil(
      [&] { return folder_->Logs().find("恢复训练: 评分进程未评完的答案交给答案包上传") != std::string::npos; }));
  ASSERT_EQ(Scoring("status 7005 ok exam " + examNo_), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(console_test::WaitUntil([&] {
    return folder_->Logs().find("但有答案不在提交的评分结果中") != std::string::npos;
  })) << "a success report scored a student whose answer was lost";
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));

  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  EXPECT_NE(end.find(examNo_), std::string::npos) << end;
  ASSERT_EQ(Scoring("examinfo " + examNo_ + " session 1 name 听说训练一"), "ok");
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("0人评分完成，1人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  const std::string stored = web_.data_dir() + "/oss/vudaze-answers/answer/9002/" + examNo_ + "/" + PackageName(7005);
  EXPECT_TRUE(console_test::WaitUntil([&] { return ReadAll(stored) == package; }));
  CDatabase db;
  ASSERT_TRUE(db.Open(folder_->path()));
  EXPECT_TRUE(console_test::WaitUntil([&] { return db.GetUploadRecords("9002", true).empty(); }));
}

// A scoring process that ends at once after every start is started five
// times and then given up on. The teacher is told in the exam room, once,
// what becomes of the answers and what to do; the answers that come go to
// object storage.
TEST_F(ExamResults, AScoringProcessThatKeepsEndingIsGivenUpOnAndTheTeacherIsTold) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  fs::copy_file("/bin/false", folder_->File("Davizevo"), fs::copy_options::overwrite_existing);
  ASSERT_NO_FATAL_FAILURE(StartTraining());
  const std::string box = console_.WaitWindowWithSkin(examroom_test::kPopSkin);
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(console_.Text(box, "msgText"),
            "评分进程多次异常退出，已停止即时评分，答案包将直接上传到云端，未评完的考生计为评分异常。"
            "下一场允许登录时将再次启动评分，如仍出现请重启监考机");
  EXPECT_TRUE(console_.Png(box, PngPath(*folder_, "scoring_given_up.png")));
  ASSERT_TRUE(AnswerBox(true));

  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  Upload(a, PackageName(7005), Package(7005));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !Puts(PackageName(7005)).empty(); }))
      << "the answer did not go to object storage";
  // Told once, not for each answer that goes there.
  EXPECT_TRUE(console_.WindowWithSkin(examroom_test::kPopSkin).empty());
}

// The same restored training, and the student's machine comes back by its
// token: asked for his packages again, it sends the one the lost process
// held and hands in again. That answer is scored after all, once, and the
// summary counts the student as scored.
TEST_F(ExamResults, ARestoredTrainingScoresTheAnswersItsStudentsSendAgain) {
  StartWeb("UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(ConnectScoring());
  std::optional<harness::Received> info;
  harness::Student& a = examroom_test::SeatMachine(students_, "a", 1, port_, kWaitMs, &info);
  ASSERT_TRUE(info);
  examNo_ = proto::ExamInfo::Decode(wire::Bytes(info->bytes.begin(), info->bytes.end()))->exam_no;
  ASSERT_TRUE(a.SendLogin("s7005", "123456"));
  auto login = a.Receive(TcpStuLogin, kWaitMs);
  ASSERT_TRUE(login);
  const std::string token = proto::LoginReply::Decode(wire::Bytes(login->bytes.begin(), login->bytes.end()))->token;
  StartPinging();
  const std::string package = Package(7005);
  Upload(a, PackageName(7005), package);
  ASSERT_EQ(Scoring("wait 103 " + std::to_string(kWaitMs)).rfind("ok ", 0), 0u);
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));

  pinger_.Stop();
  console_.Kill();
  Scoring("quit");
  scoring_.reset();
  ASSERT_NO_FATAL_FAILURE(SignIn(ScoringEnv()));
  const std::string offer = console_.WaitWindowWithSkin("excp_exam_wnd.xml");
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(ConnectScoring());

  harness::Student back("s7005");
  // The console started again listens once its exam room is up.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const std::string port = folder_->Ini("history.ini", "config", "port");
    return !port.empty() && back.Connect("127.0.0.1", std::stoi(port), 1000);
  }));
  back.set_uid(7005);
  ASSERT_TRUE(back.SendToken(token));
  for (bool asked = false; !asked;) {
    auto again = back.Receive(TcpExamInfo, kWaitMs);
    ASSERT_TRUE(again) << "the student was never asked for his packages";
    asked = proto::ExamInfo::Decode(wire::Bytes(again->bytes.begin(), again->bytes.end()))->reupload != 0;
  }
  Upload(back, PackageName(7005), package);
  const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
  ASSERT_EQ(job.rfind("ok ", 0), 0u) << "the answer sent again was not scored: " << job;
  ASSERT_TRUE(back.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(back.SendHeader(TcpStuPreSubmitAns));
  ASSERT_EQ(Scoring("status 7005 ok model 12 exam " + examNo_ + " msg 很好"), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  ASSERT_EQ(Scoring("examinfo " + examNo_ + " session 1 name 听说训练一"), "ok");
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("1人评分完成，0人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  // Handed to scoring once more, and only once.
  EXPECT_EQ(Scoring("wait 103 1000").rfind("fail", 0), 0u);
}

// The upload list of the open exam, its rows as the automation reads them.
class ExamUploads : public ExamResults {
 protected:
  // Enters exam 9001 (class 301) and allows login.
  void StartExam() {
    SignIn(env_);
    WaitListShown();
    ASSERT_TRUE(console_.Click(list_, "enterBtn"));
    ASSERT_TRUE(WaitDetailPage());
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
    port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));
    ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
    ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Enabled(list_, "setLoginBtn"); }));
  }
  std::string ExamPackageName(int uid) { return "9001_" + examNo_ + "_8801_" + std::to_string(uid) + "_12.zip"; }
  std::string Stored(const std::string& name) {
    return ReadAll(web_.data_dir() + "/oss/vudaze-answers/answer/9001/" + examNo_ + "/" + name);
  }
  // Opens the upload list from the exam room's upload label.
  std::string OpenUploadList() {
    if (!console_.Click(list_, "uploadBtn")) return "";
    return console_.WaitWindowWithSkin("upload_list_wnd.xml");
  }
  std::vector<std::vector<std::string>> UploadRows(const std::string& wnd) { return console_.Rows(wnd, "list"); }
  bool CloseUploadList(const std::string& wnd) {
    return console_.Click(wnd, "closeBtn") &&
           console_.WaitClosed(wnd);
  }

  // The environment the console starts with.
  std::vector<std::string> env_;
};

// The console's database folder on a small disk of its own (a tmpfs) for the
// length of a test; the test fills it with a file and empties it again.
class SmallDatabaseDisk {
 public:
  explicit SmallDatabaseDisk(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDatabaseDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  void Fill() {
    std::ofstream out(folder_ + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  void MakeRoom() { std::filesystem::remove(folder_ + "/filler"); }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

// The database's disk fills up while the students hand in: the packages
// still reach the storage, the teacher is told once that the console cannot
// write its data, and the upload list says the count is unknown rather than
// count the rows it happens to hold. Once there is room the rows owed are
// written, uploaded, and the list counts them.
TEST_F(ExamUploads, AFullDatabaseDiskIsToldAndTheListSaysUnknownUntilTheRowsAreWritten) {
  StartWeb(kExamAlone);
  SmallDatabaseDisk disk(folder_->File("database"));
  if (!disk.mounted()) GTEST_SKIP() << "the database folder needs a small disk of its own: " << disk.error();
  ASSERT_NO_FATAL_FAILURE(StartExam());
  harness::Student& a = LogIn("a", 1, "s7001");
  harness::Student& b = LogIn("b", 2, "s7002");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();

  disk.Fill();
  const std::string bytesA = "PK package of a " + std::string(5000, 'a');
  const std::string bytesB = "PK package of b " + std::string(7000, 'b');
  Upload(a, ExamPackageName(7001), bytesA);
  Upload(b, ExamPackageName(7002), bytesB);
  ASSERT_TRUE(console_test::WaitUntil([&] { return Stored(ExamPackageName(7001)) == bytesA; }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Stored(ExamPackageName(7002)) == bytesB; }));
  EXPECT_EQ(BoxText().rfind("监考机数据所在磁盘已满", 0), 0u) << BoxText();
  ASSERT_TRUE(AnswerBox(true));

  std::string wnd = OpenUploadList();
  ASSERT_FALSE(wnd.empty());
  auto rows = UploadRows(wnd);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GE(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][1], "未知");
  ASSERT_TRUE(CloseUploadList(wnd));
  // Told once: the writes that went on failing brought no second box.
  EXPECT_TRUE(console_.WindowWithSkin(examroom_test::kPopSkin).empty());

  disk.MakeRoom();
  const std::string path = CDatabase::DatabasePath(folder_->path());
  ASSERT_TRUE(console_test::WaitUntil([&] {
    CSqliteDb side;
    side.Open(path);
    CSqliteStatement q = side.Compile("select count(*) from upload_record where exam_id = 9001 and status = 1;");
    return q.Step() && q.GetInt(0) == 2;
  })) << "the upload rows owed were not written as uploaded";
  wnd = OpenUploadList();
  ASSERT_FALSE(wnd.empty());
  rows = UploadRows(wnd);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GE(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][1], "2/2");
  EXPECT_EQ(rows[0][2], "已上传");
  ASSERT_TRUE(CloseUploadList(wnd));
  console_.Kill();
}

// A formal exam whose database disk fills once its packages are in, the
// journal folded first, so that the hand-ins and the end of the session
// cannot be written.
class EndOnAFullDatabaseDisk : public ExamUploads {
 protected:
  std::string DatabaseFile() const { return CDatabase::DatabasePath(folder_->path()); }
  std::string ItemPackage(int uid, int item) {
    return "9001_" + examNo_ + "_8801_" + std::to_string(uid) + "_" + std::to_string(item) + ".zip";
  }
  // One column of exam 9001's record, as the file holds it.
  std::string StoredExam(const std::string& column) {
    CSqliteDb side;
    side.Open(DatabaseFile());
    CSqliteStatement q = side.Compile("select " + column + " from exam_record where exam_id = 9001;");
    return q.Step() ? q.GetText(0) : "<no row>";
  }
  int StoredCount(const std::string& sql) {
    CSqliteDb side;
    side.Open(DatabaseFile());
    CSqliteStatement q = side.Compile(sql);
    return q.Step() ? q.GetInt(0) : -1;
  }

  // Two students start, send three packages (the last once the disk is
  // full), hand in, and the teacher ends the session: told once that the
  // disk is full, then the summary.
  void EndTheSessionOnAFullDisk(SmallDatabaseDisk& disk) {
    ASSERT_NO_FATAL_FAILURE(StartExam());
    harness::Student& a = LogIn("a", 1, "s7001");
    harness::Student& b = LogIn("b", 2, "s7002");
    ASSERT_FALSE(examNo_.empty());
    StartPinging();
    for (harness::Student* s : {&a, &b}) ASSERT_TRUE(s->SendHeader(TcpStuDeviceTestEnd));
    ASSERT_TRUE(WaitAccount("张一", "声音测试完毕"));
    ASSERT_TRUE(WaitAccount("张二", "声音测试完毕"));
    ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
    packages_ = {{ItemPackage(7001, 12), "PK a12 " + std::string(5000, 'a')},
                 {ItemPackage(7002, 12), "PK b12 " + std::string(6000, 'b')},
                 {ItemPackage(7002, 13), "PK b13 " + std::string(7000, 'c')}};
    Upload(a, packages_[0].first, packages_[0].second);
    Upload(b, packages_[1].first, packages_[1].second);
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(console_test::WaitUntil([&] { return Stored(packages_[i].first) == packages_[i].second; }));

    ASSERT_TRUE(console_test::WaitUntil([&] {
      CSqliteDb side;
      side.Open(DatabaseFile());
      CSqliteStatement q = side.Compile("PRAGMA wal_checkpoint(TRUNCATE);");
      return q.Step() && q.GetInt(0) == 0;
    }));
    disk.Fill();
    Upload(b, packages_[2].first, packages_[2].second);
    EXPECT_EQ(BoxText().rfind("监考机数据所在磁盘已满", 0), 0u);
    EXPECT_TRUE(console_.Png(console_.WindowWithSkin(examroom_test::kPopSkin), PngPath(*folder_, "disk_full.png")));
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_test::WaitUntil([&] { return Stored(packages_[2].first) == packages_[2].second; }));
    for (harness::Student* s : {&a, &b}) ASSERT_TRUE(s->SendHeader(TcpSubmitAns));
    ASSERT_TRUE(WaitAccount("张一", "答卷完毕"));
    ASSERT_TRUE(WaitAccount("张二", "答卷完毕"));

    ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
    EXPECT_EQ(BoxText(), "是否结束本场");
    ASSERT_TRUE(AnswerBox(true));
    EXPECT_EQ(BoxText(), "本场考试参与总人数2人\r正常提交考生2人，异常考生0人");
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
    EXPECT_EQ(StoredExam("exam_status"), "3") << "the end was written on a full disk";
  }

  // The console started again: the exam list is shown, and with it any
  // offer of a restore.
  void SignInAndSeeTheList() {
    SignIn();
    ASSERT_TRUE(console_test::WaitUntil([&] { return !ExamTitles().empty(); }));
    WaitListShown();
  }
  bool Offered() { return !console_.WindowWithSkin("excp_exam_wnd.xml", false).empty(); }

  std::vector<std::pair<std::string, std::string>> packages_;
};

// Room comes while the console runs: the end is recorded, the hand-ins and
// the packages with it, the list offers no restore, and neither does the
// next start.
TEST_F(EndOnAFullDatabaseDisk, TheEndIsRecordedOnceThereIsRoomAndNoRestoreIsOffered) {
  StartWeb(kExamAlone);
  SmallDatabaseDisk disk(folder_->File("database"));
  if (!disk.mounted()) GTEST_SKIP() << "the database folder needs a small disk of its own: " << disk.error();
  ASSERT_NO_FATAL_FAILURE(EndTheSessionOnAFullDisk(disk));

  ASSERT_TRUE(console_.Click(list_, "returnListBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Tab() == 0 && !ExamTitles().empty(); }));
  WaitListShown();
  EXPECT_FALSE(Offered()) << "the ended session was offered as interrupted";

  disk.MakeRoom();
  ASSERT_TRUE(console_test::WaitUntil([&] { return StoredExam("exam_status") == "5"; }));
  EXPECT_EQ(StoredExam("exam_num"), "2");
  EXPECT_EQ(StoredCount("select count(*) from student_record where exam_id = 9001 and student_status = 5;"), 2);
  ASSERT_TRUE(console_test::WaitUntil([&] {
    return StoredCount("select count(*) from upload_record where exam_id = 9001 and status = 1;") == 3;
  }));
  ASSERT_NO_FATAL_FAILURE(Exit());

  SignInAndSeeTheList();
  EXPECT_FALSE(Offered());
  for (const auto& [name, bytes] : packages_) EXPECT_EQ(Puts(name).size(), 1u) << name;
}

// The console is closed while the disk is still full: the teacher is told
// what is not written and may wait; he closes all the same. Once there is
// room, the next start offers no restore, records the end, and uploads
// nothing again.
TEST_F(EndOnAFullDatabaseDisk, AConsoleClosedBeforeThereIsRoomTellsWhatIsLostAndOffersNoRestore) {
  StartWeb(kExamAlone);
  // A screen smaller than the exam room, which then stands at its corner,
  // away from the screen's centre.
  env_ = {"UI_SCREEN_SIZE=800,600"};
  SmallDatabaseDisk disk(folder_->File("database"));
  if (!disk.mounted()) GTEST_SKIP() << "the database folder needs a small disk of its own: " << disk.error();
  ASSERT_NO_FATAL_FAILURE(EndTheSessionOnAFullDisk(disk));

  const Rect room = WindowRect(console_, list_);
  ASSERT_TRUE(console_.Click(list_, "closeBtn"));
  ASSERT_EQ(BoxText(), "是否确定退出监考机");
  ASSERT_TRUE(AnswerBox(true));
  const std::string told = BoxText();
  // Asked once the uploads have stopped, after the exam room has gone: where
  // it stood, its text clear of the buttons.
  {
    const std::string box = console_.WindowWithSkin(examroom_test::kPopSkin);
    const Rect place = WindowRect(console_, box);
    EXPECT_NEAR(place.CentreX(), room.CentreX(), 1) << room.Text() << " " << place.Text();
    EXPECT_NEAR(place.CentreY(), room.CentreY(), 1) << room.Text() << " " << place.Text();
    EXPECT_LE(ControlRect(console_, box, "msgText").bottom, ControlRect(console_, box, "confirmBtn").top);
  }
  // The session's end is kept by history.ini: not named among what is lost.
  EXPECT_EQ(told.rfind("考生记录2条、答案包记录", 0), 0u) << told;
  EXPECT_NE(told.find("未能写入本地数据库（磁盘已满）"), std::string::npos) << told;
  EXPECT_NE(told.find("取消：退出，考生的交卷等状态将丢失；上传列表将不再列出这些答案包（答案包文件仍在上传文件夹中）"),
            std::string::npos)
      << told;
  const std::string first = console_.WindowWithSkin(examroom_test::kPopSkin);
  EXPECT_TRUE(console_.Png(first, PngPath(*folder_, "owed_at_close.png")));
  // Waiting on a disk still full asks again, in a box of its own.
  ASSERT_TRUE(console_.Click(first, "confirmBtn"));
  ASSERT_TRUE(console_.WaitClosed(first));
  const std::string again = console_.WaitWindowWithSkin(examroom_test::kPopSkin);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(console_.Text(again, "msgText"), told);
  EXPECT_TRUE(console_.Running());
  ASSERT_TRUE(console_.Click(again, "cancelBtn"));
  EXPECT_EQ(console_.Wait(), 0);
  EXPECT_EQ(StoredExam("exam_status"), "3");
  EXPECT_EQ(folder_->Ini("history.ini", "exam", "over_exam_no"), examNo_);

  disk.MakeRoom();
  SignInAndSeeTheList();
  EXPECT_FALSE(Offered()) << "the ended session was offered as interrupted";
  EXPECT_EQ(StoredExam("exam_status"), "5");
  EXPECT_EQ(StoredExam("exam_num"), "2");
  for (const auto& [name, bytes] : packages_) EXPECT_EQ(Puts(name).size(), 1u) << name;
}

TEST_F(ExamUploads, PackagesReachTheStorageAndAFailedOneIsRetriedFromTheList) {
  StartWeb(kExamAlone);
  ASSERT_NO_FATAL_FAILURE(StartExam());
  harness::Student& a = LogIn("a", 1, "s7001");
  harness::Student& b = LogIn("b", 2, "s7002");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();

  // Every attempt at a's package fails: four of them, then it is given up.
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"fail","match":"oss","count":4})"));
  const std::string bytesA = "PK package of a " + std::string(5000, 'a');
  Upload(a, ExamPackageName(7001), bytesA);
  ASSERT_TRUE(console_test::WaitUntil([&] { return Puts(ExamPackageName(7001)).size() == 4; }));
  const std::string bytesB = "PK package of b " + std::string(7000, 'b');
  Upload(b, ExamPackageName(7002), bytesB);
  // The storage stores a package before it records the put, so the record
  // is what to wait for: once it is there, so is the package.
  ASSERT_TRUE(console_test::WaitUntil([&] { return !Puts(ExamPackageName(7002)).empty(); }));
  EXPECT_EQ(Stored(ExamPackageName(7002)), bytesB);
  const auto putsB = Puts(ExamPackageName(7002));
  ASSERT_EQ(putsB.size(), 1u);
  EXPECT_NE(putsB[0].find(StorageMd5(bytesB)), std::string::npos) << putsB[0];
  EXPECT_TRUE(Stored(ExamPackageName(7001)).empty());
  EXPECT_EQ(Puts(ExamPackageName(7001)).size(), 4u);
  ASSERT_TRUE(
      console_.WaitText(list_, "uploadBtn", "上传状态：<c #FCAC34><b>50%</b></c>，<c #ff0200><b>50%</b></c>已失败"));

  // The list shows the session with one of two uploaded; its retry queues
  // a's package again, which now goes through.
  std::string wnd = OpenUploadList();
  ASSERT_FALSE(wnd.empty());
  auto rows = UploadRows(wnd);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GE(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][1], "1/2");
  EXPECT_EQ(rows[0][2], "已失败");
  ASSERT_TRUE(console_.Click(wnd, "allRetryBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] {
    auto now = UploadRows(wnd);
    return now.size() == 1 && now[0].size() > 2 && now[0][2] == "上传中";
  }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Stored(ExamPackageName(7001)) == bytesA; }));
  // The retry went through: the label says so, and counts the package once.
  EXPECT_TRUE(console_.WaitText(list_, "uploadBtn", "上传状态：<c #FCAC34><b>100%</b></c>"));
  ASSERT_TRUE(CloseUploadList(wnd));

  // Opened again, the list reads the table again: everything is uploaded,
  // and "all out" finds nothing to export.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const std::string again = OpenUploadList();
    if (again.empty()) return false;
    rows = UploadRows(again);
    const bool done = rows.size() == 1 && rows[0].size() > 2 && rows[0][1] == "2/2" && rows[0][2] == "已上传";
    if (!done)
      CloseUploadList(again);
    else
      wnd = again;
    return done;
  }));
  EXPECT_TRUE(console_.Png(wnd, PngPath(*folder_, "upload_list.png")));
  ASSERT_TRUE(console_.Click(wnd, "allOutBtn"));
  EXPECT_EQ(BoxText(), "没有未上传的答案包");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_TRUE(console_.WindowWithSkin("upload_list_wnd.xml").empty());
}

TEST_F(ExamUploads, AConsoleKilledDuringAnUploadKeepsThePackageToRetry) {
  StartWeb(kExamAlone);
  ASSERT_NO_FATAL_FAILURE(StartExam());
  harness::Student& a = LogIn("a", 1, "s7001");
  ASSERT_FALSE(examNo_.empty());
  // The storage holds the put, and the console dies meanwhile.
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"hold","match":"oss","count":1})"));
  const std::string bytes = "PK package in flight " + std::string(3000, 'c');
  Upload(a, ExamPackageName(7001), bytes);
  ASSERT_TRUE(console_test::WaitUntil([&] { return folder_->Logs().find("filePath:") != std::string::npos; }));
  console_.Kill();
  a.Close();

  // The package is recorded, not uploaded, and still in its folder.
  ASSERT_TRUE(CDatabase::GetInstance()->Open(folder_->path()));
  const auto records = CDatabase::GetInstance()->GetUploadRecords("9001", false);
  CDatabase::GetInstance()->Close();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file_name, ExamPackageName(7001));
  EXPECT_EQ(records[0].status, 0);
  EXPECT_EQ(ReadAll(folder_->File("upload/9001/" + examNo_ + "/" + ExamPackageName(7001))), bytes);

  // Started again, the list offers the package for a retry, which uploads it.
  ASSERT_TRUE(console_test::Control(web_, R"({"clear":true})"));
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  const std::string wnd = OpenUploadList();
  ASSERT_FALSE(wnd.empty());
  auto rows = UploadRows(wnd);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GE(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][1], "0/1");
  EXPECT_EQ(rows[0][2], "已失败");
  ASSERT_TRUE(console_.Click(wnd, "allRetryBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Stored(ExamPackageName(7001)) == bytes; }));
}

}  // namespace
