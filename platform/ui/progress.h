// Progress bar and slider.
#pragma once

#include "platform/ui/label.h"

// Holds the bounds, value and fill look that the slider shares. SetValue is virtual, and the bound
// setters call it too, so an override also sees values that moved because a bound did.
class CProgressUI : public CLabelUI {
 public:
  CProgressUI();
  const char* GetClass() const override { return "ProgressUI"; }
  void* GetInterface(const std::string& name) override;

  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool bHorizontal = true);
  int GetMinValue() const { return m_nMin; }
  void SetMinValue(int nMin);
  int GetMaxValue() const { return m_nMax; }
  void SetMaxValue(int nMax);
  int GetValue() const { return m_nValue; }
  // Clamped to [min, max].
  virtual void SetValue(int nValue);
  void SetForeColor(DWORD_COLOR c) {
    m_dwForeColor = c;
    Invalidate();
  }
  void SetForeImage(const std::string& image) {
    m_sForeImage = image;
    Invalidate();
  }

  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintStatusImage(cairo_t* cr) override;

 protected:
  // The filled part of the bar.
  RECT FilledRect() const;

  bool m_bHorizontal = true;
  int m_nMin = 0;
  int m_nMax = 100;
  // Starts at the default minimum; later changes pass through the clamp in SetValue.
  int m_nValue = 0;
  DWORD_COLOR m_dwForeColor = 0xFF1CB177;
  // When set, it is drawn in place of the fill colour.
  CDuiString m_sForeImage;
};

// A progress bar whose value the user drags; sends "valuechanged" (wParam the
// value) when the button is released after a change.
class CSliderUI : public CProgressUI {
 public:
  const char* GetClass() const override { return "SliderUI"; }
  void* GetInterface(const std::string& name) override;
  UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }

  void SetThumbSize(SIZE sz) { m_szThumb = sz; }
  RECT GetThumbRect() const;
  // Stores the step as given; only the "step" attribute raises it to at least 1.
  void SetChangeStep(int step) { m_nStep = step; }

  void DoEvent(TEventUI& event) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void PaintStatusImage(cairo_t* cr) override;

 private:
  int ValueFromPoint(POINT pt) const;

  SIZE m_szThumb{12, 12};
  int m_nStep = 1;
  // True from a press on the enabled control until the release; moves are ignored otherwise.
  bool m_bDragging = false;
  // Value before the press itself moved the thumb, so a plain click that changes the value also
  // notifies.
  int m_nValueAtPress = 0;
  CDuiString m_sThumbImage;
};
