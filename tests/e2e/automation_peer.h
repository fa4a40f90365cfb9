// A running program seen through its automation socket: its windows by
// skin or class, the texts and rows of their controls, clicks and typing.
// The console and the student client answer the same requests.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <string>
#include <vector>

namespace classroom {

class AutomationPeer {
 public:
  explicit AutomationPeer(std::string socketPath) : socket_(std::move(socketPath)) {}

  const std::string& socket() const { return socket_; }
  // True once the program answers its socket.
  bool Answers();
  // "#<handle>" of the newest window built from that skin ("" when none).
  std::string WindowOfSkin(const std::string& skin, bool visibleOnly = true);
  // Whether that one window ("#<handle>") is closed (or hidden, unless
  // visibleOnly is false); a window opened after it under the same skin
  // does not count. False when the program did not answer.
  bool Closed(const std::string& window, bool visibleOnly = true);
  // Whether a window of that class is listed with that visibility.
  bool HasWindow(const std::string& cls, bool visible = true);

  // Window: a class name, or "#<handle>".
  std::string Text(const std::string& window, const std::string& control);
  bool Visible(const std::string& window, const std::string& control);
  bool Enabled(const std::string& window, const std::string& control);
  std::vector<std::vector<std::string>> Rows(const std::string& window, const std::string& control);
  bool Click(const std::string& window, const std::string& control);
  bool Type(const std::string& window, const std::string& control, const std::string& text);
  // A key pressed in the window: it goes to the control that has the focus.
  bool Key(const std::string& window, int key);

 private:
  // A window thread busy for a while on a loaded machine answers late; the
  // waits around every question ask again.
  bool Ask(const std::string& json, rapidjson::Document& answer,
           std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool Get(const std::string& window, const std::string& control, rapidjson::Document& answer);
  bool Act(const std::string& op, const std::string& window, const std::string& control, const std::string& extra = "");
  std::string socket_;
};

}  // namespace classroom
