/*
 * Shows an integer between two bounds as a partly filled bar, and builds a draggable slider on top
 * of it. Attribute strings, bound changes and mouse events that alter the value all go through
 * SetValue, which clamps it and asks for a repaint only when it differs. Painting turns the value
 * back into pixels, with FilledRect for the fill and GetThumbRect for the thumb. ValueFromPoint is
 * the inverse of GetThumbRect, so both must use the same travel length or the thumb would drift
 * from the mouse.
 */
#include "platform/ui/progress.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

CProgressUI::CProgressUI() { m_uTextStyle = DT_SINGLELINE | DT_CENTER | DT_VCENTER; }

void* CProgressUI::GetInterface(const std::string& name) {
  if (name == "Progress") return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetHorizontal(bool bHorizontal) {
  m_bHorizontal = bHorizontal;
  Invalidate();
}

void CProgressUI::SetMinValue(int nMin) {
  m_nMin = nMin;
  // Clamps the current value to the new bound: value 0 with a new minimum of 10 becomes 10.
  SetValue(m_nValue);
}

void CProgressUI::SetMaxValue(int nMax) {
  m_nMax = nMax;
  SetValue(m_nValue);
}

void CProgressUI::SetValue(int nValue) {
  // The lower bound is applied last, so it wins if the bounds cross. Attribute order matters too:
  // value 150 read before max 200 is cut to the default maximum of 100.
  int v = std::max(m_nMin, std::min(nValue, m_nMax));
  if (v == m_nValue) return;
  m_nValue = v;
  Invalidate();
}

// Multiplies before dividing to keep the fraction: a width of 200 at value 25 of 0..100 gives 200
// * 25 / 100 = 50 pixels. A vertical bar grows upwards from the bottom edge.
RECT CProgressUI::FilledRect() const {
  RECT rc = m_rcItem;
  // At least 1, so equal bounds do not divide by zero.
  int range = std::max(1, m_nMax - m_nMin);
  if (m_bHorizontal)
    rc.right = rc.left + static_cast<long>(GetWidth()) * (m_nValue - m_nMin) / range;
  else
    rc.top = rc.bottom - static_cast<long>(GetHeight()) * (m_nValue - m_nMin) / range;
  return rc;
}

bool CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
  DWORD_COLOR color;
  if (name == "hor")
    SetHorizontal(ParseBool(value));
  else if (name == "min")
    SetMinValue(std::atoi(value.c_str()));
  else if (name == "max")
    SetMaxValue(std::atoi(value.c_str()));
  else if (name == "value")
    SetValue(std::atoi(value.c_str()));
  else if (name == "foreimage")
    SetForeImage(value);
  else if (name == "forecolor") {
    if (!ParseColor(value, &color)) return false;
    SetForeColor(color);
  } else
    return CLabelUI::SetAttribute(name, value);
  return true;
}

void CProgressUI::PaintStatusImage(cairo_t* cr) {
  RECT filled = FilledRect();
  if (filled.right <= filled.left || filled.bottom <= filled.top) return;
  if (!m_sForeImage.empty()) {
    // The clip reveals the image up to the value; save and restore keep it from cutting off later
    // drawing.
    cairo_save(cr);
    cairo_rectangle(cr, filled.left, filled.top, filled.right - filled.left, filled.bottom - filled.top);
    cairo_clip(cr);
    DrawImage(cr, m_sForeImage);
    cairo_restore(cr);
    return;
  }
  CRenderEngine::DrawRoundColor(cr, filled, m_cxyBorderRound, m_dwForeColor);
}

// ---- Slider ------------------------------------------------------------------------------

void* CSliderUI::GetInterface(const std::string& name) {
  if (name == "Slider") return this;
  return CProgressUI::GetInterface(name);
}

// The thumb travels the control's length less its own, so it stays inside at both ends: width 112
// with a 12 pixel thumb at 50 of 0..100 starts at 100 * 50 / 100 = 50.
RECT CSliderUI::GetThumbRect() const {
  int range = std::max(1, m_nMax - m_nMin);
  if (m_bHorizontal) {
    long left = m_rcItem.left + (GetWidth() - m_szThumb.cx) * (m_nValue - m_nMin) / range;
    long top = m_rcItem.top + (GetHeight() - m_szThumb.cy) / 2;
    return RECT{left, top, left + m_szThumb.cx, top + m_szThumb.cy};
  }
  long top = m_rcItem.bottom - m_szThumb.cy - (GetHeight() - m_szThumb.cy) * (m_nValue - m_nMin) / range;
  long left = m_rcItem.left + (GetWidth() - m_szThumb.cx) / 2;
  return RECT{left, top, left + m_szThumb.cx, top + m_szThumb.cy};
}

// Takes half a thumb off the mouse position, so the thumb's centre follows the pointer. With width
// 112 and a 12 pixel thumb, x = 56 gives pos 50 of span 100, which is value 50 in 0..100.
int CSliderUI::ValueFromPoint(POINT pt) const {
  int range = m_nMax - m_nMin;
  long span, pos;
  if (m_bHorizontal) {
    span = GetWidth() - m_szThumb.cx;
    pos = pt.x - m_rcItem.left - m_szThumb.cx / 2;
  } else {
    span = GetHeight() - m_szThumb.cy;
    pos = m_rcItem.bottom - pt.y - m_szThumb.cy / 2;
  }
  // No room to travel; this also guards the division below.
  if (span <= 0) return m_nMin;
  pos = std::max(0L, std::min(pos, span));
  // Adding half the span rounds to the nearest value instead of down.
  int v = m_nMin + static_cast<int>((pos * range + span / 2) / span);
  // Snaps to steps counted from the minimum: 47 with step 10 gives (47 + 5) / 10 * 10 = 50. The
  // result can pass the maximum, which SetValue then cuts.
  if (m_nStep > 1) v = m_nMin + (v - m_nMin + m_nStep / 2) / m_nStep * m_nStep;
  return v;
}

void CSliderUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      if (IsEnabled()) {
        m_bDragging = true;
        // Remembered so that the release can tell whether the drag changed anything.
        m_nValueAtPress = m_nValue;
        SetValue(ValueFromPoint(event.ptMouse));
      }
      return;
    case UIEVENT_MOUSEMOVE:
      if (m_bDragging) SetValue(ValueFromPoint(event.ptMouse));
      return;
    case UIEVENT_BUTTONUP:
      if (m_bDragging) {
        m_bDragging = false;
        SetValue(ValueFromPoint(event.ptMouse));
        if (m_nValue != m_nValueAtPress && m_pManager)
          m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED, static_cast<WPARAM>(m_nValue));
      }
      return;
    case UIEVENT_SCROLLWHEEL:
      if (IsEnabled()) {
        int before = m_nValue;
        // The wheel has no release to wait for, so each turn that changes the value notifies at
        // once; at a bound nothing is sent.
        SetValue(m_nValue + (event.wParam == 1 ? -m_nStep : m_nStep));
        if (before != m_nValue && m_pManager)
          m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED, static_cast<WPARAM>(m_nValue));
      }
      return;
    default:
      CProgressUI::DoEvent(event);
  }
}

bool CSliderUI::SetAttribute(const std::string& name, const std::string& value) {
  SIZE sz;
  if (name == "thumbsize") {
    if (!ParseSize(value, &sz)) return false;
    SetThumbSize(sz);
  } else if (name == "thumbimage" || name == "thumbhotimage" || name == "thumbpushedimage") {
    if (name == "thumbimage") m_sThumbImage = value;
  } else if (name == "step") {
    // Text that is not a number reads as 0 and becomes 1, so the wheel still moves the value.
    SetChangeStep(std::max(1, std::atoi(value.c_str())));
  } else {
    return CProgressUI::SetAttribute(name, value);
  }
  return true;
}

void CSliderUI::PaintStatusImage(cairo_t* cr) {
  // A thin track, the filled part, then the thumb.
  RECT track = m_rcItem;
  if (m_bHorizontal) {
    long mid = (track.top + track.bottom) / 2;
    track.top = mid - 2;
    track.bottom = mid + 2;
  } else {
    long mid = (track.left + track.right) / 2;
    track.left = mid - 2;
    track.right = mid + 2;
  }
  if (m_sBkImage.empty()) CRenderEngine::DrawRoundColor(cr, track, SIZE{4, 4}, 0xFFDDDDDD);
  // FilledRect spans the full thickness of the control, so it is cut down to the 4 pixel track.
  // Its end stays hidden under the thumb: at width 112 and half way it is 56, with the thumb over
  // 50..62.
  RECT filled = FilledRect();
  if (m_bHorizontal) {
    filled.top = track.top;
    filled.bottom = track.bottom;
  } else {
    filled.left = track.left;
    filled.right = track.right;
  }
  if (filled.right > filled.left && filled.bottom > filled.top)
    CRenderEngine::DrawRoundColor(cr, filled, SIZE{4, 4}, m_dwForeColor);
  RECT thumb = GetThumbRect();
  if (!m_sThumbImage.empty()) {
    CRenderEngine::DrawImageString(cr, thumb, m_sThumbImage);
  } else {
    // Rounding by the full thumb size gives radii of half its sides, so the thumb is a circle or
    // an ellipse.
    CRenderEngine::DrawRoundColor(cr, thumb, SIZE{m_szThumb.cx, m_szThumb.cy}, 0xFFFFFFFF);
    CRenderEngine::DrawRect(cr, thumb, 2, m_dwForeColor, SIZE{m_szThumb.cx, m_szThumb.cy});
  }
}
