// The JSON calls of the web service ("dorozi/api/common?_version=1.4&_call=").
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "standins/web/account.h"
#include "standins/web/school.h"

namespace standin {

using Params = std::map<std::string, std::string>;

struct CallReply {
  int http_status = 200;
  std::string body;
};

// What newVersion offers.
struct UpdateOffer {
  std::string console_version = "Zuvuva_v3.2.5";
  std::string student_version = "Zuvuva_v3.2.5";
  bool offer_console = false;
  bool offer_student = false;
  bool force = false;
};

class WebCalls {
 public:
  WebCalls(SchoolDb* db, std::string files_dir, StorageAccount account)
      : db_(db), files_dir_(std::move(files_dir)), account_(std::move(account)) {}

  // The scheme, host and port that addresses in replies begin with.
  void SetBase(const std::string& base) { base_ = base; }
  void SetUpdateOffer(const UpdateOffer& offer);

  // Answers call with its decoded query parameters and the request body.
  CallReply Handle(const std::string& call, const Params& params, const std::string& body);

 private:
  std::string Places(const Params& p, int level, const char* parent_key);
  std::string TeacherLogin(const Params& p);
  std::string StudentLogin(const Params& p, const char* name_key, const char* name_column);
  std::string NewVersion(const Params& p);
  std::string ExamList(const Params& p);
  std::string ExamContent(const Params& p);
  std::string NoticeExam(const Params& p);
  std::string SubmitExam(const Params& p);
  std::string StudentList(const Params& p);
  std::string LogOut(const Params& p);
  std::string TeacherAck(const Params& p, const char* event);
  std::string WarningEmail(const Params& p);
  std::string ReferenceAnswers(const Params& p);
  std::string ModelConfig(const Params& p);
  std::string StudentAnswer(const Params& p, const std::string& body);

  bool TeacherToken(const Params& p) const;
  bool ExamExists(const std::string& exam_id) const;

  SchoolDb* db_;
  std::string files_dir_;
  StorageAccount account_;
  std::string base_;
  std::mutex offer_mutex_;
  UpdateOffer offer_;
};

}  // namespace standin
