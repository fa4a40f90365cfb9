#include "Student/wavedisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int WaveDisplay::Reset(int durationMs) {
  MutexLock guard(lock_);
  levels_.clear();
  columns_ = durationMs <= 30000 ? 250 : 500;
  int tick = durationMs / columns_;
  return tick == 0 ? 100 : tick;
}

int WaveDisplay::Columns() const {
  MutexLock guard(lock_);
  return columns_;
}

bool WaveDisplay::AddLevel(const RECT& rc, int level) {
  if (rc.left == 0 || (rc.top + rc.bottom) / 2 < 20) return false;
  MutexLock guard(lock_);
  const int column = static_cast<int>(levels_.size());
  levels_.push_back(WaveLevel{column, column % 2 == 0 ? level : -level});
  return true;
}

size_t WaveDisplay::Count() const {
  MutexLock guard(lock_);
  return levels_.size();
}

std::vector<WavePoint> WaveDisplay::Points(const RECT& rc) const {
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  MutexLock guard(lock_);
  std::vector<WavePoint> points;
  points.reserve(levels_.size());
  for (const WaveLevel& l : levels_) {
    const int y = static_cast<int>((static_cast<double>(l.signedLevel) / 65535.0) * height);
    points.push_back(WavePoint{static_cast<double>(l.column) * width / columns_, y});
  }
  return points;
}

std::vector<WaveSegment> WaveDisplay::Segments(const RECT& rc) const {
  const double middle = (rc.top + rc.bottom) / 2;
  std::vector<WaveSegment> out;
  double fromX = 0, fromY = 0;  // offsets from the left edge and up from the middle
  for (const WavePoint& p : Points(rc)) {
    const double toX = p.x, toY = p.y;
    // Where the line crosses the band's edges, as fractions of its length.
    std::vector<double> cuts = {0.0, 1.0};
    if (toY != fromY) {
      for (double edge : {static_cast<double>(kWaveQuietBand), -static_cast<double>(kWaveQuietBand)}) {
        double t = (edge - fromY) / (toY - fromY);
        if (t > 0.0 && t < 1.0) cuts.push_back(t);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const double a = cuts[i], b = cuts[i + 1];
      const double ya = fromY + (toY - fromY) * a, yb = fromY + (toY - fromY) * b;
      const bool loud = std::abs((ya + yb) / 2) > kWaveQuietBand;
      out.push_back(WaveSegment{rc.left + fromX + (toX - fromX) * a, middle - ya, rc.left + fromX + (toX - fromX) * b,
                                middle - yb, loud});
    }
    fromX = toX;
    fromY = toY;
  }
  return out;
}

void WaveDisplay::Paint(cairo_t* cr, const RECT& rc) const {
  for (const WaveSegment& s : Segments(rc)) {
    CRenderEngine::DrawLine(cr, s.x1, s.y1, s.x2, s.y2, 1, s.loud ? kWaveLoudColor : kWaveQuietColor);
  }
}

void CWaveGraphUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  CControlUI::DoPaint(cr, rcPaint);
  if (display_ != nullptr) display_->Paint(cr, GetPos());
}

CControlUI* CreateWaveGraph(const char* pstrClass) {
  if (pstrClass != nullptr && std::strcmp(pstrClass, "WaveGraph") == 0) return new CWaveGraphUI();
  return nullptr;
}
