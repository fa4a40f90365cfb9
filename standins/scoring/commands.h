// The commands a test gives the scoring stand-in over its control socket,
// one per line, each answered with one line ("ok", "ok {json}" or
// "fail <reason>"). README.md gives the syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/window.h"
#include "standins/harness/script.h"
#include "standins/scoring/console_link.h"
#include "standins/scoring/event_record.h"
#include "standins/scoring/link_messages.h"

namespace scoring {

class Commands {
 public:
  Commands(ConsoleLink* link, EventRecord* record, HWND own_window, HWND console_window, int port,
           std::function<void()> quit);
  std::string Run(const std::string& line);

 private:
  using Words = std::vector<harness::Word>;
  std::string Dispatch(const Words& w);
  std::string Status(const Words& w);
  std::string CopyData(const Words& w);
  // Sends the record to the console window by WM_COPYDATA; the answer's JSON.
  std::string SendCopyData(const StatusRecord& r, ULONG_PTR data_word, std::size_t size, bool* delivered);
  StatusRecord ReadStatus(const Words& w, std::size_t from, ULONG_PTR* data_word, std::size_t* size);

  ConsoleLink* const link_;
  EventRecord* const record_;
  const HWND own_window_;
  const HWND console_window_;
  const int port_;
  const std::function<void()> quit_;
};

}  // namespace scoring
