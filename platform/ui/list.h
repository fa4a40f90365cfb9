// Lists: a header of columns over a scrolling body of selectable rows. Rows
// are CListContainerElementUI (any controls, usually built from a template
// skin), CListLabelElementUI (one text) or CListTextElementUI (one text per
// header column).
//
// Mouse: a left click on a row sends "itemclick" (sender: the row), then
// selects it, which sends "itemselect" (sender: the list, wParam the new
// index, lParam the old one). A right click selects the row under the point
// and sends "menu" from the list with the point (lParam MAKELPARAM(x, y)).
#pragma once

#include <vector>

#include "platform/ui/container.h"
#include "platform/ui/label.h"

class CListUI;

// One column title; its width decides the column of CListTextElementUI rows.
class CListHeaderItemUI : public CLabelUI {
 public:
  CListHeaderItemUI();
  const char* GetClass() const override { return "ListHeaderItemUI"; }
  void* GetInterface(const std::string& name) override;
};

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  CListHeaderUI();
  const char* GetClass() const override { return "ListHeaderUI"; }
  void* GetInterface(const std::string& name) override;
  SIZE EstimateSize(SIZE szAvailable) override;
};

// What every row has: its owner list, index and selected state.
class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  CListUI* GetOwner() const { return m_pOwner; }
  void SetOwner(CListUI* owner) { m_pOwner = owner; }
  int GetIndex() const { return m_iIndex; }
  void SetIndex(int i) { m_iIndex = i; }
  bool IsSelected() const { return m_bSelected; }
  virtual bool Select(bool bSelect = true);

 protected:
  // Row behaviour shared by the row classes: click, right click, hot state.
  bool HandleRowEvent(CControlUI* self, TEventUI& event);
  void PaintRowBk(CControlUI* self, cairo_t* cr);

  CListUI* m_pOwner = nullptr;
  int m_iIndex = -1;
  bool m_bSelected = false;
  bool m_bHot = false;
};

class CListContainerElementUI : public CHorizontalLayoutUI, public IListItemUI {
 public:
  const char* GetClass() const override { return "ListContainerElementUI"; }
  void* GetInterface(const std::string& name) override;
  bool Select(bool bSelect = true) override;
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void PaintBkColor(cairo_t* cr) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
};

class CListLabelElementUI : public CLabelUI, public IListItemUI {
 public:
  CListLabelElementUI();
  const char* GetClass() const override { return "ListLabelElementUI"; }
  void* GetInterface(const std::string& name) override;
  bool Select(bool bSelect = true) override;
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void PaintBkColor(cairo_t* cr) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  DWORD_COLOR CurrentTextColor() const override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
};

// A row with one text per header column.
class CListTextElementUI : public CListLabelElementUI {
 public:
  const char* GetClass() const override { return "ListTextElementUI"; }
  void* GetInterface(const std::string& name) override;
  CDuiString GetText(int iIndex) const;
  void SetText(int iIndex, const std::string& text);
  int GetColumnCount() const { return static_cast<int>(m_texts.size()); }
  using CListLabelElementUI::GetText;
  using CListLabelElementUI::SetText;
  void PaintText(cairo_t* cr) override;

 private:
  std::vector<CDuiString> m_texts;
};

// The scrolling body that holds the rows.
class CListBodyUI : public CVerticalLayoutUI {
 public:
  explicit CListBodyUI(CListUI* owner) : m_pOwner(owner) {}
  const char* GetClass() const override { return "ListBodyUI"; }
  void DoEvent(TEventUI& event) override;

 private:
  CListUI* m_pOwner;
};

class CListUI : public CVerticalLayoutUI {
 public:
  CListUI();
  const char* GetClass() const override { return "ListUI"; }
  void* GetInterface(const std::string& name) override;

  CListHeaderUI* GetHeader() const { return m_pHeader; }
  CContainerUI* GetList() const { return m_pList; }

  // Rows (the header is not counted). A header or header item added to the
  // list goes to the header.
  CControlUI* GetItemAt(int iIndex) const override;
  int GetItemIndex(CControlUI* pControl) const override;
  bool SetItemIndex(CControlUI* pControl, int iIndex) override;
  int GetCount() const override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;

  int GetCurSel() const { return m_iCurSel; }
  // Selects a row (-1 clears); sends "itemselect" when bTriggerEvent and the
  // selection changes. false for an index out of range.
  bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true);
  // Scrolls so that the row is visible.
  void EnsureVisible(int iIndex);

  SIZE GetScrollPos() const;
  void SetScrollPos(SIZE szPos);
  SIZE GetScrollRange() const;

  // Row look, applied to every row.
  DWORD_COLOR GetItemTextColor() const { return m_dwItemTextColor; }
  DWORD_COLOR GetItemBkColor() const { return m_dwItemBkColor; }
  DWORD_COLOR GetSelectedItemBkColor() const { return m_dwSelectedBkColor; }
  DWORD_COLOR GetSelectedItemTextColor() const { return m_dwSelectedTextColor; }
  DWORD_COLOR GetHotItemBkColor() const { return m_dwHotBkColor; }
  DWORD_COLOR GetLineColor() const { return m_dwLineColor; }
  int GetItemFont() const { return m_iItemFont; }
  UINT GetItemTextStyle() const { return m_uItemTextStyle; }

  bool SetAttribute(const std::string& name, const std::string& value) override;
  void DoEvent(TEventUI& event) override;

  // Used by rows.
  void OnRowButtonDown(CControlUI* row, int index);
  void OnRowContextMenu(CControlUI* row, int index, TEventUI& event);

 private:
  void Reindex(int from);

  CListHeaderUI* m_pHeader;
  CListBodyUI* m_pList;
  int m_iCurSel = -1;
  DWORD_COLOR m_dwItemTextColor = 0xFF333333;
  DWORD_COLOR m_dwItemBkColor = 0;
  DWORD_COLOR m_dwSelectedBkColor = 0xFFE3F4EC;
  DWORD_COLOR m_dwSelectedTextColor = 0;
  DWORD_COLOR m_dwHotBkColor = 0xFFF3F9F6;
  DWORD_COLOR m_dwLineColor = 0;
  int m_iItemFont = -1;
  UINT m_uItemTextStyle = DT_VCENTER | DT_SINGLELINE | DT_CENTER;
};
