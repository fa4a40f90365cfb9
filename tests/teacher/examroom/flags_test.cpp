// The flag result that the flag window and the abnormal list post to the
// exam room, handled without a window: whether it ends the session.
#include <gtest/gtest.h>
#include <glog/logging.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/win/payload.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/dialogs/studentflagresult.h"
#include "tests/support/loglines.h"

namespace {

// The record leaves its unique_ptr here; the deleter and the typeid go along with it because a
// bare LPARAM says nothing of the type it carries.
LPARAM Posted(std::unique_ptr<StudentFlagResult> result) {
  return win_payload::Box(
      result.release(), [](void* p) { delete static_cast<StudentFlagResult*>(p); }, typeid(StudentFlagResult));
}

TEST(StudentFlags, OnlyAWholeListEndsTheSession) {
  struct Case {
    const char* what;
    std::vector<std::string> uids;
    bool ends;
  } cases[] = {
      {"nobody left to flag", {}, true},
      {"an empty entry", {""}, false},
      {"uid 0", {"0"}, false},
  };
  g_examIdStr = "9001";
  for (const Case& c : cases) {
    auto result = std::make_unique<StudentFlagResult>();
    // Both flags are set in every case, so the uids alone decide: no students must give the log
    // line, one student with "" or "0" must not.
    result->confirmed = true;
    result->endExam = true;
    for (const std::string& uid : c.uids) {
      StudentData s;
      s.uidStr = uid;
      s.flagSt = 2;
      s.handleSt = 2;
      result->students.push_back(s);
    }
    // One per case, created before the handler runs.
    testsupport::LogLines log;
    CListWnd wnd;
    wnd.onStuFlagChange(Posted(std::move(result)));
    EXPECT_EQ(log.Saw("requestExamStatus begin"), c.ends) << c.what;
  }
  // The global outlives this test, so exam 9001 is cleared for those that follow.
  g_examIdStr = "";
}

}  // namespace
