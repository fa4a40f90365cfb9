// Rules of the exam-room window that need no window: label widths measured
// in GBK bytes, the shortened paper text, the network-quality words, the
// clocks, the enable lists of the title-bar menus, the status labels and the
// paper column of a unified exam.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "teacher/network/examroomstate.h"

// ---- widths (GBK bytes of UTF-8 texts; one helper counts them) -------------

int GbkBytes(const std::string& utf8);
// The teacher's name in the title bar: 14 pixels a two-byte character.
int TeacherLabelWidth(const std::string& name);
// The place box: 12 pixels a two-byte character, 210 when that is below 209.
int PlaceBoxWidth(const std::string& city);
// A header label of the detail page: (bytes / 2 + extra) * 14.
int HeaderLabelWidth(const std::string& value, int extra);
// The exam-name label: (bytes / 2 + 4) * 14, at most 196.
int ExamNameLabelWidth(const std::string& name);
// The first whole character at or beyond byte 22 of the GBK form, then
// "..."; never cuts a character in two.
std::string ellipsisText(const std::string& text);
// Whether the paper column shortens the text (window 1024 wide, text beyond
// 22 bytes).
bool NeedsEllipsis(const std::string& text, int clientWidth);

// ---- network quality ---------------------------------------------------------

struct NetworkQuality {
  std::string text;   // markup of networkLab
  std::string image;  // background of networkLy
};
// By round-trip time; below 0 ("no network") and 1000 or more show 断开.
NetworkQuality NetworkQualityOf(int rttMs);

// ---- clocks -------------------------------------------------------------------

constexpr uint32_t kClockGrey = 0xFF666666;
constexpr uint32_t kClockRed = 0xFFFF4D4D;

struct ClockFace {
  std::string hour, minute, second;
  uint32_t color = kClockGrey;  // of minute and second
  int hourWidth = 20;           // clockHour
  int clockWidth = 185;         // timeClock of the detail page
  int wrapWidth = 330;          // networkWrap
};
ClockFace ClockFaceOf(int64_t seconds);

// The countdown of the entered exam at now.
struct Countdown {
  bool finished = false;  // the end has passed: examFinish instead of the clock
  std::string name;       // clockName
  int64_t value = 0;      // seconds shown
  int tipKind = 0;        // 1 before the start, 2 before the end, 0 no tip this tick
};
Countdown CountdownAt(int64_t start, int64_t end, int64_t now);
// The tip of a tick that skipped the exact 600 seconds: last was above 600
// and now is below, in the same phase; 0 otherwise.
int PassedTip(const Countdown& last, const Countdown& now);

// "考试预计用时：" + minutes + "分".
std::string DurationText(int64_t seconds);
// The training clock: "%d小时 %d分钟 %02d秒".
std::string TrainingClockText(int64_t seconds);

// ---- commands ------------------------------------------------------------------

// Start allowed (S): login allowed and the exam (training) not collected.
bool StartAllowed(int examStatus, bool trainingMode);
std::vector<bool> SysConfMenuEnables(bool examWindowMode);
std::vector<bool> ExamCtrlMenuEnables(int examStatus, bool trainingMode, bool loginEnabled, bool endEnabled,
                                      bool endAllEnabled);

// The commands of the detail page in a state of the session: each control
// is enabled / disabled (or shown / hidden) or left as it is.
enum class Cmd { kKeep, kOn, kOff };
struct ExamCommands {
  Cmd login = Cmd::kKeep, start = Cmd::kKeep, practice = Cmd::kKeep, end = Cmd::kKeep, endAll = Cmd::kKeep;
  Cmd seatNo = Cmd::kKeep, runAll = Cmd::kKeep, pwdSearch = Cmd::kKeep, import = Cmd::kKeep, paper = Cmd::kKeep,
      output = Cmd::kKeep, exitAll = Cmd::kKeep;
};
ExamCommands ExamCommandsOf(int examStatus, bool trainingMode, int examNum, bool unifiedExam);

// ---- labels -----------------------------------------------------------------

std::string StudentTotalText(int total);
std::string StudentConnectedText(int connected);
// The object-storage uploads of the packages the console has; missing: the
// session's packages it was sent or told of and does not have.
std::string UploadStatusText(int success, int total, int failed, int missing = 0);
std::string UploadStatusModel(int success, int total, int failed, int missing = 0);

// The paper column of a unified exam for a seat's paper number: the one
// paper's name, else A卷 to D卷; chosenName gets the paper's name. With no
// papers at all the exam's own paper text stands (nothing to divide by).
std::string SeatPaperText(const std::vector<ExamPaperInfo>& papers, int paperNo, const std::string& examPaper,
                          std::string* chosenName);
