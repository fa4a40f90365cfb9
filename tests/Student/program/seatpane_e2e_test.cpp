// Where the seat pane shows when the console has no seat for this machine:
// at its place of the skin in a windowed exam, centred over the whole screen
// from just above the pages in a locked training, and centred over the whole
// screen in a locked exam, as the skin's place is centred in its window.
// The real program, headless (its screen is 1920 x 1080).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>

#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"

namespace {

using student_test::FakeConsole;
using student_test::Student;
using student_test::StudentFolder;
using student_test::WaitUntil;

// left, top, width, height
using Rect = std::array<int, 4>;

Rect RectOf(Student& student, const std::string& control) {
  rapidjson::Document d;
  d.Parse(student.Request("{\"op\":\"get\",\"window\":" + student.MainWindow() + ",\"control\":\"" + control + "\"}")
              .c_str());
  Rect r{};
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("rect")) return r;
  for (size_t i = 0; i < 4; ++i) r[i] = static_cast<int>(d["rect"][static_cast<rapidjson::SizeType>(i)].GetDouble());
  return r;
}

struct PaneCase {
  const char* what;
  int windowFlag;  // 0: the windows stay 1000 x 680
  int training;
  enum { kSkinPlace, kBelowTheHeader, kMiddle } place;  // kSkinPlace: 289,200 428 x 286
};

void PrintTo(const PaneCase& c, std::ostream* os) { *os << c.what; }

class SeatPane : public ::testing::TestWithParam<PaneCase> {};

TEST_P(SeatPane, ShowsWhereTheWindowWantsIt) {
  const PaneCase& c = GetParam();
  FakeConsole console;
  console.seat = 0;
  console.windowFlag = c.windowFlag;
  console.trainingFlag = c.training;
  StudentFolder folder;
  folder.UseConsole(console.port());
  Student student;
  ASSERT_TRUE(student.Start(folder));
  ASSERT_TRUE(WaitUntil([&] { return student.Visible(student.MainWindow(), "seatWnd"); }));
  Rect pane{}, expected{};
  const bool placed = WaitUntil([&] {
    pane = RectOf(student, "seatWnd");
    if (c.place == PaneCase::kBelowTheHeader) {
      const Rect tab = RectOf(student, "tabLayout");
      expected = {(1920 - 428) / 2, tab[1] - 10, 428, 296};
    } else if (c.place == PaneCase::kMiddle) {
      expected = {(1920 - 428) / 2, (1080 - 286) / 2, 428, 286};
    } else {
      expected = {289, 200, 428, 286};
    }
    return pane == expected;
  });
  EXPECT_TRUE(placed) << c.what << ": the pane at " << pane[0] << "," << pane[1] << " " << pane[2] << "x" << pane[3]
                      << ", not at " << expected[0] << "," << expected[1] << " " << expected[2] << "x" << expected[3];
}

INSTANTIATE_TEST_SUITE_P(Modes, SeatPane,
                         ::testing::Values(PaneCase{"windowed", 0, 0, PaneCase::kSkinPlace},
                                           PaneCase{"locked training", 1, 1, PaneCase::kBelowTheHeader},
                                           PaneCase{"locked exam", 1, 0, PaneCase::kMiddle}),
                         [](const ::testing::TestParamInfo<PaneCase>& info) {
                           return std::string(info.param.training ? "Training" : "Exam") +
                                  (info.param.windowFlag ? "Locked" : "Windowed");
                         });

}  // namespace
