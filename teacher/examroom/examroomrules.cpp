/*
 * Computes the texts, widths and enable states of the exam-room window from plain values, without
 * touching a control. The clock functions work on seconds passed in by the caller, and the tip for
 * ten minutes left is shared between CountdownAt and PassedTip. The command functions derive their
 * answers from the exam status through ExamStateOf. Nothing is remembered between calls, so a
 * caller that compares two ticks must keep the last Countdown itself.
 */
#include "teacher/examroom/examroomrules.h"

#include <cstdio>

#include "platform/win/codepage.h"
#include "protocol/examstate.h"
#include "teacher/foundation/tool.h"

int GbkBytes(const std::string& utf8) { return static_cast<int>(GbkByteLength(utf8)); }

// The halving is done first and drops an odd byte: 7 bytes give 3 * 14 = 42.
int TeacherLabelWidth(const std::string& name) { return GbkBytes(name) / 2 * 14; }

int PlaceBoxWidth(const std::string& city) {
  const int w = GbkBytes(city) / 2 * 12;
  // The width is a multiple of 12 here, so 204 becomes 210 and 216 stays.
  return w < 209 ? 210 : w;
}

int HeaderLabelWidth(const std::string& value, int extra) { return (GbkBytes(value) / 2 + extra) * 14; }

int ExamNameLabelWidth(const std::string& name) {
  const int w = (GbkBytes(name) / 2 + 4) * 14;
  // The limit is reached at 20 bytes: (10 + 4) * 14 = 196.
  return w > 196 ? 196 : w;
}

std::string ellipsisText(const std::string& text) {
  // CutToGbkBytes never splits a character; one more character is taken when
  // the cut falls short of byte 22 because a two-byte one straddles it.
  std::string head = CutToGbkBytes(text, 22);
  // With 21 one-byte characters before a two-byte one, the first cut gives 21 bytes and the second
  // 23. The size test skips this for a text already taken whole.
  if (GbkBytes(head) < 22 && head.size() < text.size()) head = CutToGbkBytes(text, 23);
  return head + "...";
}

bool NeedsEllipsis(const std::string& text, int clientWidth) { return clientWidth == 1024 && GbkBytes(text) > 22; }

NetworkQuality NetworkQualityOf(int rttMs) {
  // This test must come first, or a negative time would pass as 良好 below. Times from 501 to 999
  // fall through to the last line.
  if (rttMs < 0 || rttMs >= 1000) return {"<c #ff0200>断开</c>", "../img/network_4.png"};
  if (rttMs <= 100) return {"<c #37B76E>良好</c>", "../img/network_0.png"};
  if (rttMs <= 200) return {"<c #37B76E>一般</c>", "../img/network_1.png"};
  if (rttMs <= 500) return {"<c #FCAC34>较差</c>", "../img/network_2.png"};
  return {"<c #ff0200>极差</c>", "../img/network_3.png"};
}

ClockFace ClockFaceOf(int64_t seconds) {
  ClockFace face;
  face.hour = GetHourStr(seconds);
  face.minute = GetMinuteStr(seconds);
  face.second = GetSecondStr(seconds);
  face.color = seconds >= 600 ? kClockGrey : kClockRed;
  const int digits = GetHourDigits(seconds);
  // Three hour digits add 5 pixels to each of the three widths, so the hour grows from 20 to 25
  // and its containers grow with it.
  const int grow = digits > 2 ? 5 * (digits - 2) : 0;
  face.hourWidth += grow;
  face.clockWidth += grow;
  face.wrapWidth += grow;
  return face;
}

Countdown CountdownAt(int64_t start, int64_t end, int64_t now) {
  Countdown c;
  const int64_t toStart = start - now;
  if (toStart > 0) {
    c.name = "距离开始：";
    c.value = toStart;
    // The tip belongs to the one tick at exactly 600 seconds; PassedTip covers a tick that jumps
    // over it.
    c.tipKind = toStart == 600 ? 1 : 0;
    return c;
  }
  c.name = "距离结束：";
  const int64_t toEnd = end - now;
  // At now == end the countdown is already finished, while PhaseOf still counts that second as
  // running.
  if (toEnd <= 0) {
    c.finished = true;
    return c;
  }
  c.value = toEnd;
  c.tipKind = toEnd == 600 ? 2 : 0;
  return c;
}

int PassedTip(const Countdown& last, const Countdown& now) {
  if (last.finished || now.finished || last.name != now.name) return 0;
  // Both comparisons are strict so that no tip comes twice: 601 to 599 gives one here, while 600
  // to 599 gives none because CountdownAt reported it at 600.
  if (last.value > 600 && now.value < 600) return now.name == "距离开始：" ? 1 : 2;
  return 0;
}

std::string DurationText(int64_t seconds) { return "考试预计用时：" + std::to_string(seconds / 60) + "分"; }

std::string TrainingClockText(int64_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d小时 %d分钟 %02d秒", static_cast<int>(n / 3600), static_cast<int>(n % 3600 / 60),
                static_cast<int>(n % 60));
  return buf;
}

bool StartAllowed(int examStatus, bool trainingMode) {
  const ExamState s = ExamStateOf(examStatus);
  // Logins must have opened in both modes; the mode only selects which test closes the start
  // again.
  return LoginsOpened(s) && !(trainingMode ? AnsweringClosed(s) : SessionOver(s));
}

std::vector<bool> SysConfMenuEnables(bool examWindowMode) { return {!examWindowMode, examWindowMode, true, true}; }

std::vector<bool> ExamCtrlMenuEnables(int examStatus, bool trainingMode, bool loginEnabled, bool endEnabled,
                                      bool endAllEnabled) {
  const bool s = StartAllowed(examStatus, trainingMode);
  const bool loginAllowed = LoginsOpened(ExamStateOf(examStatus));
  return {loginAllowed, loginEnabled, s, s, endEnabled, endAllEnabled, true, true, true, true};
}

ExamCommands ExamCommandsOf(int examStatus, bool trainingMode, int examNum, bool unifiedExam) {
  constexpr Cmd E = Cmd::kOn, D = Cmd::kOff, K = Cmd::kKeep;
  // Each command begins as kKeep, so a state that skips set or tools leaves those controls as they
  // are.
  ExamCommands c;
  auto set = [&c](Cmd login, Cmd start, Cmd practice, Cmd end, Cmd endAll) {
    c.login = login, c.start = start, c.practice = practice, c.end = end, c.endAll = endAll;
  };
  auto tools = [&c](Cmd seat, Cmd run, Cmd pwd, Cmd imp, Cmd paper, Cmd out, Cmd exit) {
    c.seatNo = seat, c.runAll = run, c.pwdSearch = pwd, c.import = imp, c.paper = paper, c.output = out,
    c.exitAll = exit;
  };
  switch (ExamStateOf(examStatus)) {
    case ExamState::kNone:
      set(E, D, D, D, D), tools(E, E, D, D, D, D, D);
      break;
    case ExamState::kReady:
      set(E, D, D, D, examNum > 1 ? E : D), tools(E, E, D, D, D, D, D);
      break;
    case ExamState::kLoginAllowed:
      set(D, E, E, D, D), tools(D, D, E, D, unifiedExam ? E : K, D, D);
      break;
    case ExamState::kStarted:
      if (trainingMode)
        set(D, D, E, D, D), tools(D, D, E, D, D, D, D);
      else
        set(D, D, K, E, D), tools(D, D, D, E, D, E, D);
      break;
    // Only practice goes off and end goes on; the tools keep what the previous state gave them.
    case ExamState::kTrainingCollected:
      set(K, K, D, E, K);
      break;
    case ExamState::kEnded:
      set(E, D, D, D, E), tools(E, D, D, D, D, E, E);
      break;
    case ExamState::kSubmitted:
      set(D, D, D, D, D);
      break;
    default:  // a cancel is only ever requested; the review's states are its own
      break;
  }
  return c;
}

std::string StudentTotalText(int total) { return "合计人数：<c #FCAC34><b>" + std::to_string(total) + "</b></c>   |"; }

std::string StudentConnectedText(int connected) {
  return "已连接数：<c #FCAC34><b>" + std::to_string(connected) + "</b></c>   |";
}

namespace {

// Gives an empty text when nothing is missing, so callers can append it unconditionally. The
// figure arrives with its markup, which differs between the shown text and the model.
std::string MissingPackagesText(int missing, const std::string& figure) {
  return missing > 0 ? "，" + figure + "个答案包未收到" : "";
}

}  // namespace

std::string UploadStatusText(int success, int total, int failed, int missing) {
  const std::string notHere = MissingPackagesText(missing, "<c #ff0200><b>" + std::to_string(missing) + "</b></c>");
  if (total == 0) return missing > 0 ? "暂无上传任务" + notHere : "暂无上传任务";
  const int p = success * 100 / total;
  std::string text = "上传状态：<c #FCAC34><b>" + std::to_string(p) + "%</b></c>";
  if (failed > 0) {
    // Once all uploads have settled, the failed share is the remainder, so that both add up to
    // 100: 2 successes and 1 failure of 3 show 66% and 34%, where a plain division would give 33%.
    const int q = success + failed == total ? 100 - p : failed * 100 / total;
    text += "，<c #ff0200><b>" + std::to_string(q) + "%</b></c>已失败";
  }
  if (success + failed != total) text += "，正在上传中...";
  return text + notHere;
}

// The widest text of the state, its figures bold as they are drawn: the
// label measures it with its markup in its own font.
std::string UploadStatusModel(int success, int total, int failed, int missing) {
  const std::string notHere = MissingPackagesText(missing, "<b>" + std::to_string(missing) + "</b>");
  if (total == 0) return "暂无上传任务" + notHere;
  // 100% stands in for the real figures, so the measured width does not change as the percentage
  // rises.
  std::string model = "上传状态：<b>100%</b>";
  if (failed > 0) model += "，<b>100%</b>已失败";
  if (success + failed != total) model += "，正在上传中...";
  return model + notHere;
}

std::string SeatPaperText(const std::vector<ExamPaperInfo>& papers, int paperNo, const std::string& examPaper,
                          std::string* chosenName) {
  // With no paper or just one, chosenName is left untouched.
  if (papers.empty()) return examPaper;
  if (papers.size() == 1) return papers[0].paperName;
  static const char* const kLetters[] = {"A卷", "B卷", "C卷", "D卷"};
  const int count = static_cast<int>(papers.size());
  // The remainder of a negative number is negative in C++, so count is added before the second
  // one: with 3 papers, -1 gives index 2 and 4 gives index 1.
  const int i = ((paperNo % count) + count) % count;
  if (chosenName) *chosenName = papers[static_cast<size_t>(i)].paperName;
  // From the fifth paper on there is no letter and the text is empty, though chosenName is still
  // set.
  return i < 4 ? kLetters[i] : "";
}
