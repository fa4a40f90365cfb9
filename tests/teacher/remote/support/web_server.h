// A small web service for tests: records every request (raw target, query
// parameters, headers, body) and answers with a reply chosen per request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

class WebServer {
 public:
  struct Seen {
    std::string method, path, target, body;
    httplib::Params params;
    httplib::Headers headers;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // With cert and key the server speaks HTTPS.
  explicit WebServer(const std::string& cert = "", const std::string& key = "") {
    if (!cert.empty()) {
      server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->new_task_queue = [this] {
      auto* workers = new httplib::ThreadPool(64);
      {
        std::lock_guard<std::mutex> guard(lock_);
        accepting_ = true;
      }
      changed_.notify_all();
      return workers;
    };
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The server accepts only once its workers are made. Under the thread
    // sanitizer each worker's start is waited for, and on a busy machine the
    // pool took longer than the client's bound on the test's first call.
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return accepting_; });
  }
  ~WebServer() {
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Replaces the default answer ({"status":0,"data":{"call":<_call>}}).
  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = std::move(handler);
  }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }
  // Waits until n requests were seen (or the tests' patience ran out).
  bool WaitForRequests(size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, testsupport::kPatience, [&] { return seen_.size() >= n; });
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      seen_.push_back({req.method, req.path, req.target, req.body, req.params, req.headers});
      handler = handler_;
    }
    changed_.notify_all();
    if (handler) {
      handler(req, res);
    } else {
      res.set_content("{\"status\":0,\"data\":{\"call\":\"" + req.get_param_value("_call") + "\"}}",
                      "application/json");
    }
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  bool accepting_ = false;
  Handler handler_;
  std::vector<Seen> seen_;
};
