// The level graph drawn while a recording runs: one point per tick, zig-zag
// around the middle line, blue within 10 pixels of it and red beyond.
//
// The owner resets it when a recording starts and adds a level on every
// tick of its recording timer (UI thread); the graph control paints it. The
// point list has a lock of its own, as the painting may run elsewhere.
//
// A point keeps its column and its level, not pixels: the graph's control
// changes its width while a recording runs (the stop button comes in beside
// it), and every point is placed in the rectangle it is painted in, so the
// line stays one unbroken zig-zag from left to right.
#pragma once

#include <vector>

#include "base/threadsafety.h"
#include "platform/ui/ui.h"

struct WavePoint {
  double x;  // from the graph's left edge
  int y;     // up from the middle line
};

// One tick's level, with the sign of its place in the zig-zag.
struct WaveLevel {
  int column;
  int signedLevel;  // -32768 to 32768
};

struct WaveSegment {
  double x1, y1, x2, y2;  // window coordinates
  bool loud;              // beyond the quiet band: red
};

// Half the height of the quiet band around the middle line, in pixels.
constexpr int kWaveQuietBand = 10;
constexpr DWORD_COLOR kWaveQuietColor = 0xFF36AFF2;
constexpr DWORD_COLOR kWaveLoudColor = 0xFFFF0000;

class WaveDisplay {
 public:
  // Empties the graph for a recording of durationMs: 250 columns up to 30 s,
  // 500 above. Returns the tick (duration / columns; 100 when that is 0).
  int Reset(int durationMs);
  int Columns() const;
  // Adds the point of a level (a sample's absolute value, 0 to 32768) in the
  // graph's rectangle. Nothing is added while the rectangle is not laid out
  // (left 0 or its middle above 20); false then.
  bool AddLevel(const RECT& rc, int level);
  size_t Count() const;
  // The points in a rectangle of the graph.
  std::vector<WavePoint> Points(const RECT& rc) const;
  // The lines to draw, from the middle of the left edge through every point,
  // cut where they cross the band's edges.
  std::vector<WaveSegment> Segments(const RECT& rc) const;
  void Paint(cairo_t* cr, const RECT& rc) const;

 private:
  mutable Mutex lock_;
  std::vector<WaveLevel> levels_ GUARDED_BY(lock_);
  int columns_ GUARDED_BY(lock_) = 250;
};

// The control that shows a WaveDisplay: <WaveGraph name="waveLab" .../> in a
// skin whose window creates it through CreateWaveGraph.
class CWaveGraphUI : public CControlUI {
 public:
  const char* GetClass() const override { return "WaveGraphUI"; }
  void SetDisplay(const WaveDisplay* display) { display_ = display; }
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;

 private:
  const WaveDisplay* display_ = nullptr;
};

// For a window's CreateControl: the graph control for "WaveGraph", else null.
CControlUI* CreateWaveGraph(const char* pstrClass);
