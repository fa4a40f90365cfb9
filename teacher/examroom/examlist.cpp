/*
 * Turns the web service's exam-list reply into ExamItem values and works out what an exam row
 * shows. parseExamList passes the objects of the data array to ReadExam, which keeps the members
 * as text; the later functions convert to integers only where they compare or format. No state is
 * held here: the local record, the training flag and the current time come in as arguments.
 */
#include "teacher/examroom/examlist.h"

#include <algorithm>

#include "platform/win/codepage.h"
#include "base/jsondoc.h"
#include "protocol/examstate.h"
#include "teacher/replies/replyparse.h"
#include "teacher/foundation/tool.h"

namespace {

std::string Text(const rapidjson::Value& object, const char* key, const std::string& def = "") {
  return JsonGetString(object, key, def);
}

// The exam must be a JSON object, since HasMember may not be called on another kind of value;
// parseExamList checks this. A missing or non-array member gives an empty list, so the exam itself
// is still read.
std::vector<ExamTarget> ReadTargets(const rapidjson::Value& exam) {
  std::vector<ExamTarget> targets;
  if (!exam.HasMember("_target") || !exam["_target"].IsArray()) return targets;
  for (const auto& t : exam["_target"].GetArray()) {
    targets.push_back({Text(t, "class_id"), Text(t, "class_name"), Text(t, "num")});
  }
  return targets;
}

std::vector<ExamTimeInfo> ReadTimeSlots(const rapidjson::Value& exam) {
  std::vector<ExamTimeInfo> slots;
  if (!exam.HasMember("_time_info") || !exam["_time_info"].IsArray()) return slots;
  for (const auto& s : exam["_time_info"].GetArray()) {
    ExamTimeInfo slot{Text(s, "start_time"), Text(s, "end_time"), {}};
    if (s.IsObject() && s.HasMember("paper_info") && s["paper_info"].IsArray()) {
      for (const auto& p : s["paper_info"].GetArray()) {
        slot.paper_info.push_back({Text(p, "paper_id"), Text(p, "paper_name"), Text(p, "content_id")});
      }
    }
    // A slot without a paper array is kept with no papers, because HasSeveralPapers counts the
    // slots.
    slots.push_back(std::move(slot));
  }
  return slots;
}

ExamItem ReadExam(const rapidjson::Value& e) {
  ExamItem item;
  item.mode_type = Text(e, "mode_type", "11");
  item._school_name = Text(e, "_school_name");
  item._class_num = Text(e, "_class_num");
  item.id = Text(e, "id");
  item.uid = Text(e, "uid");
  item.create_time = Text(e, "create_time");
  item.paper_id = Text(e, "paper_id");
  item.title = Text(e, "title");
  item.start_time = Text(e, "start_time");
  item.end_time = Text(e, "end_time");
  item.score = Text(e, "score");
  item._paper_name = Text(e, "_paper_name");
  item._finish_num = Text(e, "_finish_num");
  item._total_num = Text(e, "_total_num");
  item.duration = Text(e, "duration");
  item._target = ReadTargets(e);
  if (item.mode_type == "41") {
    item._time_info = ReadTimeSlots(e);
    // Only the first paper of the first slot can replace the name; when that name is empty, the
    // reply's own _paper_name stays.
    if (!item._time_info.empty() && !item._time_info[0].paper_info.empty() &&
        !item._time_info[0].paper_info[0].paper_name.empty()) {
      item._paper_name = item._time_info[0].paper_info[0].paper_name;
    }
  }
  return item;
}

}  // namespace

int JsonGetInt(const rapidjson::Value& object, const std::string& key, int defaultValue) {
  if (!object.IsObject()) return defaultValue;
  if (!object.HasMember(key.c_str())) return defaultValue;
  const rapidjson::Value& v = object[key.c_str()];
  // A string member goes through StringToInt even when it holds no number, so the default is not
  // used for it. A number outside the int range, such as 3000000000, fails IsInt and gives the
  // default.
  if (v.IsString()) return StringToInt(v.GetString());
  if (v.IsInt()) return v.GetInt();
  if (v.IsBool()) return v.GetBool() ? 1 : 0;
  return defaultValue;
}

std::vector<ExamItem> parseExamList(const std::string& text) {
  std::vector<ExamItem> items;
  if (text.empty()) return items;
  rapidjson::Document doc;
  if (!ParseJson(text, doc) || !doc.IsObject()) return items;
  if (!doc.HasMember("data") || !doc["data"].IsArray()) return items;
  for (const auto& e : doc["data"].GetArray()) {
    if (e.IsObject()) items.push_back(ReadExam(e));
  }
  return items;
}

void SortExamItems(std::vector<ExamItem>& items) {
  // Compared as numbers, 900 comes before 1000, which a text comparison would reverse. The stable
  // sort leaves exams with equal start and end times in reply order.
  std::stable_sort(items.begin(), items.end(), [](const ExamItem& a, const ExamItem& b) {
    const int64_t sa = StringToInt(a.start_time), sb = StringToInt(b.start_time);
    if (sa != sb) return sa < sb;
    return StringToInt(a.end_time) < StringToInt(b.end_time);
  });
}

bool IsExamListed(const ExamItem& item, const ExamData* record, bool trainingMode) {
  // Without a local record only the training rule below can hide the exam.
  if (record != nullptr) {
    const ExamState s = ExamStateOf(record->exam_status);
    if (s == ExamState::kSubmitted || s == ExamState::kCacheCleared) return false;
  }
  if (item.mode_type == "41" && trainingMode) return false;
  return true;
}

std::string ExamRowTitle(const ExamItem& item) { return item.mode_type == "41" ? "【统考】" + item.title : item.title; }

std::string ShownFinishNum(const ExamItem& item, const ExamData* record) {
  // A record of 12 against a reply of "10" shows 12; a record of 8 leaves the reply's text
  // unchanged.
  if (record != nullptr && record->finish_num > StringToInt(item._finish_num)) {
    return std::to_string(record->finish_num);
  }
  return item._finish_num;
}

std::string FinishTotalText(const std::string& total) { return "/" + total + "人完成"; }

// For "5" and "30" the text 5/30人完成 has 10 GBK bytes, so the width is 12 * 10 - 9 = 111.
int FinishLabelWidth(const std::string& finish, const std::string& total) {
  return 12 * static_cast<int>(GbkByteLength(finish + FinishTotalText(total))) - 9;
}

bool HasSeveralPapers(const ExamItem& item) {
  return item._time_info.size() >= 2 || (item._time_info.size() == 1 && item._time_info[0].paper_info.size() >= 2);
}

std::string ExamTimeText(const std::string& seconds, int64_t now) {
  int64_t t = StringToInt(seconds);
  return FormatTime(t == 0 ? now : t, "%Y-%m-%d %H:%M:%S");
}

// Both ends belong to the running phase: with start 100 and end 200, 100 and 200 are running and
// 201 is ended.
ExamPhase PhaseOf(int64_t start, int64_t end, int64_t now) {
  if (now < start) return ExamPhase::kNotStarted;
  if (now <= end) return ExamPhase::kRunning;
  return ExamPhase::kEnded;
}
