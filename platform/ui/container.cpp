/*
 * Holds child controls, arranges them inside a box, scrolls and paints them, and passes events and
 * searches on. SetPos drives the layout: it calls the virtual LayoutChildren, which places the
 * children and returns the extent they need, and ApplyScroll turns that extent into a scroll
 * range. The vertical, horizontal, tile and tab variants differ mainly in LayoutChildren. Changes
 * to children or settings call NeedUpdate and leave the placing to a later layout. Children belong
 * to their container, which deletes them unless a removal asks otherwise.
 */
#include "platform/ui/container.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

namespace {
constexpr int kWheelStep = 60;
constexpr int kLineStep = 30;

// The lower bound wins if the bounds cross: Clamp(50, 40, 30) is 40.
long Clamp(long v, long lo, long hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

// The container owns its children, so a control added here must be allocated with new and not
// deleted elsewhere while it is in the list.
CContainerUI::~CContainerUI() {
  for (CControlUI* c : m_items) delete c;
  m_items.clear();
}

// The pointer travels as void*, so the caller must cast it to exactly the class that the name
// stands for.
void* CContainerUI::GetInterface(const std::string& name) {
  if (name == "Container") return this;
  return CControlUI::GetInterface(name);
}

// Out-of-range indexes, including the -1 that GetItemIndex gives for an unknown control, yield
// null rather than fail.
CControlUI* CContainerUI::GetItemAt(int iIndex) const {
  if (iIndex < 0 || iIndex >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[static_cast<size_t>(iIndex)];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
  auto it = std::find(m_items.begin(), m_items.end(), pControl);
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// The index is the position after the move: in A B C D, moving A to 2 gives B C A D. Since the
// control is taken out first, the last valid index is the count minus one, unlike in AddAt.
bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex) {
  int from = CContainerUI::GetItemIndex(pControl);
  if (from < 0 || iIndex < 0 || iIndex >= static_cast<int>(m_items.size())) return false;
  if (from == iIndex) return true;
  m_items.erase(m_items.begin() + from);
  m_items.insert(m_items.begin() + iIndex, pControl);
  NeedUpdate();
  return true;
}

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, static_cast<int>(m_items.size())); }

// An index equal to the count appends. On success the container owns the control; on false nothing
// has changed and it stays with the caller.
bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!pControl || iIndex < 0 || iIndex > static_cast<int>(m_items.size())) return false;
  m_items.insert(m_items.begin() + iIndex, pControl);
  // Without a manager just the parent link is set. The manager reaches the child later, when
  // SetManager runs on this container.
  if (m_pManager)
    pControl->SetManager(m_pManager, this, true);
  else
    pControl->SetManager(nullptr, this, false);
  // A child added to a hidden container must learn that it is hidden too.
  pControl->SetInternVisible(IsVisible());
  NeedUpdate();
  return true;
}

// The qualified calls bypass overrides, so a derived class that corrects its own selection around
// this method does not do so twice.
bool CContainerUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  int i = CContainerUI::GetItemIndex(pControl);
  if (i < 0) return false;
  return CContainerUI::RemoveAt(i, bDoNotDestroy);
}

bool CContainerUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
  CControlUI* c = CContainerUI::GetItemAt(iIndex);
  if (!c) return false;
  // The pointer leaves the list before the control is deleted, so no code run by its destructor
  // can find it there. With bDoNotDestroy the caller takes over ownership, and the manager is told
  // through ReapObjects.
  m_items.erase(m_items.begin() + iIndex);
  if (bDoNotDestroy) {
    if (m_pManager) m_pManager->ReapObjects(c);
  } else {
    delete c;
  }
  NeedUpdate();
  return true;
}

// The list is emptied by the swap before the first delete, so destructors that look back at the
// container see no half-deleted children. Scrolling returns to the origin, as the old offset has
// no content left.
void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(m_items);
  for (CControlUI* c : items) delete c;
  m_szScrollPos = SIZE{};
  NeedUpdate();
}

void CContainerUI::SetInset(RECT rc) {
  m_rcInset = rc;
  NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
  m_iChildPadding = padding;
  NeedUpdate();
}

// Children get this container as their parent; pParent is the parent of the container itself.
void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  for (CControlUI* c : m_items) c->SetManager(pManager, this, bInit);
  CControlUI::SetManager(pManager, pParent, bInit);
}

// Depth-first search that returns the first control Proc accepts. A container that fails the
// visible, enabled or hit test hides its whole subtree from the search. With UIFIND_HITTEST, pData
// must point to a POINT. Without UIFIND_ME_FIRST the container is offered after its children, so
// under a hit test the innermost match wins.
CControlUI* CContainerUI::FindControl(FINDCONTROLPROC Proc, void* pData, UINT uFlags) {
  if ((uFlags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((uFlags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if (uFlags & UIFIND_HITTEST) {
    POINT pt = *static_cast<POINT*>(pData);
    if (!CDuiRect(m_rcItem).Contains(pt)) return nullptr;
    if (!m_bMouseEnabled) return nullptr;
  }
  if (uFlags & UIFIND_ME_FIRST) {
    if (CControlUI* me = Proc(this, pData)) return me;
  }
  if (uFlags & UIFIND_TOP_FIRST) {
    // Floating children lie above the flow; later children above earlier ones.
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        // Pass 0 takes floating children and pass 1 the others, both from last to first, so the
        // topmost control at a point is found before those it covers.
        if ((*it)->IsFloat() != (pass == 0)) continue;
        if (CControlUI* c = (*it)->FindControl(Proc, pData, uFlags)) return c;
      }
    }
  } else {
    for (CControlUI* item : m_items)
      if (CControlUI* c = item->FindControl(Proc, pData, uFlags)) return c;
  }
  if (uFlags & UIFIND_ME_FIRST) return nullptr;
  return Proc(this, pData);
}

// The container itself is not compared with the name; the first match in child order is returned.
CControlUI* CContainerUI::FindSubControl(const std::string& name) {
  for (CControlUI* item : m_items)
    if (CControlUI* c = FindControlByName(item, name)) return c;
  return nullptr;
}

void CContainerUI::SetVisible(bool bVisible) {
  if (m_bVisible == bVisible) return;
  CControlUI::SetVisible(bVisible);
  // Children receive the resulting IsVisible(), not bVisible, because the container can still be
  // hidden through its parent after being switched on.
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool bVisible) {
  CControlUI::SetInternVisible(bVisible);
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

// An inset wider than the box gives an empty rectangle, not an inverted one: with a box from 0 to
// 10 and 8 on both sides, right would be 2 and is raised to 8.
RECT CContainerUI::ContentRect() const {
  CDuiRect rc(m_rcItem);
  rc.Deflate(m_rcInset);
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

// Floating children are placed from the container's outer corner; inset and scroll offset do not
// move them. A size of 0 means up to the far edge: in a container 200 wide, an offset of 30 gives
// a width of 170.
void CContainerUI::SetFloatPos(int iIndex) {
  CControlUI* c = CContainerUI::GetItemAt(iIndex);
  if (!c) return;
  SIZE xy = c->GetFixedXY();
  SIZE sz = c->EstimateSize(SIZE{GetWidth(), GetHeight()});
  long cx = sz.cx > 0 ? sz.cx : GetWidth() - xy.cx;
  long cy = sz.cy > 0 ? sz.cy : GetHeight() - xy.cy;
  RECT rc{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + cx, m_rcItem.top + xy.cy + cy};
  c->SetPos(rc, false);
}

// The plain container lays its visible children over one another, each filling the content area
// less its padding. It returns the size it was given, so nothing is left to scroll.
SIZE CContainerUI::LayoutChildren(RECT rc) {
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(static_cast<int>(i));
      continue;
    }
    RECT pad = c->GetPadding();
    RECT r{rc.left + pad.left, rc.top + pad.top, rc.right - pad.right, rc.bottom - pad.bottom};
    c->SetPos(r, false);
  }
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// Content 500 high in a view of 300 gives a range of 200, and an offset of 250 is pulled back to
// 200. An axis without its scroll bar has range 0, which also resets its offset.
void CContainerUI::ApplyScroll(SIZE needed, const RECT& rcContent) {
  long h = rcContent.bottom - rcContent.top;
  long w = rcContent.right - rcContent.left;
  m_szScrollRange = SIZE{m_bHScroll ? std::max(0L, needed.cx - w) : 0, m_bVScroll ? std::max(0L, needed.cy - h) : 0};
  m_szScrollPos.cx = Clamp(m_szScrollPos.cx, 0, m_szScrollRange.cx);
  m_szScrollPos.cy = Clamp(m_szScrollPos.cy, 0, m_szScrollRange.cy);
}

void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CControlUI::SetPos(rc, bNeedInvalidate);
  // The flag stops a child's placing from starting a second layout of this container: a nested
  // call just moves the box and returns.
  if (m_items.empty() || m_bLayingOut) {
    m_szScrollRange = SIZE{};
    return;
  }
  m_bLayingOut = true;
  RECT content = ContentRect();
  SIZE before = m_szScrollPos;
  SIZE needed = LayoutChildren(content);
  ApplyScroll(needed, content);
  // The first pass used the old offset. If the content shrank so that an offset of 200 became 50,
  // the children sit 150 too high and must be placed again.
  if (before.cx != m_szScrollPos.cx || before.cy != m_szScrollPos.cy) LayoutChildren(content);
  m_bLayingOut = false;
}

// Clamps to the range found by the last layout, so callers may overshoot freely. A real change
// places the children again at once, without recomputing the range, and an unchanged offset costs
// no repaint.
void CContainerUI::SetScrollPos(SIZE szPos) {
  szPos.cx = Clamp(szPos.cx, 0, m_szScrollRange.cx);
  szPos.cy = Clamp(szPos.cy, 0, m_szScrollRange.cy);
  if (szPos.cx == m_szScrollPos.cx && szPos.cy == m_szScrollPos.cy) return;
  m_szScrollPos = szPos;
  if (!m_items.empty()) {
    m_bLayingOut = true;
    LayoutChildren(ContentRect());
    m_bLayingOut = false;
  }
  Invalidate();
}

void CContainerUI::EnableScrollBar(bool bEnableVertical, bool bEnableHorizontal) {
  m_bVScroll = bEnableVertical;
  m_bHScroll = bEnableHorizontal;
  NeedUpdate();
}

void CContainerUI::LineUp() { SetScrollPos(SIZE{m_szScrollPos.cx, m_szScrollPos.cy - kLineStep}); }
void CContainerUI::LineDown() { SetScrollPos(SIZE{m_szScrollPos.cx, m_szScrollPos.cy + kLineStep}); }
// A page is the full height of the content area, with no overlap between pages.
void CContainerUI::PageUp() {
  RECT rc = ContentRect();
  SetScrollPos(SIZE{m_szScrollPos.cx, m_szScrollPos.cy - (rc.bottom - rc.top)});
}
void CContainerUI::PageDown() {
  RECT rc = ContentRect();
  SetScrollPos(SIZE{m_szScrollPos.cx, m_szScrollPos.cy + (rc.bottom - rc.top)});
}
void CContainerUI::HomeUp() { SetScrollPos(SIZE{m_szScrollPos.cx, 0}); }
void CContainerUI::EndDown() { SetScrollPos(SIZE{m_szScrollPos.cx, m_szScrollRange.cy}); }

void CContainerUI::DoEvent(TEventUI& event) {
  // A wheel turn is consumed whenever there is a vertical range, even at its end. Otherwise it
  // goes to the base class like any other event.
  if (event.Type == UIEVENT_SCROLLWHEEL && m_bVScroll && m_szScrollRange.cy > 0) {
    long step = event.wParam == 1 ? kWheelStep : -kWheelStep;
    SetScrollPos(SIZE{m_szScrollPos.cx, m_szScrollPos.cy + step});
    return;
  }
  CControlUI::DoEvent(event);
}

void CContainerUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  RECT clip;
  if (!IntersectRect(&clip, &rcPaint, &m_rcItem)) return;
  CControlUI::DoPaint(cr, clip);
  if (m_items.empty()) return;
  // The clip keeps scrolled children inside the container's box, and save and restore confine it
  // to this call. Children are drawn in list order, so later ones cover earlier ones, which is the
  // reverse of the hit test order.
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(cr);
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    RECT tmp;
    // Children scrolled out of the damaged area are skipped here.
    if (!IntersectRect(&tmp, &clip, &c->GetPos())) continue;
    c->DoPaint(cr, clip);
  }
  // Drawn after the children, so the bar lies on top of them; layouts reserve no room for it.
  if (m_bVScroll && m_szScrollRange.cy > 0) PaintScrollBar(cr);
  cairo_restore(cr);
}

void CContainerUI::PaintScrollBar(cairo_t* cr) {
  RECT rc = ContentRect();
  long h = rc.bottom - rc.top;
  long total = h + m_szScrollRange.cy;
  if (h <= 0 || total <= 0) return;
  // The thumb relates to the track as the view does to the whole content, but is at least 20 long.
  // With a view of 100 and a range of 300 it is 100 * 100 / 400 = 25. At offset 300 its top is 75
  // down, so it ends exactly at 100.
  long thumb = std::max(20L, h * h / total);
  long top = rc.top + (h - thumb) * m_szScrollPos.cy / std::max(1L, m_szScrollRange.cy);
  RECT bar{rc.right - 7, top, rc.right - 2, top + thumb};
  CRenderEngine::DrawRoundColor(cr, bar, SIZE{4, 4}, 0x80909090);
}

bool CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
  RECT rc;
  if (name == "inset") {
    if (!ParseRect(value, &rc)) return false;
    SetInset(rc);
  } else if (name == "childpadding") {
    SetChildPadding(std::atoi(value.c_str()));
  } else if (name == "vscrollbar") {
    // Each attribute sets one bar and passes the other's current state through, so their order in
    // a skin does not matter.
    EnableScrollBar(ParseBool(value), m_bHScroll);
  } else if (name == "hscrollbar") {
    EnableScrollBar(m_bVScroll, ParseBool(value));
  } else {
    return CControlUI::SetAttribute(name, value);
  }
  return true;
}

// ---- Vertical -------------------------------------------------------------------

void* CVerticalLayoutUI::GetInterface(const std::string& name) {
  if (name == "VerticalLayout") return this;
  return CContainerUI::GetInterface(name);
}

namespace {
// A minimum above the maximum wins, as in Clamp.
long ClampHeight(CControlUI* c, long cy) { return Clamp(cy, c->GetMinHeight(), c->GetMaxHeight()); }
long ClampWidth(CControlUI* c, long cx) { return Clamp(cx, c->GetMinWidth(), c->GetMaxWidth()); }

// The length along the layout's axis each flowing child without a size of its
// own gets: what the fixed sizes, paddings and gaps leave of the available
// length, shared evenly (never below 0).
long ExpandShare(const std::vector<CControlUI*>& items, SIZE avail, int childPadding, bool vertical) {
  // With 300 available, two children of 50, one without a size and gaps of 10, the fixed part is
  // 100 + 20 and the free child gets 180. Hidden and floating children count neither for sizes nor
  // for gaps. The division rounds down, so 100 shared by three gives 33 each and leaves 1 unused.
  int adjustables = 0;
  long fixed = 0;
  int flowing = 0;
  for (CControlUI* c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    SIZE sz = c->EstimateSize(avail);
    RECT pad = c->GetPadding();
    long along = vertical ? sz.cy : sz.cx;
    // A length of 0 marks a child that wants a share. Its padding is still part of the fixed
    // length, since the share covers the child alone.
    if (along == 0)
      ++adjustables;
    else
      fixed += vertical ? ClampHeight(c, along) : ClampWidth(c, along);
    fixed += vertical ? pad.top + pad.bottom : pad.left + pad.right;
    ++flowing;
  }
  if (flowing > 1) fixed += static_cast<long>(flowing - 1) * childPadding;
  long length = vertical ? avail.cy : avail.cx;
  return adjustables > 0 ? std::max(0L, (length - fixed) / adjustables) : 0;
}
}  // namespace

SIZE CVerticalLayoutUI::LayoutChildren(RECT rc) {
  SIZE avail{rc.right - rc.left, rc.bottom - rc.top};
  long expand = ExpandShare(m_items, avail, m_iChildPadding, true);

  // The offset is taken off the start, so it shifts all flowing children alike and cancels out in
  // the returned height, y - start.
  long y = rc.top - m_szScrollPos.cy;
  long start = y;
  long maxWidth = 0;
  bool first = true;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(static_cast<int>(i));
      continue;
    }
    // The gap goes before each flowing child except the first, so hidden and floating children
    // leave no double gap.
    if (!first) y += m_iChildPadding;
    first = false;
    SIZE sz = c->EstimateSize(avail);
    RECT pad = c->GetPadding();
    // A missing height takes the share from ExpandShare, a missing width the full content width
    // less padding. The limits apply afterwards, so a minimum height can push the column past the
    // available length, which then becomes scroll range.
    long cy = ClampHeight(c, sz.cy == 0 ? expand : sz.cy);
    long cx = ClampWidth(c, sz.cx == 0 ? avail.cx - pad.left - pad.right : sz.cx);
    RECT r{rc.left + pad.left - m_szScrollPos.cx, y + pad.top, 0, 0};
    r.right = r.left + cx;
    r.bottom = r.top + cy;
    c->SetPos(r, false);
    y += pad.top + cy + pad.bottom;
    maxWidth = std::max(maxWidth, cx + pad.left + pad.right);
  }
  return SIZE{maxWidth, y - start};
}

// ---- Horizontal ---------------------------------------------------------------

void* CHorizontalLayoutUI::GetInterface(const std::string& name) {
  if (name == "HorizontalLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetStretch(bool on) {
  if (m_bStretch == on) return;
  m_bStretch = on;
  NeedUpdate();
}

bool CHorizontalLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name != "stretch") return CContainerUI::SetAttribute(name, value);
  SetStretch(ParseBool(value));
  return true;
}

namespace {
// The widths a stretching row adds to its flowing children, in their order:
// what their widths, gaps and paddings leave of the available width (the last
// child's padding aside: it is taken from that child's own width), shared in
// proportion to their widths. Empty when a child takes the rest itself or
// nothing is left.
std::vector<long> StretchShares(const std::vector<CControlUI*>& items, SIZE avail, int childPadding) {
  // Widths are collected after clamping, so the shares build on the sizes that LayoutChildren will
  // use.
  std::vector<long> widths;
  long used = 0;
  long lastPadding = 0;
  for (CControlUI* c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    const long cx = c->EstimateSize(avail).cx;
    // A child without a width already takes the rest through ExpandShare, so there is nothing to
    // stretch.
    if (cx == 0) return {};
    const RECT pad = c->GetPadding();
    widths.push_back(ClampWidth(c, cx));
    lastPadding = pad.left + pad.right;
    used += widths.back() + lastPadding;
  }
  if (widths.empty()) return {};
  used += static_cast<long>(widths.size() - 1) * childPadding - lastPadding;
  long total = 0;
  for (long w : widths) total += w;
  const long spare = avail.cx - used;
  if (spare <= 0 || total <= 0) return {};
  std::vector<long> shares;
  long before = 0;
  for (long w : widths) {
    // Each share is the difference of two running totals, so rounding errors do not add up. A
    // spare of 10 over three widths of 50 gives 3, 3 and 4, which is exactly 10.
    shares.push_back(spare * (before + w) / total - spare * before / total);
    before += w;
  }
  return shares;
}
}  // namespace

SIZE CHorizontalLayoutUI::LayoutChildren(RECT rc) {
  SIZE avail{rc.right - rc.left, rc.bottom - rc.top};
  long expand = ExpandShare(m_items, avail, m_iChildPadding, false);
  const std::vector<long> shares = m_bStretch ? StretchShares(m_items, avail, m_iChildPadding) : std::vector<long>{};
  // Counts flowing children to index shares, so this loop must skip the same children as
  // StretchShares, in the same order.
  size_t flowing = 0;

  long x = rc.left - m_szScrollPos.cx;
  long start = x;
  long maxHeight = 0;
  bool first = true;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(static_cast<int>(i));
      continue;
    }
    if (!first) x += m_iChildPadding;
    first = false;
    SIZE sz = c->EstimateSize(avail);
    RECT pad = c->GetPadding();
    long cx = ClampWidth(c, sz.cx == 0 ? expand : sz.cx);
    if (!shares.empty()) {
      // The share is added after the width limits, so a stretched child may grow past its maximum
      // width.
      cx += shares[flowing];
      // The last column ends at the edge, whatever its padding and the rounding left.
      if (flowing + 1 == shares.size()) cx = std::max(0L, rc.right - m_szScrollPos.cx - x - pad.left - pad.right);
    }
    ++flowing;
    // Across the row a child without a height fills the content height less its own padding.
    long cy = ClampHeight(c, sz.cy == 0 ? avail.cy - pad.top - pad.bottom : sz.cy);
    RECT r{x + pad.left, rc.top + pad.top - m_szScrollPos.cy, 0, 0};
    r.right = r.left + cx;
    r.bottom = r.top + cy;
    c->SetPos(r, false);
    x += pad.left + cx + pad.right;
    maxHeight = std::max(maxHeight, cy + pad.top + pad.bottom);
  }
  return SIZE{x - start, maxHeight};
}

// ---- Tile -------------------------------------------------------------------------

void* CTileLayoutUI::GetInterface(const std::string& name) {
  if (name == "TileLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CTileLayoutUI::SetColumns(int cols) {
  // The count is a divisor in LayoutChildren and must stay positive. Text that is no number reads
  // as 0 and so leaves the old count.
  if (cols <= 0) return;
  m_nColumns = cols;
  NeedUpdate();
}

void CTileLayoutUI::SetItemSize(SIZE sz) {
  m_szItem = sz;
  NeedUpdate();
}

bool CTileLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
  SIZE sz;
  if (name == "columns")
    SetColumns(std::atoi(value.c_str()));
  else if (name == "itemsize") {
    if (!ParseSize(value, &sz)) return false;
    SetItemSize(sz);
  } else
    return CContainerUI::SetAttribute(name, value);
  return true;
}

SIZE CTileLayoutUI::LayoutChildren(RECT rc) {
  long width = rc.right - rc.left;
  int cols = m_nColumns;
  // A fixed tile width overrides the column count. One gap is added to the width because n tiles
  // have n - 1 gaps: 320 wide with tiles of 100 and gaps of 10 gives 330 / 110 = 3. At least one
  // column remains in a narrow view.
  if (m_szItem.cx > 0) cols = std::max(1L, (width + m_iChildPadding) / (m_szItem.cx + m_iChildPadding));
  // Without a tile width the gaps come off first: 320 in 3 columns with gaps of 10 gives cells of
  // 100.
  long cellW = m_szItem.cx > 0 ? m_szItem.cx : (width - (cols - 1) * m_iChildPadding) / cols;
  long x0 = rc.left - m_szScrollPos.cx;
  long y = rc.top - m_szScrollPos.cy;
  long start = y;
  long rowHeight = 0;
  int col = 0;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(static_cast<int>(i));
      continue;
    }
    SIZE sz = c->EstimateSize(SIZE{cellW, rc.bottom - rc.top});
    // The height comes from the item size, else from the child's own estimate, else it is 40.
    long cellH = m_szItem.cy > 0 ? m_szItem.cy : (sz.cy > 0 ? sz.cy : 40);
    RECT pad = c->GetPadding();
    long x = x0 + col * (cellW + m_iChildPadding);
    // Padding is cut from inside the cell, so it never shifts neighbouring tiles, unlike in the
    // rows and columns above.
    RECT r{x + pad.left, y + pad.top, x + cellW - pad.right, y + cellH - pad.bottom};
    c->SetPos(r, false);
    rowHeight = std::max(rowHeight, cellH);
    // A full row moves y on by its tallest cell plus a gap.
    if (++col == cols) {
      col = 0;
      y += rowHeight + m_iChildPadding;
      rowHeight = 0;
    }
  }
  // An unfinished last row has not been added to y yet.
  if (col != 0) y += rowHeight;
  return SIZE{width, y - start};
}

// ---- Tab ------------------------------------------------------------------------------

void* CTabLayoutUI::GetInterface(const std::string& name) {
  if (name == "TabLayout") return this;
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!CContainerUI::AddAt(pControl, iIndex)) return false;
  int at = GetItemIndex(pControl);
  // m_iCurSel has three meanings: 0 and up is the shown page, -1 is none, and -2 or less is a page
  // still awaited, stored as -2 - index. A "selectedid" of 2 is kept as -4, and the page that
  // lands at -2 + 4 = 2 is the one left visible.
  if (m_iCurSel <= -2) {
    // "selectedid" was read before the pages: the wanted page stays shown.
    if (at == -2 - m_iCurSel)
      m_iCurSel = at;
    else
      pControl->SetVisible(false);
  } else if (m_iCurSel == -1 && pControl->IsVisible()) {
    // The first page to arrive visible becomes the current one; later pages are hidden on arrival.
    m_iCurSel = at;
  } else {
    // A page inserted at or before the current one pushes it back by one.
    if (m_iCurSel >= at) ++m_iCurSel;
    pControl->SetVisible(false);
  }
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  // The index must be read first, since the control may be deleted by the removal.
  int index = GetItemIndex(pControl);
  if (!CContainerUI::Remove(pControl, bDoNotDestroy)) return false;
  if (m_iCurSel == index) {
    // Cleared before selecting, because the next page now has the same index and SelectItem would
    // return early. Removing the last of three pages selects min(2, 1) = 1. With no pages left it
    // stays -1.
    m_iCurSel = -1;
    if (GetCount() > 0) SelectItem(std::min(index, GetCount() - 1));
  } else if (m_iCurSel > index) {
    --m_iCurSel;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  // This also forgets a page that was still awaited.
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

// Shows one page, hides the others and then sends "tabselect" with the new and old index.
// Selecting the current page returns true and sends nothing.
bool CTabLayoutUI::SelectItem(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return false;
  if (iIndex == m_iCurSel) return true;
  int old = m_iCurSel;
  m_iCurSel = iIndex;
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == iIndex);
  NeedUpdate();
  if (m_pManager) {
    // This must follow the visibility change: a focused control on the page just hidden would
    // otherwise keep taking the keys.
    if (CControlUI* focus = m_pManager->GetFocus(); focus && !focus->IsVisible()) m_pManager->SetFocus(nullptr);
    m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(iIndex), old);
  }
  return true;
}

// A control that is not a page gives index -1, which is refused.
bool CTabLayoutUI::SelectItem(CControlUI* pControl) { return SelectItem(GetItemIndex(pControl)); }

void CTabLayoutUI::SetInternVisible(bool bVisible) { CContainerUI::SetInternVisible(bVisible); }

bool CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectedid") {
    int i = std::atoi(value.c_str());
    // The pages may not exist yet while the skin is read: remember the index.
    if (i >= 0 && i < GetCount())
      SelectItem(i);
    else
      m_iCurSel = -2 - i;
    return true;
  }
  return CContainerUI::SetAttribute(name, value);
}

SIZE CTabLayoutUI::LayoutChildren(RECT rc) {
  // An awaited page can still be open here, for instance when three pages were each inserted at 0
  // and none arrived at index 2. It is settled without an event; an index beyond the pages leaves
  // none current.
  if (m_iCurSel <= -2) {
    int want = -2 - m_iCurSel;
    m_iCurSel = -1;
    if (want < GetCount()) {
      m_iCurSel = want;
      for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == want);
    }
  }
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* c = m_items[i];
    if (c->IsFloat()) {
      SetFloatPos(static_cast<int>(i));
      continue;
    }
    // Hidden pages keep their old rectangles. They are placed when selected, through the
    // NeedUpdate in SelectItem.
    if (static_cast<int>(i) != m_iCurSel) continue;
    RECT pad = c->GetPadding();
    c->SetPos(RECT{rc.left + pad.left, rc.top + pad.top, rc.right - pad.right, rc.bottom - pad.bottom}, false);
  }
  // Returning the given size leaves the tab itself no scroll range, so long pages must scroll on
  // their own.
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}
