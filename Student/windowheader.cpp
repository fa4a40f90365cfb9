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

void SetTextAndTip(CControlUI* c, const std::string& text) {
  if (!c) return;
  c->SetText(text);
  c->SetToolTip(text);
}
}  // namespace

void FillHeader(CPaintManagerUI& pm) {
  CControlUI* logo = pm.FindControl("logoHl");
  CControlUI* place = pm.FindControl("placeLab");
  CControlUI* title = pm.FindControl("exam_title");
  CControlUI* left = pm.FindControl("left_part");
  bool trainingRuns = g_isTrainMode != 0 && g_progessType >= 3;
  if (left) left->SetVisible(!trainingRuns);
  if (logo) logo->SetVisible(true);

  long n = CharCount(g_placeName);
  SetFixedTextWidth(place, 12 * n);
  if (place) place->SetText(g_placeName);
  SetFixedTextWidth(pm.FindControl("lab"), std::max(12 * n, 210L) + 165);

  long t = CharCount(g_examTitle);
  SetFixedTextWidth(title, t > 25 ? 554 : 22 * t + 4);
  SetTextAndTip(title, g_examTitle);

  if (trainingRuns) return;
  SetTextAndTip(pm.FindControl("user_name"), g_realName);
  SetTextAndTip(pm.FindControl("user_class"), g_className);
  SetTextAndTip(pm.FindControl("user_uid"), g_userName);
  SetTextAndTip(pm.FindControl("student_no"), g_studentNo.empty() ? "-" : g_studentNo);
  SetTextAndTip(pm.FindControl("seat_no"), g_seatNo == 0 ? "-" : std::to_string(g_seatNo));
}
