// The status counts, the status filter and the students' status sheet read
// back from the written file.
#include <filesystem>

#include "teacher/dialogs/stustatussheet.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/dialogs/xlsx_reader.h"

#include <gtest/gtest.h>

namespace {

// Checks the status rules as plain functions and then the sheet built from them, without any
// window. CountStatuses feeds StatusSummary, PassesStatusFilter decides for one student at a time,
// and WriteStatusSheet is judged by reading its xlsx file back for texts, colours, widths and
// merged ranges. Each sheet test writes into its own temporary folder, except the one that expects
// the write to fail.
StudentData Rec(const char* uname, int state, int flag, int handling, const char* session = "1", int type = 0) {
  StudentData s;
  s.unameStr = uname;
  s.realNameStr = std::string("名") + uname;
  s.paperStr = "听说模拟一";
  s.ipStr = "10.0.0.1";
  s.stuSt = state;
  s.flagSt = flag;
  s.handleSt = handling;
  s.examNumStr = session;
  s.examtype = type;
  return s;
}

TEST(StatusCounts, EachStateCountsOnceAndSomeOnlyAsJoined) {
  const std::vector<StudentData> students = {
      Rec("a", 5, 0, 0), Rec("b", 0, 0, 0), Rec("c", 2, 0, 0), Rec("d", 3, 0, 0),
      Rec("e", 4, 0, 0), Rec("f", 6, 1, 2), Rec("g", 6, 2, 1), Rec("h", 1, 0, 0),  // logged in: joined only
      Rec("i", 6, 1, 0), Rec("j", 6, 1, 3),                                        // flagged, no handling counted
      Rec("k", 4, 0, 1),                                                           // handling 1 but still answering
  };
  // The groups do not add up to the joined total: 1 finished, 1 absent, 4 answering, 1 cancelled
  // and 1 to retake make 8 of 11. The other three are h, i and j.
  const StatusCounts c = CountStatuses(students);
  EXPECT_EQ(c.join, 11);
  EXPECT_EQ(c.finish, 1);
  EXPECT_EQ(c.notTest, 1);
  EXPECT_EQ(c.testing, 4);
  EXPECT_EQ(c.cancel, 1);
  EXPECT_EQ(c.retest, 1);
  EXPECT_EQ(StatusSummary(c), "全部应考:11  已完成:1  缺考:1  重考:1  取消资格:1  正在考试:4");
}

TEST(StatusFilter, TheMenuIndexChoosesTheStudents) {
  const std::vector<StudentData> students = {Rec("a", 5, 0, 0), Rec("b", 0, 0, 0), Rec("c", 3, 0, 0),
                                             Rec("d", 6, 1, 2), Rec("e", 4, 0, 1), Rec("f", 1, 0, 0)};
  // The filters overlap where the counts do not. Student e, in state 4 with handling 1, is found
  // under both "3" and "5", although the counts take such a student only as answering. An index
  // the menu does not have, such as "9", lets everyone through like "0".
  const std::pair<const char*, std::string> cases[] = {{"0", "abcdef"}, {"1", "a"},  {"2", "b"},     {"3", "e"},
                                                       {"4", "d"},      {"5", "ce"}, {"9", "abcdef"}};
  for (const auto& [filter, expected] : cases) {
    std::string got;
    // Each student is tested alone and the names are joined in list order, so the expected text
    // gives both who passes and the order.
    for (const StudentData& s : students)
      if (PassesStatusFilter(filter, s)) got += s.unameStr;
    EXPECT_EQ(got, expected) << filter;
  }
}

TEST(StatusSheet, WrittenSheetReadsBackWithItsCellsColoursWidthsAndMerges) {
  testsupport::TempDir dir;
  // The three rows cover an ordinary exam, a flagged training and values without words. Their
  // sessions "02", "3" and "x" try a leading zero, a plain number and a text that is none.
  const std::vector<StudentData> students = {Rec("s001", 5, 0, 0, "02"), Rec("s002", 0, 2, 1, "3", 1),
                                             Rec("s003", 9, 7, 8, "x")};
  ASSERT_TRUE(WriteStatusSheet(dir.path(), "考生情况表", students, "全部应考:3"));
  const xlsxread::Sheet sheet = xlsxread::Read(dir.path() + "/考生情况表.xlsx");
  ASSERT_TRUE(sheet.opened);
  auto text = [&](const char* ref) { return sheet.cells.count(ref) ? sheet.cells.at(ref).text : "<none>"; };
  auto colour = [&](const char* ref) { return sheet.cells.count(ref) ? sheet.cells.at(ref).colour : "<none>"; };

  EXPECT_EQ(text("A1"), "考生情况表");
  EXPECT_TRUE(sheet.cells.at("A1").bold);
  const char* heads[] = {"Vudaze号", "姓名", "考题名称", "参与模式", "IP地址", "状态", "标志", "处理结果", "场次"};
  for (int c = 0; c < 9; ++c) {
    // Turns the column index into a cell name: 0 gives "A2" and 8 gives "I2".
    const std::string ref = std::string(1, static_cast<char>('A' + c)) + "2";
    EXPECT_EQ(text(ref.c_str()), heads[c]) << ref;
    EXPECT_TRUE(sheet.cells.at(ref).bold) << ref;
  }
  // Row 3: finished, no flag, no handling.
  EXPECT_EQ(text("A3"), "s001");
  EXPECT_EQ(text("B3"), "名s001");
  EXPECT_EQ(text("C3"), "听说模拟一");
  EXPECT_EQ(text("D3"), "考试模式");
  EXPECT_EQ(text("E3"), "10.0.0.1");
  EXPECT_EQ(text("F3"), "答卷完毕");
  EXPECT_EQ(colour("F3"), "FF008000");
  EXPECT_EQ(text("G3"), "正常");
  EXPECT_EQ(colour("G3"), "FF008000");
  EXPECT_EQ(text("H3"), "正常");
  EXPECT_EQ(colour("H3"), "FF008000");
  EXPECT_EQ(text("I3"), "2");  // "02" as a number
  EXPECT_FALSE(sheet.cells.at("A3").bold);
  // Row 4: not logged in, flagged and handled, a training.
  EXPECT_EQ(text("D4"), "训练模式");
  EXPECT_EQ(text("F4"), "未登录");
  EXPECT_EQ(colour("F4"), "FFFF0000");
  EXPECT_EQ(text("G4"), "作弊");
  EXPECT_EQ(colour("G4"), "FFFF0000");
  EXPECT_EQ(text("H4"), "重考");
  EXPECT_EQ(colour("H4"), "FFFF0000");
  EXPECT_EQ(text("I4"), "3");
  // Row 5: values without words give empty cells; a session that is no
  // number is 0.
  EXPECT_EQ(text("F5"), "<none>");
  EXPECT_EQ(text("I5"), "0");
  // The summary after the last student, merged like the title.
  EXPECT_EQ(text("A6"), "全部应考:3");
  EXPECT_TRUE(sheet.cells.at("A6").bold);
  EXPECT_EQ(sheet.merges, (std::vector<std::string>{"A1:I1", "A6:I6"}));
  // Eight widths for nine columns: the last column, I, gets none of its own, as the check after
  // the loop confirms.
  const double widths[] = {15, 15, 16, 16, 18, 18, 11, 12};
  for (int c = 0; c < 8; ++c) {
    // The file numbers its columns from 1, so index 0 here is column 1. Without the ASSERT a
    // missing width would end in an exception from at().
    ASSERT_TRUE(sheet.widths.count(c + 1)) << c;
    EXPECT_NEAR(sheet.widths.at(c + 1), widths[c], 1.0) << c;  // the file adds the cell padding
  }
  EXPECT_FALSE(sheet.widths.count(9));
}

TEST(StatusSheet, NoStudentsGiveTitleHeadersAndSummaryAndAnExistingFileIsReplaced) {
  testsupport::TempDir dir;
  // The first file has a student in row 3 and its summary in row 4. If the second write added to
  // it instead of replacing it, A4 would still be there.
  ASSERT_TRUE(WriteStatusSheet(dir.path(), "考生情况表", {Rec("s001", 5, 0, 0)}, "old"));
  ASSERT_TRUE(WriteStatusSheet(dir.path(), "考生情况表", {}, "全部应考:0"));
  const xlsxread::Sheet sheet = xlsxread::Read(dir.path() + "/考生情况表.xlsx");
  ASSERT_TRUE(sheet.opened);
  // With no students the summary moves up to row 3, directly below the headers.
  EXPECT_EQ(sheet.cells.at("A3").text, "全部应考:0");
  EXPECT_FALSE(sheet.cells.count("A4"));
  EXPECT_EQ(sheet.merges, (std::vector<std::string>{"A1:I1", "A3:I3"}));
}

TEST(StatusSheet, AFolderThatCannotBeWrittenFails) {
  // The folder does not exist, and the call reports this by returning false instead of throwing.
  EXPECT_FALSE(WriteStatusSheet("/nonexistent/folder", "考生情况表", {}, "x"));
}

}  // namespace
