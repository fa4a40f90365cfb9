// One scripted student machine: its command channel (with a reader thread
// that frames, records and keeps every console message) and its file channel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standins/harness/filechannel.h"
#include "standins/harness/record.h"

namespace harness {

class Student {
 public:
  explicit Student(std::string name = "s1", Recorder* record = nullptr);
  ~Student();
  Student(const Student&) = delete;
  Student& operator=(const Student&) = delete;

  const std::string& name() const { return name_; }
  std::int32_t uid() const { return uid_; }
  // The uid written into the headers built by the Send calls below.
  void set_uid(std::int32_t uid) { uid_ = uid; }

  // Opens the command channel; an open one is closed first. With from, the
  // connection leaves from that local address (a loopback address of
  // 127.0.0.0/8 plays a machine of its own).
  bool Connect(const std::string& host, int port, int timeout_ms = 5000, const std::string& from = "");
  // Closes the command channel and stops its reader; kept messages stay.
  void Close();
  bool connected() const;

  // Each sends in one send call (SendSplit in several); false on a send error.
  bool SendRaw(const std::string& bytes);
  // Sends bytes in pieces cut at the ascending byte positions of cuts,
  // pausing gap_ms between pieces.
  bool SendSplit(const std::string& bytes, const std::vector<std::size_t>& cuts, int gap_ms = 20);
  bool SendPing();
  bool SendHeader(std::int32_t type);
  bool SendLogin(const std::string& name, const std::string& password);
  bool SendConfirm(const std::string& name, const std::string& password);
  bool SendSeatCheck(const std::string& mac, std::int32_t seat);
  bool SendProgress(const std::string& text);
  bool SendToken(const std::string& token);
  bool SendProxyRequest(std::int32_t seq, const std::string& text);

  // The first kept or arriving console message of type, removed from the kept
  // ones; nothing after timeout_ms, or when the channel closed without one.
  std::optional<Received> Receive(std::int32_t type, int timeout_ms);
  std::optional<Received> ReceiveAny(int timeout_ms);
  // True when no message of type is kept or arrives within ms.
  bool NoneOf(std::int32_t type, int ms);
  // True once the console has closed the channel (within timeout_ms).
  bool WaitClosed(int timeout_ms);
  // Drops the kept messages.
  void ClearKept();
  std::size_t kept() const;

  // File channel transfers with this student's uid.
  DownloadResult Download(const std::string& host, int port, const DownloadOptions& options = {});
  UploadResult Upload(const std::string& host, int port, const std::string& name, const std::string& data,
                      const UploadOptions& options = {});

 private:
  void ReadLoop(int fd);
  void Keep(Received r);
  template <typename Pred>
  std::optional<Received> Take(Pred pred, int timeout_ms);

  const std::string name_;
  Recorder* const record_;
  std::atomic<std::int32_t> uid_{0};
  int fd_ = -1;
  std::thread reader_;
  std::mutex send_mutex_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Received> kept_;
  bool closed_ = true;  // the reader saw the end of the stream, or no channel
};

}  // namespace harness
