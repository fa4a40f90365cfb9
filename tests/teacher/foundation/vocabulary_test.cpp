/*
 * Holds fixed the numbers and words that other programs, logs and windows rely on, then checks the
 * process-wide exam state. Expected values are written out by hand instead of being taken from the
 * headers, so a renumbered constant or a changed word fails here. The state tests first cover what
 * a reset changes and what it leaves, then let one thread read while another writes, counting
 * every value that could not have been stored as a whole. They share the same global objects, so
 * the two threaded tests end with a reset.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "protocol/statusword.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

namespace {

TEST(GetMsgCbName, NamesExactlyTheLoggedTypes) {
  // Every value the log names, written out by hand.
  const std::map<int, std::string> named = {
      {0, "ExitCb"},
      {1, "SockErrCb"},
      {2, "UdpErrCb"},
      {3, "UdpOkCb"},
      {4, "TcpErrCb"},
      {5, "TcpOkCb"},
      {7, "SetPortCb"},
      {8, "HttpErr"},
      {9, "LoginCb"},
      {10, "OSSCb"},
      {11, "CheckUpdateCb"},
      {12, "ProgressUpdateTeaCb"},
      {13, "ProgressUpdateStuCb"},
      {14, "EnterCb"},
      {15, "EditActiveCb"},
      {17, "ExamListCb"},
      {18, "DownloadProCb"},
      {19, "ExamContentCb"},
      {20, "TimerCb"},
      {21, "CheckStuPingCb"},
      {22, "ShowNetWorkCb"},
      {23, "StuLoginCb"},
      {24, "StuLogoutCb"},
      {25, "StuPingCb"},
      {26, "StuDisConnectCb"},
      {27, "StuDownloadStartCb"},
      {28, "StuDownloadEndCb"},
      {29, "StuUploadAnsStartCb"},
      {31, "StuUploadAnsEndCb"},
      {34, "StuUploadAnsErrCb"},
      {35, "StuDeviceTestStartCb"},
      {36, "StuDeviceTestEndCb"},
      {37, "StuProgressCb"},
      {38, "ExamStatusCb"},
      {39, "RequestUploadPathCb"},
      {40, "UploadPathCb"},
      {41, "UploadProgressCb"},
      {42, "UploadExamNumStartCb"},
      {43, "UploadExamNumCb"},
      {44, "UploadExamNumRetryCb"},
      {45, "SetStudentFlagCb"},
      {46, "OutUnUploadZipCb"},
      {47, "OutZipOkCb"},
      {48, "OutErrUploadZipOkCb"},
      {49, "OutZipErrCb"},
      {53, "UploadOssErrCb"},
      {54, "StatisticuseCb"},
      {55, "UnlockExamCb"},
      {56, "EvaluteFinishCb"},
      {60, "MenuItemCb"},
      {61, "UploadExamProgressCb"},
      {66, "UpdateStudentListCb"},
      {78, "ProvinceCb"},
      {79, "CityCb"},
      {80, "BoroughCb"},
      {81, "SchoolCb"},
  };
  // The range runs past both ends of the table and over its gaps, so a number without a logged
  // name must give the fallback text. 6 is such a gap: SavePortCb has that value, but the log does
  // not name it.
  for (int value = -2; value <= 210; ++value) {
    auto it = named.find(value);
    const std::string expected = it == named.end() ? "Unknown MSG_CB Type" : it->second;
    EXPECT_EQ(GetMsgCbName(value), expected) << value;
  }
  // The extremes would expose a lookup that uses the number as an index without checking its
  // range.
  EXPECT_EQ(GetMsgCbName(INT32_MIN), "Unknown MSG_CB Type");
  EXPECT_EQ(GetMsgCbName(INT32_MAX), "Unknown MSG_CB Type");
}

TEST(MsgCb, ValuesAndMessageNumbersThatOtherProgramsSee) {
  // None of these values is in the table of logged names above, so a renumbering would go
  // unnoticed by that test.
  const std::map<int, int> values = {
      {SavePortCb, 6},       {AddUploadCb, 30},       {StuAnswerStartCb, 32},       {StuAnswerEndCb, 33},
      {ImportAnsPackCb, 51}, {UnlockCb, 52},          {StudentMenuCb, 57},          {RestoreExamCb, 58},
      {CheckDataCb, 65},     {ConsultStuLoginCb, 67}, {CefLoadErrorCb, 68},         {StartPlayCb, 69},
      {PlayEndCb, 70},       {EnterFirstPageCb, 71},  {ConsultStuDisconnectCb, 72}, {PageLoadEndCb, 73},
      {CefLoadEndCb, 74},    {CloseLoadingCb, 77},    {StartProxyCb, 200},
  };
  for (const auto& [value, expected] : values) EXPECT_EQ(value, expected);
  EXPECT_EQ(WM_MAINWND_CB, 2024u);
  EXPECT_EQ(WM_LISTWND_CB, 2025u);
  EXPECT_EQ(WM_CEFWND_CB, 2028u);
  EXPECT_EQ(WM_CONSULTWND_CB, 2029u);
  EXPECT_EQ(WM_LOGINSITUATION_CB, 2030u);
  EXPECT_EQ(WM_PLACEWND_CB, 2033u);
  EXPECT_EQ(WM_LOADINGWND_CB, 2034u);
  // FIRST and LAST bound a range of four message numbers, 2039 to 2042, so no other message may be
  // given a number between them.
  EXPECT_EQ(WM_MENULIST_FIRST, 2039u);
  EXPECT_EQ(WM_MENULIST_LAST, 2042u);
  EXPECT_EQ(WM_CHECK_UPDATE, 2043u);
  EXPECT_EQ(WM_UPLOADER_DONE, 2048u);
  EXPECT_EQ(WM_TRAY_NOTIFY, 2110u);
  EXPECT_EQ(WM_PEER_NOTIFY, 1025u);
}

TEST(StatusWords, TablesInFull) {
  struct Table {
    const char* name;
    // A reference, so the rows below check the program's own tables and not copies of them.
    const StatusWordMap& map;
    std::map<int, std::string> words;
  } tables[] = {
      {"conn", ConnStatusMap, {{0, "未连接"}, {1, "连接"}}},
      {"handle", HandleStatusMap, {{0, "正常"}, {1, "重考"}, {2, "取消资格"}, {3, "手动导入"}}},
      {"flag", StuFlagMap, {{0, "正常"}, {1, "设备故障"}, {2, "作弊"}, {3, "违规"}, {4, "其他"}}},
      {"proc",
       TestProcMap,
       {{0, "未登录"},
        {1, "登录"},
        {2, "声音测试开始"},
        {3, "声音测试完毕"},
        {4, "正在答卷"},
        {5, "答卷完毕"},
        {6, "已设置标志"}}},
      {"trans",
       TransStatusMap,
       {{0, "-"},
        {1, "正在下载试卷"},
        {2, "下载试卷完毕"},
        {3, "答案包异常"},
        {4, "正在上传答案"},
        {5, "答案上传完毕"},
        {6, "答案上传失败"}}},
  };
  for (const Table& t : tables) {
    // The size check catches an added key that lies outside the range probed below; the loop
    // catches a wrong word or a swapped key.
    EXPECT_EQ(t.map.size(), t.words.size()) << t.name;
    // No table has a key above 6, so -1, 7 and 8 are misses in each of them and must give an empty
    // text, as 2 does for conn.
    for (int key = -1; key <= 8; ++key) {
      auto it = t.words.find(key);
      EXPECT_EQ(StatusWord(t.map, key), it == t.words.end() ? "" : it->second) << t.name << " " << key;
    }
  }
}

TEST(GlobalState, ResetGivesTheStartValues) {
  // Every field gets a value other than its start value, since a field that already held it would
  // pass even if the reset skipped it. The start values are not all zero: the type goes back to 2,
  // the number to 1 and the type flag to true, which is why the flag is set to false here.
  g_examIdStr = "123";
  g_examNameStr = "期中";
  g_examNoStr = "2026121308000012345";
  g_examNum = 4;
  g_examStatus = 3;
  g_examType = 3;
  g_examMode = 1;
  g_examTypeFlag = false;
  g_contentId = 9;
  g_tokenStr = "token";
  g_placeInfo = PlaceInfo{1, 2, 3, 4, 5, "s", "p", "c", "b"};
  g_examResMd5Str = "kept";
  ExamData running;
  running.exam_id = 77;
  running.exam_status = 3;
  g_examRecord = running;
  g_hMainWnd = 11;
  g_hListWnd = 12;
  g_hCefWnd = 13;
  g_hConsultWnd = 14;
  g_hLoginSituationWnd = 15;
  g_hPlaceWnd = 16;
  g_hLoadingWnd = 17;

  ResetGlobalState();

  EXPECT_EQ(g_examIdStr.Get(), "");
  EXPECT_EQ(g_examNameStr.Get(), "");
  EXPECT_EQ(g_examNoStr.Get(), "");
  EXPECT_EQ(g_tokenStr.Get(), "");
  EXPECT_EQ(g_examType.load(), 2);
  EXPECT_EQ(g_examNum.load(), 1);
  EXPECT_TRUE(g_examTypeFlag.load());
  EXPECT_EQ(g_examStatus.load(), 0);
  EXPECT_EQ(g_examMode.load(), 0);
  EXPECT_EQ(g_contentId.load(), 0);
  EXPECT_EQ(g_placeInfo.Get().province_id, 0);
  EXPECT_EQ(g_placeInfo.Get().city_name, "");
  EXPECT_EQ(g_examResMd5Str.Get(), "kept");   // not part of the reset
  EXPECT_EQ(g_examRecord.Get().exam_id, 77);  // nor is the exam's row
  EXPECT_EQ(g_examRecord.Get().exam_status, 3);
  for (auto* handle :
       {&g_hMainWnd, &g_hListWnd, &g_hCefWnd, &g_hConsultWnd, &g_hLoginSituationWnd, &g_hPlaceWnd, &g_hLoadingWnd}) {
    EXPECT_EQ(handle->load(), 0u);
  }

  g_examStatus = 5;
  // Freeing the state also puts the status back to its start value, here from 5 to 0.
  FreeGlobalState();
  EXPECT_EQ(g_examStatus.load(), 0);
}

TEST(GlobalState, ReadersOnOtherThreadsSeeWholeTexts) {
  const std::string a(200, 'a');
  const std::string b(3000, 'b');  // long enough to need its own heap block
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = g_examNameStr;
      // Each read makes a copy, which must be one of the two stored texts in full. Empty is
      // allowed because the reader may run before the first write.
      if (seen != a && seen != b && !seen.empty()) ++torn;
      const PlaceInfo place = g_placeInfo;
      // The writer stores the length of the name as the id, so the two fields check each other: an
      // id of 200 beside a name of 3000 characters means that the copy was taken in the middle of
      // a write. The reset state passes too, with 0 and an empty name.
      if (place.province_name.size() != static_cast<size_t>(place.province_id)) ++torn;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    g_examNameStr = (i % 2) ? a : b;
    PlaceInfo place;
    place.province_name = (i % 2) ? a : b;
    place.province_id = static_cast<int32_t>(place.province_name.size());
    g_placeInfo = place;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  ResetGlobalState();
}

TEST(GlobalState, ASnapshotHoldsOneExamWhileAnotherReplacesIt) {
  // Sets all four fields within one Update, so a reader may see them change only together. examNo
  // is built from the id and the name, for example 101-期中, which ties three of the fields to each
  // other.
  auto enter = [](const char* id, const char* name, int32_t num) {
    SharedExam().Update([&](OpenExam& exam) {
      exam.examId = id;
      exam.examName = name;
      exam.examNo = std::string(id) + "-" + name;
      exam.examNum = num;
    });
  };
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done.load()) {
      const OpenExam exam = SharedExam().Snapshot();
      const bool first = exam.examId == "101" && exam.examName == "期中" && exam.examNum == 1;
      const bool second = exam.examId == "202" && exam.examName == "期末" && exam.examNum == 2;
      // The start value of examNum is 1, the same as in exam 101, so the empty id and name are
      // what tell a reset from that exam.
      const bool reset = exam.examId.empty() && exam.examName.empty() && exam.examNum == 1;
      if ((!first && !second && !reset) || (!reset && exam.examNo != exam.examId + "-" + exam.examName)) ++mixed;
    }
  });
  // Goes round a reset, exam 101 and exam 202, so the reader meets the change from an empty record
  // to an exam, from one exam to another and back to empty.
  for (int i = 0; i < 20000; ++i) {
    if (i % 3 == 0) {
      ResetGlobalState();
    } else if (i % 3 == 1) {
      enter("101", "期中", 1);
    } else {
      enter("202", "期末", 2);
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  // The single-field names read the same record.
  enter("303", "补考", 3);
  EXPECT_EQ(g_examIdStr.Get(), "303");
  EXPECT_EQ(g_examNoStr.Get(), "303-补考");
  EXPECT_EQ(g_examNum.load(), 3);
  // Writing through a single name changes the shared record as well, so the next snapshot shows
  // it.
  g_examNameStr = "补考二";
  EXPECT_EQ(SharedExam().Snapshot().examName, "补考二");
  ResetGlobalState();
}

}  // namespace
