// CComboUI: shows the selected item of a list of CListLabelElementUI items;
// a click drops the list down in a pop-up window. Choosing an item sends
// "itemselect" from the combo (wParam new index, lParam old index).
#pragma once

#include "platform/ui/container.h"
#include "platform/ui/list.h"

class CComboWnd;

class CComboUI : public CContainerUI {
 public:
  CComboUI();
  ~CComboUI() override;
  const char* GetClass() const override { return "ComboUI"; }
  void* GetInterface(const std::string& name) override;
  UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }

  CDuiString GetText() const override;
  int GetCurSel() const;
  bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
  bool Activate() override;  // drops the list down
  bool IsDroppedDown() const { return m_pWindow != nullptr; }
  void CloseDropDown();
  int GetDropBoxHeight() const { return m_nDropHeight; }

  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;

  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(TEventUI& event) override;
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;

  // Called by the drop-down window.
  void OnDropDownClosed();

 private:
  friend class CComboWnd;
  int m_iCurSel = -1;
  int m_nDropHeight = 150;
  DWORD_COLOR m_dwTextColor = 0xFF333333;
  RECT m_rcTextPadding{6, 0, 20, 0};
  CComboWnd* m_pWindow = nullptr;
};
