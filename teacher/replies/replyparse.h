// Readers of the web service's replies and the conversion of their texts,
// shared by the review window, the login window, the socket server and the
// exam-room window. Plain functions without state: trouble shows only in the
// result (an empty text, the network error text or an empty list), never as
// an exception.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

// One student of a review list.
struct ConsultStudent {
  std::string uid;
  std::string real_name;
  std::string uname;
  std::string class_id;  // "0" when the reply's member is not a text
  std::string class_name;
};

// The exam header of a review list.
struct ConsultExamInfo {
  std::string title;
  std::string paper_title;
};

// The failure text when a reply brings none of its own (error code 2001).
constexpr const char* kReplyNetworkErrorText = "当前网络连接失败，请检查网络";

// A UTF-8 text in the console's code page. The console's texts are UTF-8, so
// this keeps the text up to its first NUL byte and replaces bytes that are
// not UTF-8 with U+FFFD.
std::string Utf8ToAnsi(std::string utf8);
// "" when the reply reports success (integer status 0 and a data member that
// is not null); otherwise the text to show: the reply's data.error_mess when
// it is a non-empty text, else kReplyNetworkErrorText.
std::string ParseResponseJson(std::string reply);
// A text member through Utf8ToAnsi, a member holding a 32-bit integer as
// decimal text, defaultText for a missing member or any other kind (also
// when object is not an object).
std::string JsonGetString(const rapidjson::Value& object, std::string key, std::string defaultText);
// data.exam_info.title and paper_title; both empty when the reply has no
// such object.
ConsultExamInfo ParseExamInfoJson(std::string reply);
// data.student_list in reply order; empty when the reply is empty, not an
// object, or has no such array. Elements that are not objects are left out;
// a member that is missing or not a text gives "".
std::vector<ConsultStudent> ParseStudentListJson(std::string reply);
