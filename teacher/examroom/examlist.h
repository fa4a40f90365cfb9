// The exams the web service offers the signed-in teacher: the reply's
// reader, the order of the rows, which exams are listed and the texts and
// widths of an exam row. Pure rules; the exam-room window applies them.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "teacher/foundation/dbrecords.h"

struct ExamTarget {
  std::string class_id;
  std::string class_name;
  std::string num;
};

struct ExamSlotPaper {
  std::string paper_id;
  std::string paper_name;
  std::string content_id;
};

struct ExamTimeInfo {
  std::string start_time;
  std::string end_time;
  std::vector<ExamSlotPaper> paper_info;
};

// One exam of the reply, its members as texts (numbers in decimal).
struct ExamItem {
  std::string mode_type = "11";
  std::string _school_name;
  std::string _class_num;
  std::vector<ExamTimeInfo> _time_info;  // read only for mode "41"
  std::string id;
  std::string uid;
  std::string create_time;
  std::string paper_id;
  std::string title;
  std::string start_time;
  std::string end_time;
  std::string score;
  std::string _paper_name;
  std::string _finish_num;
  std::string _total_num;
  std::string duration;
  std::vector<ExamTarget> _target;
};

// A string member as text, an integer member as decimal text, a boolean as 0
// or 1 for JsonGetInt; the default otherwise.
int JsonGetInt(const rapidjson::Value& object, const std::string& key, int defaultValue);

// The exams of data in reply order; empty for a reply without a data array.
std::vector<ExamItem> parseExamList(const std::string& text);

// Ascending by start time, equal starts by end time (both as integers).
void SortExamItems(std::vector<ExamItem>& items);

// Whether an exam gets a row: not when its local record says submitted (7)
// or cleared (9), not a unified exam ("41") in training mode.
bool IsExamListed(const ExamItem& item, const ExamData* record, bool trainingMode);

// The row's title: "【统考】" before a unified exam's title.
std::string ExamRowTitle(const ExamItem& item);

// The finished count shown: the reply's, raised to the local record's.
std::string ShownFinishNum(const ExamItem& item, const ExamData* record);

// "/" + total + "人完成" and the width of the label that holds the whole
// "finish/total人完成": 12 pixels a GBK byte, less 9.
std::string FinishTotalText(const std::string& total);
int FinishLabelWidth(const std::string& finish, const std::string& total);

// The list of all papers is offered for more than one slot, or one slot with
// more than one paper.
bool HasSeveralPapers(const ExamItem& item);

// A start or end time for the row: "%Y-%m-%d %H:%M:%S" of the seconds, the
// current time for 0 or a text that is no number.
std::string ExamTimeText(const std::string& seconds, int64_t now);

// Whether the exam's start has come: start <= now.
enum class ExamPhase { kNotStarted, kRunning, kEnded };
ExamPhase PhaseOf(int64_t start, int64_t end, int64_t now);
