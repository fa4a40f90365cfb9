// Containers and layouts: a container owns its children (removing a child
// destroys it) and places them; the layouts differ only in how.
#pragma once

#include <vector>

#include "platform/ui/control.h"

class CContainerUI : public CControlUI {
 public:
  CContainerUI() = default;
  ~CContainerUI() override;

  const char* GetClass() const override { return "ContainerUI"; }
  void* GetInterface(const std::string& name) override;

  // ---- Children -------------------------------------------------------------
  virtual CControlUI* GetItemAt(int iIndex) const;
  virtual int GetItemIndex(CControlUI* pControl) const;
  // Moves a child to a new index (the others keep their order).
  virtual bool SetItemIndex(CControlUI* pControl, int iIndex);
  virtual int GetCount() const { return static_cast<int>(m_items.size()); }
  // Takes ownership. false for nullptr.
  virtual bool Add(CControlUI* pControl);
  virtual bool AddAt(CControlUI* pControl, int iIndex);
  // Removes and destroys the child (unless bDoNotDestroy).
  virtual bool Remove(CControlUI* pControl, bool bDoNotDestroy = false);
  virtual bool RemoveAt(int iIndex, bool bDoNotDestroy = false);
  virtual void RemoveAll();

  // ---- Layout ------------------------------------------------------------------
  RECT GetInset() const { return m_rcInset; }
  void SetInset(RECT rc);
  int GetChildPadding() const { return m_iChildPadding; }
  void SetChildPadding(int padding);
  // Places floating children; layouts call it for each floating child.
  void SetFloatPos(int iIndex);

  // ---- Scrolling (content larger than the container) -----------------------------
  SIZE GetScrollPos() const { return m_szScrollPos; }
  SIZE GetScrollRange() const { return m_szScrollRange; }
  void SetScrollPos(SIZE szPos);
  void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false);
  bool IsVScrollEnabled() const { return m_bVScroll; }
  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();
  void HomeUp();
  void EndDown();

  // ---- Control overrides --------------------------------------------------------
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  CControlUI* FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags) override;
  void SetVisible(bool bVisible = true) override;
  void SetInternVisible(bool bVisible = true) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(TEventUI& event) override;
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;

  // Searches this container's subtree (not the container itself).
  CControlUI* FindSubControl(const std::string& name);

 protected:
  // The rectangle inside the inset, less a vertical scroll bar when shown.
  RECT ContentRect() const;
  // Lays the children out in rc (content coordinates, scroll applied by the
  // caller); returns the size the content needs.
  virtual SIZE LayoutChildren(RECT rc);
  void ApplyScroll(SIZE needed, const RECT& rcContent);
  void PaintScrollBar(cairo_t* cr);

  std::vector<CControlUI*> m_items;
  RECT m_rcInset;
  int m_iChildPadding = 0;
  bool m_bVScroll = false;
  bool m_bHScroll = false;
  SIZE m_szScrollPos;
  SIZE m_szScrollRange;
  bool m_bLayingOut = false;
};

// Children stacked top to bottom; a child with no fixed height shares what the
// fixed ones leave.
class CVerticalLayoutUI : public CContainerUI {
 public:
  const char* GetClass() const override { return "VerticalLayoutUI"; }
  void* GetInterface(const std::string& name) override;

 protected:
  SIZE LayoutChildren(RECT rc) override;
};

// Children side by side, left to right. With "stretch" (a row of columns),
// when every child has a width of its own, the width they leave is shared
// among them in proportion to their widths, and the last one ends at the
// right edge: rows and their header built from the same widths keep their
// columns in line at any width.
class CHorizontalLayoutUI : public CContainerUI {
 public:
  const char* GetClass() const override { return "HorizontalLayoutUI"; }
  void* GetInterface(const std::string& name) override;
  bool IsStretch() const { return m_bStretch; }
  void SetStretch(bool on);
  bool SetAttribute(const std::string& name, const std::string& value) override;

 protected:
  SIZE LayoutChildren(RECT rc) override;
  bool m_bStretch = false;
};

// Children in rows of equal cells ("columns" or "itemsize" decide the cells).
class CTileLayoutUI : public CContainerUI {
 public:
  const char* GetClass() const override { return "TileLayoutUI"; }
  void* GetInterface(const std::string& name) override;
  int GetColumns() const { return m_nColumns; }
  void SetColumns(int cols);
  SIZE GetItemSize() const { return m_szItem; }
  void SetItemSize(SIZE sz);
  bool SetAttribute(const std::string& name, const std::string& value) override;

 protected:
  SIZE LayoutChildren(RECT rc) override;
  int m_nColumns = 1;
  SIZE m_szItem;
};

// One child shown at a time; selecting another page sends "tabselect"
// (wParam new index, lParam old index).
class CTabLayoutUI : public CContainerUI {
 public:
  const char* GetClass() const override { return "TabLayoutUI"; }
  void* GetInterface(const std::string& name) override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  void RemoveAll() override;
  int GetCurSel() const { return m_iCurSel; }
  bool SelectItem(int iIndex);
  bool SelectItem(CControlUI* pControl);
  void SetInternVisible(bool bVisible = true) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;

 protected:
  SIZE LayoutChildren(RECT rc) override;
  int m_iCurSel = -1;
};
