// The web stand-in: one or two listeners that serve every role (web calls,
// files, pages, analytics, object storage, control), inject faults and
// record every request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standins/common/faults.h"
#include "standins/common/record.h"
#include "standins/web/analytics.h"
#include "standins/web/heldreplies.h"
#include "standins/web/httpin.h"
#include "standins/web/objectstore.h"
#include "standins/web/options.h"
#include "standins/web/reportsink.h"
#include "standins/web/school.h"
#include "standins/web/webcalls.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace standin {

class WebService {
 public:
  WebService();
  ~WebService();

  // Creates the data folder's content and binds the listeners; false with
  // error set on failure. urls() then names the listeners.
  bool Start(const WebOptions& options, std::string* error);
  const std::vector<std::string>& urls() const { return urls_; }
  void Stop();

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);
  std::string RoleOf(const HttpIn& in) const;
  HttpOut Answer(const std::string& role, const HttpIn& in, const httplib::Request& req, bool* chunked,
                 std::vector<std::pair<std::string, std::string>>* extra);
  HttpOut File(const HttpIn& in) const;
  HttpOut Page(const HttpIn& in, const httplib::Request& req);
  std::string ReviewPage(const httplib::Request& req);
  HttpOut Control(const HttpIn& in);
  HttpOut Faulted(const FaultRule& rule, const std::string& role) const;
  // A listener's workers are made as its thread starts listening, and it
  // accepts only after them.
  void NoteWorkersMade();
  void WaitForWorkers();

  WebOptions options_;
  std::string base_;
  std::string files_dir_;
  SchoolDb db_;
  std::unique_ptr<WebCalls> calls_;
  std::unique_ptr<ObjectStore> store_;
  std::unique_ptr<AnalyticsSink> analytics_;
  ReportSink reports_;
  FaultRules faults_;
  HeldReplies held_;
  RequestRecord record_;
  // The exam the next review list clicks by itself (a test's teacher); once.
  std::mutex pick_mutex_;
  std::string review_pick_;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
  std::vector<std::string> urls_;
  std::mutex workers_lock_;
  std::condition_variable workers_made_;
  size_t listeners_with_workers_ = 0;
  // Set by Stop, so that injected delays end early and shutdown is quick.
  std::atomic<bool> stopping_{false};
};

}  // namespace standin
