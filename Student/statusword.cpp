#include "Student/statusword.h"

#include "protocol/statusword.h"

std::string ConnectStateWord(int key) { return StatusWord(ConnStatusMap, key); }

std::string TestProgressWord(int key) { return StatusWord(TestProcMap, key); }

std::string StudentFlagWord(int key) { return StatusWord(StuFlagMap, key); }

std::string HandlingWord(int key) {
  return key == kHandleManualImport ? std::string() : StatusWord(HandleStatusMap, key);
}

std::string TransferWord(int key) { return StatusWord(TransStatusMap, key); }

std::string GetExamStateName(unsigned state) {
  switch (state) {
    case 0:
      return "OnNotInSt";
    case 1:
      return "OnReadySt";
    case 2:
      return "OnLoginSt";
    case 3:
      return "OnStartSt";
    case 5:
      return "OnEndSt";
    case 6:
      return "OnCancelSt";
    case 7:
      return "OnSubmitSt";
    case 8:
      return "OnConsultEndSt";
    default:
      return "ExamStatus unknown type";
  }
}
