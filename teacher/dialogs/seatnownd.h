// CSeatNoWnd: the seats of the room in seat-number order (number, IP, MAC),
// where the teacher renumbers or deletes a seat before the students may log
// in. Its opener holds the object for one modal call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "teacher/windows/windowkind.h"

class CDatabase;

// What the window needs of the classroom network; the opener binds it to the
// socket server, tests to a fake.
struct SeatLink {
  // True while a machine holding that seat number is connected.
  std::function<bool(int32_t seatNo)> inUse;
  // The machine of mac, which held oldNo, has newNo in the seat plan now:
  // tells it (when it is connected) its new number.
  std::function<void(const std::string& mac, int32_t oldNo, int32_t newNo)> sendNewSeat;
};

// Posted to itself: the list is rebuilt outside the notification of one of
// its own rows, which the rebuild destroys.
constexpr UINT WM_SEATNO_REFILL = WM_USER + 1120;
// Posted to itself: the edit box of a row (wParam) takes the focus once the
// click that opened it is fully handled (the click moves the focus itself).
constexpr UINT WM_SEATNO_FOCUS = WM_USER + 1121;

class CSeatNoWnd : public CBaseWnd {
 public:
  explicit CSeatNoWnd(SeatLink link);

  LPCTSTR GetWindowClassName() const override { return "监考机"; }
  CDuiString GetSkinFile() override { return "seat_list_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Rebuilds every row from the seat table.
  void FillList();

 private:
  // The row that holds a control, nullptr when it is in none.
  CControlUI* RowOf(CControlUI* c) const;
  void EndEdits();
  void StartEdit(CControlUI* row);
  void DeleteRow(CControlUI* row);
  void FinishEdit(CControlUI* row);
  void RefillLater();
  void WarnAndRefocus(const std::string& text, CControlUI* edit);

  SeatLink m_link;
  CDatabase* m_db = nullptr;
  CListUI* m_pList = nullptr;
  CControlUI* m_pEmpty = nullptr;
  bool m_warning = false;
  bool m_closing = false;
};
