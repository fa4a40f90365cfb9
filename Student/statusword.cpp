/*
 * Turns state numbers into words, mostly by a lookup in the shared protocol tables; exam states
 * are first mapped to ExamState and then named by a switch.
 */
#include "Student/statusword.h"

#include "protocol/examstate.h"
#include "protocol/statusword.h"

std::string ConnectStateWord(int key) { return StatusWord(ConnStatusMap, key); }

std::string TestProgressWord(int key) { return StatusWord(TestProcMap, key); }

std::string StudentFlagWord(int key) { return StatusWord(StuFlagMap, key); }

// The import key is answered before the lookup, so its word cannot reach the student even if the
// table has one.
std::string HandlingWord(int key) {
  return key == kHandleManualImport ? std::string() : StatusWord(HandleStatusMap, key);
}

std::string TransferWord(int key) { return StatusWord(TransStatusMap, key); }

std::string GetExamStateName(unsigned state) {
  // The unsigned states above the int range wrap to negative ones and
  // stay unknown.
  switch (ExamStateOf(static_cast<int32_t>(state))) {
    case ExamState::kNone:
      return "OnNotInSt";
    case ExamState::kReady:
      return "OnReadySt";
    case ExamState::kLoginAllowed:
      return "OnLoginSt";
    case ExamState::kStarted:
      return "OnStartSt";
    case ExamState::kEnded:
      return "OnEndSt";
    case ExamState::kCancelled:
      return "OnCancelSt";
    case ExamState::kSubmitted:
      return "OnSubmitSt";
    case ExamState::kReviewEnded:
      return "OnConsultEndSt";
    // Also catches an ExamState value that has no case above, so the log gets some name for every
    // state.
    default:
      return "ExamStatus unknown type";
  }
}
