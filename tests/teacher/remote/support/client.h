// Test harness of the web client: site settings through the environment, the
// client with its worker thread, a window on the test's thread that keeps
// every message it gets, and a sink for callbacks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/curlmulti.h"
#include "platform/win/win.h"
#include "tests/support/wait.h"

// Sets SITE_<KEY> variables for the lifetime of the object.
class SiteEnv {
 public:
  explicit SiteEnv(const std::map<std::string, std::string>& settings) {
    for (const auto& [key, value] : settings) {
      std::string name = "SITE_" + key;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      setenv(name.c_str(), value.c_str(), 1);
      names_.push_back(name);
    }
  }
  ~SiteEnv() {
    for (const auto& name : names_) unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> names_;
};

// The client running on its own worker thread for the object's lifetime.
class ClientRun {
 public:
  explicit ClientRun(const std::map<std::string, std::string>& settings)
      : env_(settings), client_(std::make_unique<CCurlMulti>()) {}
  ~ClientRun() { Stop(); }
  void Stop() { client_.reset(); }

 private:
  SiteEnv env_;
  std::unique_ptr<CCurlMulti> client_;
};

// A message-only window of the calling thread; keeps what is posted to it.
class TestWindow {
 public:
  struct Got {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::unique_ptr<CurlRequest> record;
  };

  TestWindow() {
    hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg >= WM_USER) {
        got_.push_back(Got{msg, wParam, lParam, TakePayload<CurlRequest>(lParam)});
      }
      return 0;
    });
  }
  ~TestWindow() { DestroyWindow(hwnd_); }

  HWND hwnd() const { return hwnd_; }
  // Dispatches this thread's messages until n arrived or the time is up.
  bool WaitFor(size_t n, std::chrono::milliseconds limit = testsupport::kPatience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got_.size() < n && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        DispatchMessage(&msg);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return got_.size() >= n;
  }
  std::vector<Got>& got() { return got_; }

 private:
  HWND hwnd_ = 0;
  std::vector<Got> got_;
};

// Collects records handed to callbacks (on the worker thread).
class CallbackSink {
 public:
  CurlCallback Callback() {
    return [this](std::unique_ptr<CurlRequest> record) {
      std::lock_guard<std::mutex> guard(lock_);
      records_.push_back(std::move(record));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = testsupport::kPatience) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return records_.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
  }
  std::vector<std::unique_ptr<CurlRequest>>& records() { return records_; }
  std::vector<std::thread::id>& threads() { return threads_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<CurlRequest>> records_;
  std::vector<std::thread::id> threads_;
};
