/*
 * Classifies students by their numeric state and handling, for counts, for a filter and for a
 * workbook. Testing() is shared by the count and the filter, so both take the same states as "in
 * the exam". WriteStatusSheet does not count anything: the caller passes the finished summary
 * line, normally built by CountStatuses and then StatusSummary. Nothing is kept between calls.
 */
#include "teacher/dialogs/stustatussheet.h"

#include <cstdlib>

#include "platform/xlsx/xlsx.h"
#include "protocol/statusword.h"

namespace {

constexpr uint32_t kGreen = 0x008000;
constexpr uint32_t kRed = 0xFF0000;
constexpr int kColumns = 9;

bool Testing(int state) { return state >= 2 && state <= 4; }

}  // namespace

// Each student adds to join and to at most one other count. State 1, or state 6 with another
// handling, adds to join alone: states 5, 0 and 1 give join 3, finish 1, notTest 1.
StatusCounts CountStatuses(const std::vector<StudentData>& students) {
  StatusCounts c;
  for (const StudentData& s : students) {
    ++c.join;
    if (s.stuSt == 5)
      ++c.finish;
    else if (s.stuSt == 0)
      ++c.notTest;
    else if (Testing(s.stuSt))
      ++c.testing;
    else if (s.stuSt == 6 && s.handleSt == 2)
      ++c.cancel;
    else if (s.stuSt == 6 && s.handleSt == 1)
      ++c.retest;
  }
  return c;
}

std::string StatusSummary(const StatusCounts& c) {
  return "全部应考:" + std::to_string(c.join) + "  已完成:" + std::to_string(c.finish) +
         "  缺考:" + std::to_string(c.notTest) + "  重考:" + std::to_string(c.retest) +
         "  取消资格:" + std::to_string(c.cancel) + "  正在考试:" + std::to_string(c.testing);
}

// Filters "3" and "4" go by the handling alone, whatever the state; a text not listed here lets
// everyone through.
bool PassesStatusFilter(const std::string& filter, const StudentData& s) {
  if (filter == "1") return s.stuSt == 5;
  if (filter == "2") return s.stuSt == 0;
  if (filter == "3") return s.handleSt == 1;
  if (filter == "4") return s.handleSt == 2;
  if (filter == "5") return Testing(s.stuSt);
  return true;
}

bool WriteStatusSheet(const std::string& folder, const std::string& name, const std::vector<StudentData>& students,
                      const std::string& summary) {
  xlsx::Book book(folder + "/" + name + ".xlsx", "Sheet1");
  if (!book.ok()) return false;
  const int title = book.AddStyle({.bold = true, .fontSize = 14, .centred = true});
  const int header = book.AddStyle({.bold = true, .centred = true});
  const int cell = book.AddStyle({.centred = true});
  const int green = book.AddStyle({.centred = true, .colour = kGreen, .hasColour = true});
  const int red = book.AddStyle({.centred = true, .colour = kRed, .hasColour = true});

  const double widths[] = {15, 15, 16, 16, 18, 18, 11, 12};
  for (int col = 0; col < 8; ++col) book.SetColumnWidth(col, widths[col]);

  book.MergeText(0, 0, kColumns - 1, name, title);
  const char* heads[kColumns] = {"Vudaze号", "姓名", "考题名称", "参与模式", "IP地址",
                                 "状态",     "标志", "处理结果", "场次"};
  for (int col = 0; col < kColumns; ++col) book.WriteText(1, col, heads[col], header);

  // Rows 0 and 1 hold the title and the headings. Three students fill rows 2 to 4 and the summary
  // lands in row 5; without students it lands in row 2.
  int row = 2;
  for (const StudentData& s : students) {
    book.WriteText(row, 0, s.unameStr, cell);
    book.WriteText(row, 1, s.realNameStr, cell);
    book.WriteText(row, 2, s.paperStr, cell);
    book.WriteText(row, 3, s.examtype != 0 ? "训练模式" : "考试模式", cell);
    book.WriteText(row, 4, s.ipStr, cell);
    // The colours turn round after this column: state 0 is red, while flag 0 and handling 0 are
    // green.
    book.WriteText(row, 5, StatusWord(TestProcMap, s.stuSt), s.stuSt != 0 ? green : red);
    book.WriteText(row, 6, StatusWord(StuFlagMap, s.flagSt), s.flagSt != 0 ? red : green);
    book.WriteText(row, 7, StatusWord(HandleStatusMap, s.handleSt), s.handleSt != 0 ? red : green);
    // Written as a number, not text; a session text without leading digits becomes 0.
    book.WriteNumber(row, 8, std::atoi(s.examNumStr.c_str()), cell);
    ++row;
  }
  book.MergeText(row, 0, kColumns - 1, summary, header);
  return book.Save();
}
