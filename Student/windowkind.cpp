#include "Student/windowkind.h"

#include "Student/daylog.h"
#include "Student/popwnd1.h"

namespace {

void LogNotCreated(const char*, const std::string& why) { LogError("window not created: " + why); }

UINT ShowStudentBox(CControlUI* owner, BoxKind kind, const std::string& text) {
  auto* box = new CPopWnd1(owner);  // gone once its window is
  if (kind == BoxKind::kConfirm) return box->ShowConfirm(text);
  if (kind == BoxKind::kWarning) return box->ShowWarning(text);
  return box->ShowSuccess(text);
}

}  // namespace

const WindowKind kStudentWindow = {
    .className = "考试机",
    .edgesResize = false,
    .captionClicks = {"ButtonUI"},
    .swallowEnter = true,
    .logNotCreated = LogNotCreated,
    .showBox = ShowStudentBox,
    .errorText = nullptr,
};
