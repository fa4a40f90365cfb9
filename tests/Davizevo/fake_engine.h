// An engine of the test's own in place of the speech library. What it
// answers is chosen by the reference text of the answer:
//   "final"          one final result
//   "final:<eof>"    one final result whose "eof" is written as given (true, 1.0, ...)
//   "partial"        a partial result (eof 0), then the final one
//   "type0"          a callback of type 0, then the final result
//   "binary"         a binary piece and the empty one that ends it (type 2),
//                    then the final result
//   "notjson"        a text that is not JSON, then the final result
//   "finalkey:<name>" one final result whose "eof" member is named as given
//   "deep"           a final result nested 300 deep (the library's reader
//                    takes up to 1000), then nothing
//   "deepkey:<name>" the same with its "eof" member named as given
//   "deeplast"       the same with "eof" after the deep member
//   "deeperror"      an error (errId and "eof":0) nested 300 deep, then nothing
//   "trailing"       a final result with text after it, then nothing
//   "deeppartial:<eof>"  a partial result nested 300 deep whose "eof" is
//                    written as given, then the final result, with overall 55
//   "deeppartiallast"    the same with "eof":0 after the deep member
//   "late"           a text that is not JSON; then, once the engine's next
//                    run has started, the final result with overall 55
//   "afterlate"      the final result, once every "late" run of the engine
//                    has said its last word
//   "err:<id>"       an error with that errId (an integer)
//   "errtext:<id>"   the same with the errId as a text
//   "startfail"      voxem_start fails
//   "silent"         nothing at all
// Answers come on a thread of the engine, after the stop, as the library's do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Davizevo/voxemevaluate.h"

namespace fake_engine {

struct Engine {
  std::mutex lock;
  std::string request;
  std::string id;
  EngineApi::Callback callback = nullptr;
  const void* user = nullptr;
  std::vector<std::thread> threads;
  long fed = 0;
  // Orders the callbacks of one run after the steps of another: each step
  // waits for the one before it, not for a time.
  std::condition_variable changed;
  int runs = 0;      // starts so far
  int lateOwed = 0;  // "late" runs whose last word is still to come
  bool ending = false;
};

inline std::atomic<int> g_created{0};
inline std::atomic<int> g_starts{0};
inline std::mutex g_configLock;
inline std::vector<std::string> g_configs;

inline std::string RefText(const std::string& request) {
  size_t at = request.find("\"refText\":\"");
  if (at == std::string::npos) return "";
  at += 11;
  return request.substr(at, request.find('"', at) - at);
}

inline voxem* Create(const char* cfg) {
  {
    std::lock_guard<std::mutex> guard(g_configLock);
    g_configs.push_back(cfg);
  }
  ++g_created;
  return reinterpret_cast<voxem*>(new Engine());
}

inline int Destroy(voxem* handle) {
  auto* e = reinterpret_cast<Engine*>(handle);
  {
    std::lock_guard<std::mutex> guard(e->lock);
    e->ending = true;
  }
  e->changed.notify_all();
  for (auto& t : e->threads) t.join();
  delete e;
  return 0;
}

inline int Start(voxem* handle, const char* param, char* id, EngineApi::Callback cb, const void* user) {
  auto* e = reinterpret_cast<Engine*>(handle);
  const int n = ++g_starts;
  if (RefText(param) == "startfail") return -1;
  // Each run has an id of its own, as the library's do.
  std::snprintf(id, 64, "fake%d", n);
  std::lock_guard<std::mutex> guard(e->lock);
  e->id = id;
  e->request = param;
  e->callback = cb;
  e->user = user;
  e->fed = 0;
  ++e->runs;
  e->changed.notify_all();
  return 0;
}

inline int Feed(voxem* handle, const void*, int size) {
  reinterpret_cast<Engine*>(handle)->fed += size;
  return 0;
}

inline void Say(EngineApi::Callback cb, const void* user, const std::string& id, int type, const std::string& text) {
  cb(user, id.c_str(), type, text.data(), static_cast<int>(text.size()));
}

inline int Stop(voxem* handle) {
  auto* e = reinterpret_cast<Engine*>(handle);
  std::lock_guard<std::mutex> guard(e->lock);
  if (e->callback == nullptr) return 0;
  const std::string ref = RefText(e->request);
  auto cb = e->callback;
  const void* user = e->user;
  e->callback = nullptr;
  const int run = e->runs;
  if (ref == "late") ++e->lateOwed;
  e->threads.emplace_back([e, run, cb, user, ref, id = e->id] {
    auto Say = [&](EngineApi::Callback c, const void* u, int type, const std::string& text) {
      fake_engine::Say(c, u, id, type, text);
    };
    const std::string final = "{\"eof\":1,\"result\":{\"overall\":80}}";
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    if (ref == "final") {
      Say(cb, user, 1, final);
    } else if (ref.rfind("final:", 0) == 0) {
      Say(cb, user, 1, "{\"eof\":" + ref.substr(6) + ",\"result\":{\"overall\":80}}");
    } else if (ref == "partial") {
      Say(cb, user, 1, "{\"eof\":0,\"result\":{\"overall\":10}}");
      Say(cb, user, 1, "{\"eof\":1,\"result\":{\"overall\":90}}");
    } else if (ref == "type0") {
      Say(cb, user, 0, "");
      Say(cb, user, 1, final);
    } else if (ref == "binary") {
      Say(cb, user, 2, std::string("\x01\x02\x00", 3));
      Say(cb, user, 2, "");
      Say(cb, user, 1, final);
    } else if (ref == "notjson") {
      Say(cb, user, 1, "<html>");
      Say(cb, user, 1, final);
    } else if (ref.rfind("finalkey:", 0) == 0) {
      Say(cb, user, 1, "{\"" + ref.substr(9) + "\":1,\"result\":{\"overall\":80}}");
    } else if (ref == "deep") {
      Say(cb, user, 1, "{\"eof\":1,\"result\":" + deep + "}");
    } else if (ref.rfind("deepkey:", 0) == 0) {
      Say(cb, user, 1, "{\"" + ref.substr(8) + "\":1,\"result\":" + deep + "}");
    } else if (ref == "deeplast") {
      Say(cb, user, 1, "{\"result\":" + deep + ",\"eof\":1}");
    } else if (ref == "deeperror") {
      Say(cb, user, 1, "{\"errId\":20002,\"eof\":0,\"result\":" + deep + "}");
    } else if (ref == "trailing") {
      Say(cb, user, 1, final + " and more");
    } else if (ref.rfind("deeppartial:", 0) == 0) {
      Say(cb, user, 1, "{\"eof\":" + ref.substr(12) + ",\"result\":" + deep + "}");
      Say(cb, user, 1, "{\"eof\":1,\"result\":{\"overall\":55}}");
    } else if (ref == "deeppartiallast") {
      Say(cb, user, 1, "{\"result\":" + deep + ",\"eof\":0}");
      Say(cb, user, 1, "{\"eof\":1,\"result\":{\"overall\":55}}");
    } else if (ref == "late") {
      Say(cb, user, 1, "<html>");
      bool ending = false;
      {
        std::unique_lock<std::mutex> wait(e->lock);
        e->changed.wait(wait, [&] { return e->runs > run || e->ending; });
        ending = e->ending;
      }
      // The engine being deleted has no one left to tell.
      if (!ending) Say(cb, user, 1, "{\"eof\":1,\"result\":{\"overall\":55}}");
      {
        std::lock_guard<std::mutex> guard(e->lock);
        --e->lateOwed;
      }
      e->changed.notify_all();
    } else if (ref == "afterlate") {
      bool ending = false;
      {
        std::unique_lock<std::mutex> wait(e->lock);
        e->changed.wait(wait, [&] { return e->lateOwed == 0 || e->ending; });
        ending = e->ending;
      }
      if (!ending) Say(cb, user, 1, final);
    } else if (ref.rfind("err:", 0) == 0) {
      Say(cb, user, 1, "{\"errId\":" + ref.substr(4) + ",\"error\":\"x\"}");
    } else if (ref.rfind("errtext:", 0) == 0) {
      Say(cb, user, 1, "{\"errId\":\"" + ref.substr(8) + "\",\"error\":\"x\"}");
    }
  });
  return 0;
}

inline EngineApi Api() {
  EngineApi api;
  api.create = Create;
  api.destroy = Destroy;
  api.start = Start;
  api.feed = Feed;
  api.stop = Stop;
  return api;
}

}  // namespace fake_engine
