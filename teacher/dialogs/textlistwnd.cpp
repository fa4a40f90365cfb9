/*
 * Fills one window skin with either of two lists, chosen by m_kind. ShowClasses and ShowPapers
 * store the kind, the heading name and the data before they create the window, because InitWindow
 * picks the fill method from them. Both fill methods set the title and detail labels first, show
 * their own wrapper control and then build one row per entry from a row skin. Counts and times
 * arrive as text and are read by LeadingNumber.
 */
#include "teacher/dialogs/textlistwnd.h"

#include <glog/logging.h>

#include <cstdlib>
#include <ctime>

namespace {

CControlUI* Sub(CControlUI* row, const std::string& name) {
  auto* c = row ? static_cast<CContainerUI*>(row->GetInterface("Container")) : nullptr;
  return c ? c->FindSubControl(name.c_str()) : nullptr;
}

void SetSubText(CControlUI* row, const std::string& name, const std::string& text) {
  if (CControlUI* c = Sub(row, name)) c->SetText(text);
}

// The leading decimal digits of a text as a number; 0 without any.
long long LeadingNumber(const std::string& text) {
  long long n = 0;
  for (char ch : text) {
    // The first character that is no digit ends the number: "42人" gives 4, then 4 * 10 + 2 = 42,
    // and stops; "-5" gives 0.
    if (ch < '0' || ch > '9') break;
    n = n * 10 + (ch - '0');
  }
  return n;
}

std::string LocalTime(const std::string& seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(LeadingNumber(seconds));
  if (t == 0) t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit, and the buffer is then unspecified, hence the
  // empty string.
  return std::strftime(buf, sizeof buf, format, &tm) ? std::string(buf) : std::string();
}

CControlUI* BuildRow(const char* skin) {
  CDialogBuilder builder;
  CControlUI* row = builder.Create(skin);
  if (!row) LOG(ERROR) << skin << ": " << builder.GetLastError();
  return row;
}

}  // namespace

HWND CTextListWnd::ShowClasses(HWND parent, const std::string& headingName, std::vector<ExamTarget> classes) {
  m_kind = kClasses;
  m_name = headingName;
  m_classes = std::move(classes);
  return CBaseWnd::CreateWnd(parent);
}

HWND CTextListWnd::ShowPapers(HWND parent, const std::string& headingName, std::vector<ExamTimeInfo> slots) {
  m_kind = kPapers;
  m_name = headingName;
  m_slots = std::move(slots);
  return CBaseWnd::CreateWnd(parent);
}

void CTextListWnd::InitWindow() {
  m_pCloseBtn = m_pm.FindControl("closeBtn");
  m_pList = static_cast<CListUI*>(m_pm.FindControl("list"));
  if (m_kind == kClasses)
    FillClasses();
  else
    FillPapers();
}

std::string CTextListWnd::ClassesSummary(const std::vector<ExamTarget>& classes) {
  long long total = 0;
  for (const ExamTarget& c : classes) total += LeadingNumber(c.num);
  return "本次考试共" + std::to_string(classes.size()) + "个班级，共" + std::to_string(total) + "人";
}

std::string CTextListWnd::SlotSpan(const ExamTimeInfo& slot) {
  // The end carries no date, so the day shown is that of the start.
  return LocalTime(slot.start_time, "%Y-%m-%d %H:%M") + "-" + LocalTime(slot.end_time, "%H:%M");
}

void CTextListWnd::FillClasses() {
  if (CControlUI* c = m_pm.FindControl("titleLab")) c->SetText("考试对象【" + m_name + "】");
  if (CControlUI* c = m_pm.FindControl("detailLab")) c->SetText(ClassesSummary(m_classes));
  if (CControlUI* c = m_pm.FindControl("classWrap")) c->SetVisible(true);
  // The labels above are filled even when the skin has no list.
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (const ExamTarget& cls : m_classes) {
    CControlUI* row = BuildRow("text_item_class.xml");
    // Each row uses the same skin, so after one failure the rest are not tried.
    if (!row) break;
    SetSubText(row, "itemNameLab", cls.class_name);
    SetSubText(row, "itemNumLab", cls.num);
    m_pList->Add(row);
  }
}

void CTextListWnd::FillPapers() {
  if (CControlUI* c = m_pm.FindControl("titleLab")) c->SetText("试卷信息【" + m_name + "】");
  if (CControlUI* c = m_pm.FindControl("detailLab"))
    c->SetText("本次考试共" + std::to_string(m_slots.size()) + "个时段，会按照系统时间自动开启");
  if (CControlUI* c = m_pm.FindControl("schoolWrap")) c->SetVisible(true);
  if (!m_pList) return;
  m_pList->RemoveAll();
  for (size_t i = 0; i < m_slots.size(); ++i) {
    const ExamTimeInfo& slot = m_slots[i];
    CControlUI* row = BuildRow("text_item_school.xml");
    if (!row) break;
    // Each paper takes 22 units of height: three papers give 66, none gives 0.
    const int height = 22 * static_cast<int>(slot.paper_info.size());
    // The item to resize may be the row itself or a control inside it.
    if (row->GetName() == "text_item")
      row->SetFixedHeight(height);
    else if (CControlUI* item = Sub(row, "text_item"))
      item->SetFixedHeight(height);
    SetSubText(row, "itemIndexLab", std::to_string(i + 1));
    SetSubText(row, "itemTimeLab", SlotSpan(slot));
    SetSubText(row, "itemNumLab", std::to_string(slot.paper_info.size()));
    for (size_t j = 0; j < slot.paper_info.size(); ++j) {
      // The skin's labels count from 0, while the row number shown above starts at 1. Papers
      // beyond the last label are left out, though itemNumLab still gives the full number.
      CControlUI* paper = Sub(row, "itemPaperLab" + std::to_string(j));
      if (!paper) {
        LOG(WARNING) << "text_item_school.xml has no label for paper " << j;
        break;
      }
      paper->SetVisible(true);
      paper->SetText(slot.paper_info[j].paper_name);
      paper->SetToolTip(slot.paper_info[j].paper_name);
    }
    m_pList->Add(row);
  }
}

void CTextListWnd::Notify(TNotifyUI& msg) {
  // The sender is tested for null as well, since a skin without closeBtn leaves m_pCloseBtn null
  // and the two would compare equal.
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender == m_pCloseBtn) Close(1);
}
