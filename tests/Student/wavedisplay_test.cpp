// The level graph's columns, points and colours, and the loudness check of
// the device test.
#include "Student/wavedisplay.h"

#include <gtest/gtest.h>

#include "Student/recordwnd1.h"

namespace {

TEST(WaveDisplay, ColumnsAndTickFollowTheDuration) {
  struct Case {
    int durationMs, columns, tick;
  };
  for (const Case& c :
       {Case{10000, 250, 40}, Case{30000, 250, 120}, Case{40000, 500, 80}, Case{0, 250, 100}, Case{100, 250, 100}}) {
    SCOPED_TRACE(c.durationMs);
    WaveDisplay graph;
    EXPECT_EQ(graph.Reset(c.durationMs), c.tick);
    EXPECT_EQ(graph.Columns(), c.columns);
  }
}

TEST(WaveDisplay, PointsZigZagAndTurnRedBeyondTheBand) {
  const RECT rc{100, 0, 600, 100};  // 500 wide, middle line at 50
  WaveDisplay graph;
  graph.Reset(10000);  // 250 columns: 2 pixels each
  EXPECT_FALSE(graph.AddLevel(RECT{0, 0, 500, 100}, 1000)) << "not laid out yet";
  for (int level : {0, 32768, 32768, 3000}) ASSERT_TRUE(graph.AddLevel(rc, level));
  std::vector<WavePoint> points = graph.Points(rc);
  ASSERT_EQ(points.size(), 4u);
  const int ys[] = {0, -50, 50, -4};
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_DOUBLE_EQ(points[i].x, 2.0 * static_cast<double>(i)) << i;
    EXPECT_EQ(points[i].y, ys[i]) << i;
  }
  // From the left middle: along the middle line (blue), down to the bottom
  // edge (blue, then red past 10 pixels), up to the top (red, blue through
  // the band, red), back near the middle (red, then blue).
  struct Seg {
    double y1, y2;
    bool loud;
  };
  const Seg expected[] = {{50, 50, false}, {50, 60, false}, {60, 100, true}, {100, 60, true},
                          {60, 40, false}, {40, 0, true},   {0, 40, true},   {40, 54, false}};
  std::vector<WaveSegment> segments = graph.Segments(rc);
  ASSERT_EQ(segments.size(), std::size(expected));
  for (size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(segments[i].y1, expected[i].y1, 1e-9);
    EXPECT_NEAR(segments[i].y2, expected[i].y2, 1e-9);
    EXPECT_EQ(segments[i].loud, expected[i].loud);
    if (i > 0) {
      EXPECT_NEAR(segments[i].x1, segments[i - 1].x2, 1e-9) << "one unbroken line";
    }
  }
  EXPECT_DOUBLE_EQ(segments.front().x1, 100.0);
}

// The stop button comes in beside the graph two thirds into a recording and
// the graph's control narrows: what was drawn before is placed in the new
// rectangle with the rest, one line from left to right, none of it outside.
TEST(WaveDisplay, AGraphThatNarrowsMidRecordingStaysOneLineFromLeftToRight) {
  const RECT wide{100, 0, 600, 60}, narrow{100, 0, 480, 60};
  WaveDisplay graph;
  graph.Reset(10000);
  for (int i = 0; i < 166; ++i) ASSERT_TRUE(graph.AddLevel(wide, 20000));
  for (int i = 0; i < 83; ++i) ASSERT_TRUE(graph.AddLevel(narrow, 20000));
  const std::vector<WaveSegment> segments = graph.Segments(narrow);
  ASSERT_FALSE(segments.empty());
  double reached = narrow.left;
  for (size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(segments[i].x1, reached - 1e-9) << "the line goes back";
    EXPECT_GE(segments[i].x2, segments[i].x1 - 1e-9) << "the line goes back";
    EXPECT_LE(segments[i].x2, static_cast<double>(narrow.right)) << "past the graph's right edge";
    reached = segments[i].x2;
  }
  // The last of 250 columns is at the right edge, less one column.
  EXPECT_NEAR(reached, narrow.left + 248.0 * 380.0 / 250.0, 1e-9);
}

TEST(DeviceTestLevel, OneSampleOfAFifthOfFullScaleIsEnough) {
  struct Case {
    const char* name;
    std::vector<int> levels;
    int perH, bigNum;
  };
  const std::vector<int> quiet(250, 3276);
  std::vector<int> oneLoud = quiet;
  oneLoud[137] = 3277;
  std::vector<int> loud(250, 32768);
  for (const Case& c :
       {Case{"nothing", {}, 0, 0}, Case{"just below", quiet, 0, 0}, Case{"one at the edge", oneLoud, 1, 0},
        Case{"full scale", loud, 10, 250}, Case{"a few loud", {32768, 29500, 29490}, 1, 2}}) {
    SCOPED_TRACE(c.name);
    RecordingLevel level = CheckRecordingLevel(c.levels, 250);
    EXPECT_EQ(level.perH, c.perH);
    EXPECT_EQ(level.bigNum, c.bigNum);
  }
}

}  // namespace
