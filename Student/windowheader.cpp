#include "Student/windowheader.h"

#include <algorithm>

#include "Student/sessionstate.h"

namespace {
long CharCount(const std::string& utf8) {
  return std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

void SetFixedTextWidth(CControlUI* c, long width) {
  if (!c) return;
  c->SetMinWidth(static_cast<int>(width));
  c->SetMaxWidth(static_cast<int>(width));
}

// The title is as wide as its text asks, but no wider than its row leaves
// (a 1000-pixel window has room for about 20 characters): a title that does
// not fit ends in an ellipsis, not clipped through a character by the row.
void SetTitleWidth(CControlUI* c, long width) {
  if (!c) return;
  c->SetMinWidth(0);
  c->SetMaxWidth(static_cast<int>(width));
}

void SetTextAndTip(CControlUI* c, const std::string& text) {
  if (!c) return;
  c->SetText(text);
  c->SetToolTip(text);
}
}  // namespace

void FillHeader(CPaintManagerUI& pm, const StudentSession& session) {
  CControlUI* logo = pm.FindControl("logoHl");
  CControlUI* place = pm.FindControl("placeLab");
  CControlUI* title = pm.FindControl("exam_title");
  CControlUI* left = pm.FindControl("left_part");
  bool trainingRuns = session.isTrainMode != 0 && session.progressType >= 3;
  if (left) left->SetVisible(!trainingRuns);
  if (logo) logo->SetVisible(true);

  long n = CharCount(session.placeName);
  SetFixedTextWidth(place, 12 * n);
  if (place) place->SetText(session.placeName);
  SetFixedTextWidth(pm.FindControl("lab"), std::max(12 * n, 210L) + 165);

  long t = CharCount(session.examTitle);
  SetTitleWidth(title, t > 25 ? 554 : 22 * t + 4);
  SetTextAndTip(title, session.examTitle);

  if (trainingRuns) return;
  SetTextAndTip(pm.FindControl("user_name"), session.realName);
  SetTextAndTip(pm.FindControl("user_class"), session.className);
  SetTextAndTip(pm.FindControl("user_uid"), session.userName);
  SetTextAndTip(pm.FindControl("student_no"), session.studentNo.empty() ? "-" : session.studentNo);
  SetTextAndTip(pm.FindControl("seat_no"), session.seatNo == 0 ? "-" : std::to_string(session.seatNo));
}
