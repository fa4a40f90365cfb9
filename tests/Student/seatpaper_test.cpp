// The paper of a unified exam: which page a session opens, when it must wait
// for the console to name its seat's paper, and which exam information
// names it.
#include "Student/seatpaper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Student/examwnd.h"
#include "protocol/examstate.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// An exam package unpacked with those paper folders beside its own page.
void Unpack(const std::string& examFolder, const std::vector<std::string>& papers) {
  fs::create_directories(examFolder);
  std::ofstream(examFolder + "/index.html") << "the package's own page";
  for (const std::string& paper : papers) {
    fs::create_directories(examFolder + "/" + paper);
    std::ofstream(examFolder + "/" + paper + "/index.html") << paper;
  }
}

// A unified session without its paper opens a package of one paper by it;
// of several it takes none (the first is another seat's) and waits for the
// console, while a session with its paper opens that paper's page.
TEST(SeatPaper, AUnifiedSessionOpensItsOwnPaperAndWaitsRatherThanTakeAnother) {
  struct Case {
    const char* what;
    std::string modeType;
    std::vector<std::string> papers;
    std::string paper;  // the session's, before
    bool waits;
    std::string page;   // under the exam folder
    std::string after;  // the session's paper, after
  };
  const Case cases[] = {
      {"its paper of two", "41", {"9003_8803", "9003_8804"}, "8804", false, "9003_8804/index.html", "8804"},
      {"no paper, two in the package", "41", {"9003_8803", "9003_8804"}, "0", true, "index.html", "0"},
      {"no paper text, two in the package", "41", {"9003_8803", "9003_8804"}, "", true, "index.html", ""},
      {"no paper, one in the package", "41", {"9003_8804"}, "0", false, "index.html", "8804"},
      {"no paper, none in the package", "41", {}, "0", false, "index.html", "0"},
      {"one paper for all", "11", {"9003_8803", "9003_8804"}, "0", false, "index.html", "0"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string examFolder = ExamFolderOf(dir.path(), "9003");
    Unpack(examFolder, c.papers);
    StudentSession session;
    session.examIdText = "9003";
    session.modeTypeText = c.modeType;
    session.contentIdText = c.paper;
    EXPECT_EQ(WaitsForPaper(session, examFolder), c.waits) << c.what;
    std::string paper = c.paper;
    EXPECT_EQ(ExamPagePath(dir.path(), "9003", c.modeType, &paper, false), examFolder + "/" + c.page) << c.what;
    EXPECT_EQ(paper, c.after) << c.what;
  }
}

// Only exam information of the session's own running unified exam names its
// paper; no paper (0), another exam or session, or another state names none.
TEST(SeatPaper, OnlyTheSessionsRunningUnifiedExamNamesItsPaper) {
  StudentSession session;
  session.examIdText = "9003";
  session.examNoText = "E1";
  auto info = [] {
    proto::ExamInfo i;
    i.exam_id = 9003;
    i.exam_no = "E1";
    i.mode_type = 41;
    i.exam_status = WireValue(ExamState::kStarted);
    i.content_id = 8804;
    return i;
  };
  EXPECT_EQ(PaperNamedFor(session, info()), std::optional<std::string>("8804"));
  struct Case {
    const char* what;
    void (*change)(proto::ExamInfo&);
  };
  for (const Case& c : {
           Case{"no paper", [](proto::ExamInfo& i) { i.content_id = 0; }},
           Case{"one paper for all", [](proto::ExamInfo& i) { i.mode_type = 11; }},
           Case{"another exam", [](proto::ExamInfo& i) { i.exam_id = 9001; }},
           Case{"another session", [](proto::ExamInfo& i) { i.exam_no = "E2"; }},
           Case{"logins allowed", [](proto::ExamInfo& i) { i.exam_status = WireValue(ExamState::kLoginAllowed); }},
           Case{"the end", [](proto::ExamInfo& i) { i.exam_status = WireValue(ExamState::kEnded); }},
       }) {
    proto::ExamInfo i = info();
    c.change(i);
    EXPECT_EQ(PaperNamedFor(session, i), std::nullopt) << c.what;
  }
}

}  // namespace
