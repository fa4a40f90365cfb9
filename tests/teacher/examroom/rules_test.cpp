// The exam room's pure rules: the list's order and filter, the row texts,
// widths in GBK bytes and the shortened paper text, the clocks, the network
// words, the menus' enable lists and the commands of each session state, the
// readers of the exam-content reply.
#include <gtest/gtest.h>

#include "teacher/examroom/examcontent.h"
#include "teacher/examroom/examlist.h"
#include "teacher/examroom/examroomrules.h"

namespace {

// Sets only the id and the two times, as text the way the exam list holds them. The other members
// keep their defaults, so nothing but times and input order can decide the sort below.
ExamItem Exam(const std::string& id, const std::string& start, const std::string& end) {
  ExamItem e;
  e.id = id;
  e.start_time = start;
  e.end_time = end;
  return e;
}

// Reduces a list to its ids in order, so one comparison shows a wrong order as well as a lost or
// doubled exam.
std::vector<std::string> Ids(const std::vector<ExamItem>& items) {
  std::vector<std::string> ids;
  for (const auto& e : items) ids.push_back(e.id);
  return ids;
}

TEST(ExamListOrder, StartAscendingThenEndThenReplyOrder) {
  // Three exams share the start 300 to reach the later rules: "a" comes first in the input but
  // ends at 900, so it falls behind "c" and "e", which both end at 400. Those two differ in
  // nothing but their place here, so a sort that isn't stable could swap them.
  std::vector<ExamItem> items = {Exam("a", "300", "900"), Exam("b", "100", "500"), Exam("c", "300", "400"),
                                 Exam("d", "", "50"), Exam("e", "300", "400")};
  SortExamItems(items);
  // A missing start counts as 0; equal starts and ends keep the reply order.
  EXPECT_EQ(Ids(items), (std::vector<std::string>{"d", "b", "c", "e", "a"}));
}

// An exam is hidden by its database row (status 7 or 9) or by being a unified exam while training
// is on. Having no row, or a row with status 3, leaves it listed.
TEST(ExamListFilter, RecordStateAndTrainingDecide) {
  ExamData submitted, cleared, running;
  submitted.exam_status = 7;
  cleared.exam_status = 9;
  running.exam_status = 3;
  ExamItem plain, unified;
  unified.mode_type = "41";
  unified.title = "区统考";
  plain.title = "口语";
  struct Case {
    const ExamItem* item;
    // A null record means the exam has no database row yet; the failure message prints -1 for its
    // status.
    const ExamData* record;
    bool training;
    bool listed;
  } cases[] = {
      {&plain, nullptr, false, true},  {&plain, &submitted, false, false}, {&plain, &cleared, true, false},
      {&plain, &running, false, true}, {&unified, nullptr, false, true},   {&unified, nullptr, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExamListed(*c.item, c.record, c.training), c.listed)
        << c.item->mode_type << " " << (c.record ? c.record->exam_status : -1) << " " << c.training;
  }
  // The prefix comes from mode_type "41" alone, as the stored title doesn't hold it. The plain
  // exam has no mode_type and shows its title unchanged.
  EXPECT_EQ(ExamRowTitle(unified), "【统考】区统考");
  EXPECT_EQ(ExamRowTitle(plain), "口语");
}

// The reply and the local record can each know a different number of finished students, and the
// larger is shown: 25 against 30 gives "30", 25 against 10 stays "25". Without a record the
// reply's number stands.
TEST(ExamRowTexts, FinishCountAndItsWidth) {
  ExamItem item;
  item._finish_num = "25";
  item._total_num = "40";
  ExamData record;
  record.finish_num = 30;
  EXPECT_EQ(ShownFinishNum(item, &record), "30");
  record.finish_num = 10;
  EXPECT_EQ(ShownFinishNum(item, &record), "25");
  EXPECT_EQ(ShownFinishNum(item, nullptr), "25");
  // The text starts with the slash because the finished count is put in front of it, giving
  // "5/40人完成" for a count of 5.
  EXPECT_EQ(FinishTotalText("40"), "/40人完成");
  // "5/40人完成" is 10 GBK bytes: 12 * 10 - 9.
  EXPECT_EQ(FinishLabelWidth("5", "40"), 111);
}

TEST(ExamRowTexts, SeveralPapersAndTimes) {
  ExamItem item;
  // An exam without any time entry counts as having no choice of papers.
  EXPECT_FALSE(HasSeveralPapers(item));
  item._time_info = {ExamTimeInfo{"1", "2", {{"p", "一", "c"}}}};
  EXPECT_FALSE(HasSeveralPapers(item));
  // A second paper within the single time entry is enough to make it several.
  item._time_info[0].paper_info.push_back({"q", "二", "d"});
  EXPECT_TRUE(HasSeveralPapers(item));
  // Two time entries count as several papers even though neither lists one, so the number of
  // entries matters as well as the papers inside them.
  item._time_info = {ExamTimeInfo{}, ExamTimeInfo{}};
  EXPECT_TRUE(HasSeveralPapers(item));

  // The second argument stands in when the time text is empty. Both calls describe the same moment
  // and are compared with each other, so the test needs no written-out date.
  EXPECT_EQ(ExamTimeText("", 86400 * 365), ExamTimeText(std::to_string(86400 * 365), 0));
  // Both bounds belong to the running phase: with 100 to 200, the moments 100 and 200 are running,
  // 99 is too early and 201 is over.
  EXPECT_EQ(PhaseOf(100, 200, 99), ExamPhase::kNotStarted);
  EXPECT_EQ(PhaseOf(100, 200, 100), ExamPhase::kRunning);
  EXPECT_EQ(PhaseOf(100, 200, 200), ExamPhase::kRunning);
  EXPECT_EQ(PhaseOf(100, 200, 201), ExamPhase::kEnded);
}

TEST(ExamListReply, ReadsMembersTargetsAndTheFirstPaperOfAUnifiedExam) {
  // The reply mixes numbers and strings for the same kind of value and leaves members out, since
  // the reader must turn both forms into text. The last entry is a bare string and must be dropped
  // without losing the two exams before it.
  const std::string reply = R"({"status":0,"data":[
    {"id":9003,"title":"区统考","mode_type":"41","start_time":100,"end_time":"200","_paper_name":"旧",
     "_target":[{"class_id":"301","class_name":"一班","num":4},{"class_id":"302","class_name":"二班"}],
     "_time_info":[{"start_time":1,"end_time":2,"paper_info":[{"paper_id":"803","paper_name":"统考试卷一","content_id":"8803"}]}]},
    {"id":9001,"title":"口语","duration":1800,"_finish_num":true},
    "not an object"]})";
  const std::vector<ExamItem> items = parseExamList(reply);
  // This must stop the test on a wrong size, because the lines below index into the list.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "9003");
  EXPECT_EQ(items[0].start_time, "100");
  EXPECT_EQ(items[0].end_time, "200");
  // The name of the first paper in the first time entry replaces the exam's own "_paper_name",
  // which was "旧".
  EXPECT_EQ(items[0]._paper_name, "统考试卷一");
  ASSERT_EQ(items[0]._target.size(), 2u);
  EXPECT_EQ(items[0]._target[0].num, "4");
  // The second class has no "num", which reads as empty text and not as "0".
  EXPECT_EQ(items[0]._target[1].num, "");
  // The second exam brings no mode_type, and the reader fills in "11".
  EXPECT_EQ(items[1].mode_type, "11");
  EXPECT_EQ(items[1].duration, "1800");
  EXPECT_EQ(items[1]._finish_num, "");  // a boolean is no text
  // An empty reply, a wrong top level, missing data, data of the wrong kind and broken JSON all
  // end in an empty list, so a caller can't tell these cases apart by the result.
  for (const char* bad : {"", "[]", "{\"status\":0}", "{\"status\":0,\"data\":{}}", "not json"}) {
    EXPECT_TRUE(parseExamList(bad).empty()) << bad;
  }
}

TEST(GbkWidths, LabelsCountTwoBytesPerChineseCharacter) {
  // Three Chinese characters at two bytes and three letters at one make 9. Counting the UTF-8
  // bytes would give 12 and make every label too wide.
  EXPECT_EQ(GbkBytes("王老师abc"), 9);
  EXPECT_EQ(TeacherLabelWidth("欧阳小明明"), 70);
  // The box never gets narrower than 210 here: no text and 6 bytes both give it. The 36 bytes
  // below give 216, which is 6 for each byte.
  EXPECT_EQ(PlaceBoxWidth(""), 210);
  EXPECT_EQ(PlaceBoxWidth("北京市"), 210);
  EXPECT_EQ(PlaceBoxWidth("北京市北京市北京市北京市北京市北京市"), 216);  // 36 bytes
  // Half the GBK bytes plus the second argument, times 14: "王老师" has 6 bytes and counts 3, while
  // the 12 ASCII characters of the address count 6.
  EXPECT_EQ(HeaderLabelWidth("王老师", 6), (3 + 6) * 14);
  EXPECT_EQ(HeaderLabelWidth("192.168.1.10", 5), (6 + 5) * 14);
  EXPECT_EQ(ExamNameLabelWidth("口语"), (2 + 4) * 14);
  // The 15 characters would give (15 + 4) * 14 = 266, so the width is held at 196.
  EXPECT_EQ(ExamNameLabelWidth("很长很长很长很长很长的考试名称"), 196);
}

TEST(GbkWidths, EllipsisCutsAtByte22OrTheNextWholeCharacter) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      // 30 ASCII bytes: cut after 22.
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuv..."},
      // Eleven two-byte characters fill 22 bytes exactly.
      {"一二三四五六七八九十甲乙丙", "一二三四五六七八九十甲..."},
      // One ASCII byte first: the character across byte 22 is taken whole (23).
      {"a一二三四五六七八九十甲乙丙", "a一二三四五六七八九十甲..."},
  };
  for (const Case& c : cases) EXPECT_EQ(ellipsisText(c.text), c.shown) << c.text;
  // The 23 letters are one more than the 22 that fit at 1024, while the next line has exactly 22.
  // At 1280 the same 23 letters still fit, so the limit depends on the second argument.
  EXPECT_TRUE(NeedsEllipsis("abcdefghijklmnopqrstuvw", 1024));
  EXPECT_FALSE(NeedsEllipsis("abcdefghijklmnopqrstuv", 1024));
  EXPECT_FALSE(NeedsEllipsis("abcdefghijklmnopqrstuvw", 1280));
}

// Each limit belongs to the better class: 100 is still "良好" and 101 is "一般", and the same holds at
// 200 and 500. From 1000 on the link counts as broken, and so does -1, which a plain "at most 100"
// test would call good.
TEST(NetworkQuality, WordsByRoundTrip) {
  struct Case {
    int ms;
    const char* word;
    const char* image;
  } cases[] = {
      {0, "良好", "network_0"},   {100, "良好", "network_0"},  {101, "一般", "network_1"},
      {200, "一般", "network_1"}, {201, "较差", "network_2"},  {500, "较差", "network_2"},
      {999, "极差", "network_3"}, {1000, "断开", "network_4"}, {-1, "断开", "network_4"},
  };
  for (const Case& c : cases) {
    const NetworkQuality q = NetworkQualityOf(c.ms);
    // The word and the image name are only searched for, so text or a path around them may change
    // without failing here.
    EXPECT_NE(q.text.find(c.word), std::string::npos) << c.ms << " " << q.text;
    EXPECT_NE(q.image.find(c.image), std::string::npos) << c.ms;
  }
}

// The face splits seconds into padded parts: 3725 is 1 * 3600 + 2 * 60 + 5, so "01", "02", "05".
// Red starts below 600, with 600 itself still grey. At 360000 seconds the hour has three digits,
// and all three widths grow by 5 together; ten hours still use the normal widths.
TEST(Clocks, FacesColoursAndWidths) {
  struct Case {
    int64_t seconds;
    const char* h;
    const char* m;
    const char* s;
    uint32_t color;
    int hourWidth, clockWidth, wrapWidth;
  } cases[] = {
      {3725, "01", "02", "05", kClockGrey, 20, 185, 330},    {600, "00", "10", "00", kClockGrey, 20, 185, 330},
      {599, "00", "09", "59", kClockRed, 20, 185, 330},      {36000, "10", "00", "00", kClockGrey, 20, 185, 330},
      {360000, "100", "00", "00", kClockGrey, 25, 190, 335},
  };
  for (const Case& c : cases) {
    const ClockFace f = ClockFaceOf(c.seconds);
    EXPECT_EQ(f.hour, c.h) << c.seconds;
    EXPECT_EQ(f.minute, c.m) << c.seconds;
    EXPECT_EQ(f.second, c.s) << c.seconds;
    EXPECT_EQ(f.color, c.color) << c.seconds;
    EXPECT_EQ(f.hourWidth, c.hourWidth) << c.seconds;
    EXPECT_EQ(f.clockWidth, c.clockWidth) << c.seconds;
    EXPECT_EQ(f.wrapWidth, c.wrapWidth) << c.seconds;
  }
  // Minutes are cut and not rounded: 5400 / 60 is 90, but 59 seconds show as 0.
  EXPECT_EQ(DurationText(5400), "考试预计用时：90分");
  EXPECT_EQ(DurationText(59), "考试预计用时：0分");
  // Only the seconds are padded in this text, unlike on the clock face.
  EXPECT_EQ(TrainingClockText(3725), "1小时 2分钟 05秒");
}

// Before the start the value counts to the start, afterwards to the end, so a moment equal to the
// start already counts to the end. At the end itself the countdown is finished with value 0,
// although PhaseOf still calls that moment running. Tip 1 belongs to the start and tip 2 to the
// end, each at exactly 600 and not at 601 or 599.
TEST(Clocks, CountdownNamesAndTheTipAtExactly600) {
  struct Case {
    int64_t start, end, now;
    const char* name;
    bool finished;
    int64_t value;
    int tip;
  } cases[] = {
      {1600, 5000, 1000, "距离开始：", false, 600, 1}, {1601, 5000, 1000, "距离开始：", false, 601, 0},
      {1000, 1600, 1000, "距离结束：", false, 600, 2}, {1000, 1599, 1000, "距离结束：", false, 599, 0},
      {500, 1000, 1000, "距离结束：", true, 0, 0},
  };
  for (const Case& c : cases) {
    const Countdown d = CountdownAt(c.start, c.end, c.now);
    EXPECT_EQ(d.name, c.name) << c.start << " " << c.end;
    EXPECT_EQ(d.finished, c.finished) << c.start << " " << c.end;
    EXPECT_EQ(d.value, c.value) << c.start << " " << c.end;
    EXPECT_EQ(d.tipKind, c.tip) << c.start << " " << c.end;
  }
}

// CountdownAt tips only on an exact 600, which a late tick can jump over, so PassedTip compares
// two neighbouring countdowns. From 603 to 598 the mark was crossed and the end's tip is due.
TEST(Clocks, ALateTickStillTipsOnceWhen600WasPassed) {
  const Countdown before = CountdownAt(1000, 1603, 1000);  // 603 to the end
  EXPECT_EQ(PassedTip(before, CountdownAt(1000, 1603, 1005)), 2);
  EXPECT_EQ(PassedTip(before, CountdownAt(1000, 1603, 1002)), 0);  // 601: not yet
  // Both values, 598 and 597, lie below 600, so the tip isn't given a second time.
  EXPECT_EQ(PassedTip(CountdownAt(1000, 1603, 1005), CountdownAt(1000, 1603, 1006)), 0);
  // The time to the start goes from 605 to 595, which gives the start's tip.
  EXPECT_EQ(PassedTip(CountdownAt(1605, 9000, 1000), CountdownAt(1605, 9000, 1010)), 1);
  // From before the start to before the end is no passing of either.
  EXPECT_EQ(PassedTip(CountdownAt(1605, 1700, 1000), CountdownAt(1605, 1700, 1650)), 0);
}

TEST(Menus, EnableListsByState) {
  // Exactly one of the first two entries is disabled, and the flag chooses which; the last two
  // stay enabled either way.
  EXPECT_EQ(SysConfMenuEnables(true), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(SysConfMenuEnables(false), (std::vector<bool>{true, false, true, true}));
  struct Case {
    int status;
    bool training;
    bool start;
  } cases[] = {{1, false, false}, {2, false, true}, {4, false, true}, {5, false, false},
               {2, true, true},   {3, true, true},  {4, true, false}};
  // Status 4 is where the two kinds part: an exam may start there, a training may not. Status 3
  // allows a start in a training.
  for (const Case& c : cases) {
    EXPECT_EQ(StartAllowed(c.status, c.training), c.start) << c.status << " " << c.training;
    // The last three arguments are the same for each row, so the flags that change between rows
    // follow from status and training alone.
    const auto flags = ExamCtrlMenuEnables(c.status, c.training, true, false, true);
    ASSERT_EQ(flags.size(), 10u);
    EXPECT_EQ(flags[0], c.status >= 2);
    EXPECT_TRUE(flags[1]);
    EXPECT_EQ(flags[2], c.start);
    EXPECT_EQ(flags[3], c.start);
    EXPECT_FALSE(flags[4]);
    EXPECT_TRUE(flags[5]);
  }
}

// A button can be switched on, switched off or kept, so "keep" has to be compared as a result of
// its own. Ending all depends on the exam number in status 1: off for the first exam, on for the
// second. In status 3 an exam enables ending and output, a training enables practice and the
// password search instead.
TEST(Commands, ButtonsOfEachSessionState) {
  constexpr Cmd E = Cmd::kOn, D = Cmd::kOff, K = Cmd::kKeep;
  struct Case {
    int status;
    bool training;
    int examNum;
    Cmd login, start, practice, end, endAll, seatNo, pwdSearch, output;
  } cases[] = {
      {0, false, 1, E, D, D, D, D, E, D, D}, {1, false, 1, E, D, D, D, D, E, D, D},
      {1, false, 2, E, D, D, D, E, E, D, D}, {2, false, 1, D, E, E, D, D, D, E, D},
      {3, false, 1, D, D, K, E, D, D, D, E}, {3, true, 1, D, D, E, D, D, D, E, D},
      {4, true, 1, K, K, D, E, K, K, K, K},  {5, false, 1, E, D, D, D, E, E, D, E},
      {7, false, 1, D, D, D, D, D, K, K, K},
  };
  for (const Case& c : cases) {
    const ExamCommands x = ExamCommandsOf(c.status, c.training, c.examNum, false);
    // The comparisons below carry no message of their own; the trace adds the row's status and
    // kind to a failure.
    SCOPED_TRACE(std::to_string(c.status) + (c.training ? " training" : " exam"));
    EXPECT_EQ(x.login, c.login);
    EXPECT_EQ(x.start, c.start);
    EXPECT_EQ(x.practice, c.practice);
    EXPECT_EQ(x.end, c.end);
    EXPECT_EQ(x.endAll, c.endAll);
    EXPECT_EQ(x.seatNo, c.seatNo);
    EXPECT_EQ(x.pwdSearch, c.pwdSearch);
    EXPECT_EQ(x.output, c.output);
  }
  // Without the last argument the paper button is kept and not switched off.
  EXPECT_EQ(ExamCommandsOf(2, false, 1, true).paper, Cmd::kOn);
  EXPECT_EQ(ExamCommandsOf(2, false, 1, false).paper, Cmd::kKeep);
}

// The upload arguments are finished, total and failed. With 3 and 1 of 4 nothing is left, giving
// 75% and 25%; with 1 and 1 of 4 two packages are open, which adds the "正在上传中" part. A total of 0
// has its own text, so no share is divided by zero.
TEST(Labels, CountsAndUploadState) {
  EXPECT_EQ(StudentTotalText(40), "合计人数：<c #FCAC34><b>40</b></c>   |");
  EXPECT_EQ(StudentConnectedText(3), "已连接数：<c #FCAC34><b>3</b></c>   |");
  EXPECT_EQ(UploadStatusText(0, 0, 0), "暂无上传任务");
  EXPECT_EQ(UploadStatusText(3, 4, 1), "上传状态：<c #FCAC34><b>75%</b></c>，<c #ff0200><b>25%</b></c>已失败");
  EXPECT_EQ(UploadStatusText(1, 4, 1),
            "上传状态：<c #FCAC34><b>25%</b></c>，<c #ff0200><b>25%</b></c>已失败，正在上传中...");
  // The model text puts 100% for both shares whatever the counts are, and carries no colours.
  EXPECT_EQ(UploadStatusModel(1, 4, 1), "上传状态：<b>100%</b>，<b>100%</b>已失败，正在上传中...");
}

// Packages the console does not have are in no upload: the state names them
// rather than read 100% as if it had every answer.
TEST(Labels, TheUploadStateNamesPackagesTheConsoleDoesNotHave) {
  // The fourth count is added behind the upload state. Nothing failed here, so the part about
  // failures is left out.
  EXPECT_EQ(UploadStatusText(3, 3, 0, 3),
            "上传状态：<c #FCAC34><b>100%</b></c>，<c #ff0200><b>3</b></c>个答案包未收到");
  // Missing packages are named even when there is no upload at all.
  EXPECT_EQ(UploadStatusText(0, 0, 0, 1), "暂无上传任务，<c #ff0200><b>1</b></c>个答案包未收到");
  EXPECT_EQ(UploadStatusText(3, 3, 0, 0), "上传状态：<c #FCAC34><b>100%</b></c>");
  EXPECT_EQ(UploadStatusModel(1, 4, 1, 12),
            "上传状态：<b>100%</b>，<b>100%</b>已失败，正在上传中...，<b>12</b>个答案包未收到");
}

// The letter follows the paper number modulo the number of papers, so number 3 of three papers is
// "A卷" again, and the chosen name wraps with it.
TEST(SeatPaper, LettersByPaperNumberAndNoDivisionWithoutPapers) {
  const std::vector<ExamPaperInfo> three = {{"一", "1"}, {"二", "2"}, {"三", "3"}};
  const char* letters[] = {"A卷", "B卷", "C卷", "A卷"};
  const char* names[] = {"一", "二", "三", "一"};
  for (int p = 0; p < 4; ++p) {
    std::string chosen;
    EXPECT_EQ(SeatPaperText(three, p, "试卷", &chosen), letters[p]);
    EXPECT_EQ(chosen, names[p]);
  }
  // The preset value shows that neither a single paper nor an empty list writes to the output: a
  // caller must not expect a name there. A single paper shows its own name whatever the number,
  // here 5, and an empty list must return before any modulo by its size.
  std::string chosen = "kept";
  EXPECT_EQ(SeatPaperText({{"唯一", "9"}}, 5, "试卷", &chosen), "唯一");
  // An exam of several papers whose list came empty shows its own paper.
  EXPECT_EQ(SeatPaperText({}, 3, "统考试卷", &chosen), "统考试卷");
  EXPECT_EQ(chosen, "kept");
}

TEST(ExamContentReply, SettingsPapersResourceAndStudents) {
  const std::string reply = R"({"status":0,"data":{"type":1,"upload_path":"/answer/9001/x","bucket_name":"b",
    "endpoint":"https://e","key_id":"k","key_secret":"s","total_num":"3","mode_type":41,
    "paper_info":[{"paper_id":"1","paper_name":"甲","content_id":"11"},{"paper_name":"乙"}],
    "student_list":[{"uid":"7001","uname":"s1","real_name":"?张?","class_id":"301","class_name":"一班"}],
    "res_path":"https://www.x/www/9001.zip","res_md5":"abc"}})";
  const OssUploadConfig cfg = parseUploadConfig(reply);
  EXPECT_EQ(cfg.type, 1);
  // The count comes as the text "3" and must end up as a number, while type comes as a number
  // already.
  EXPECT_EQ(cfg.total_num, 3);
  EXPECT_EQ(cfg.bucket_name, "b");
  // A leading slash is removed, and a path without one stays as it is.
  EXPECT_EQ(OssFolderOf(cfg.upload_path), "answer/9001/x");
  EXPECT_EQ(OssFolderOf("answer/1"), "answer/1");
  const auto papers = parsePaperInfo(reply);
  ASSERT_EQ(papers.size(), 2u);
  EXPECT_EQ(papers[1].paperName, "乙");
  // A paper without ids is still listed, with an empty content id, so callers must expect that.
  EXPECT_EQ(papers[1].contentId, "");
  const ExamResource res = parseResource(reply);
  EXPECT_EQ(res.md5, "abc");
  // Only the host's "www" becomes "www4"; the folder "www" in the path stays. Replacing every
  // match would break the address.
  EXPECT_EQ(PackageAddressOf(res.path), "https://www4.x/www/9001.zip");
  const auto students = StudentsOfContent(reply, "口语试卷A");
  ASSERT_EQ(students.size(), 1u);
  // The question marks around the name are removed. The texts not known yet start as "-", and the
  // paper name is the one passed in, not one from the reply's list.
  EXPECT_EQ(students[0].realNameStr, "张");
  EXPECT_EQ(students[0].ipStr, "-");
  EXPECT_EQ(students[0].progressStr, "-");
  EXPECT_EQ(students[0].paperStr, "口语试卷A");
  EXPECT_EQ(students[0].connSt, 0);

  // An entry without members gives no paper, unlike the one above that had at least a name.
  EXPECT_TRUE(parsePaperInfo(R"({"status":0,"data":{"mode_type":"11","paper_info":[{}]}})").empty());
  // A reply that can't be read gives default values, so the total of 0 and the empty path are what
  // a caller can check.
  for (const char* bad : {"", "x", "{}", R"({"data":[]})"}) {
    EXPECT_EQ(parseUploadConfig(bad).total_num, 0) << bad;
    EXPECT_TRUE(parseResource(bad).path.empty()) << bad;
  }
}

}  // namespace
