#include "Student/filechannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Student/clientmsg.h"
#include "Student/consolelink.h"
#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "Student/sentanswers.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "Student/versionini.h"
#include "Student/filemd5.h"
#include "base/ownedthreads.h"
#include "platform/net/sock.h"
#include "platform/win/payload.h"
#include "platform/win/site.h"
#include "protocol/command.h"
#include "protocol/filechannel.h"

std::atomic<bool> g_examDownloading{false};
std::atomic<bool> g_useLocalPackage{false};

namespace fs = std::filesystem;

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The file on disk has reached size; a disk that never shows it is a
// failure after a bounded number of looks.
bool ConfirmSize(const std::string& path, int64_t size) {
  const FileChannelLimits& limits = FileLimits();
  for (int i = 0; i < limits.sizeChecks; ++i) {
    std::error_code ec;
    auto onDisk = fs::file_size(path, ec);
    if (ec) return false;
    if (static_cast<int64_t>(onDisk) == size) return true;
    Pause(limits.sizeCheckPauseMs);
  }
  LogError("下载文件大小不符 fPath:" + path);
  return false;
}

std::string PartialPath(const std::string& path) { return path + ".part"; }

bool ReceiveBody(int fd, FILE* out, int64_t count, int64_t size) {
  std::vector<char> buf(proto::kFileChunkSize);
  while (count < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size - count));
    long n = net::Recv(fd, buf.data(), want);
    if (n <= 0) {
      LogError("下载失败 recv m_tcpFileSocket->" + std::to_string(fd));
      return false;
    }
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return false;
    count += n;
  }
  return true;
}

}  // namespace

FileChannelLimits& FileLimits() {
  static FileChannelLimits limits = [] {
    FileChannelLimits l;
    l.md5Attempts = SiteSettingInt("download_md5_attempts", l.md5Attempts);
    l.md5PauseMs = SiteSettingInt("download_retry_pause_ms", l.md5PauseMs);
    l.recvTimeoutMs = SiteSettingInt("file_recv_timeout_ms", l.recvTimeoutMs);
    l.answerWordWaitMs = SiteSettingInt("answer_word_wait_ms", l.answerWordWaitMs);
    l.answerWordGraceMs = SiteSettingInt("answer_word_grace_ms", l.answerWordGraceMs);
    l.answerStallMs = SiteSettingInt("answer_stall_ms", l.answerStallMs);
    return l;
  }();
  return limits;
}

bool ResetFileSocket(int connectMs) {
  LogInfo("重置文件socket");
  CloseFileSocket("新的传送开始");
  int fd = net::TcpSocket();
  if (fd == net::kNoSocket) return false;
  // A console that stops sending in the middle of a file fails the transfer
  // after a while instead of holding the student on it for good.
  const int recvTimeoutMs = FileLimits().recvTimeoutMs;
  net::SetRecvTimeout(fd, recvTimeoutMs);
  if (!net::ConnectWithin(fd, ConsoleIp(), ConsolePort() + 1, connectMs < 0 ? recvTimeoutMs : connectMs)) {
    LogError("文件通道连接监考机失败 err:" + std::to_string(net::LastError()));
    net::Close(fd);
    return false;
  }
  UseFileSocket(fd);
  LogInfo("重置文件socket new m_tcpFileSocket->" + std::to_string(fd));
  return true;
}

namespace {

// Receives the announced file into an open file; false on any failure.
bool ReceiveFile(int fd, FILE* out, const std::string& path) {
  uint8_t head[proto::DownloadMsg::kSize];
  auto header = net::RecvFull(fd, head, sizeof head) == static_cast<long>(sizeof head)
                    ? proto::DownloadMsg::Decode(head, sizeof head)
                    : std::nullopt;
  if (!header || header->file_size < 0 || header->already < 0) {
    LogError("下载失败 getFileSocketMsg m_tcpFileSocket->" + std::to_string(fd));
    std::fclose(out);
    return false;
  }
  bool ok = ReceiveBody(fd, out, header->already, header->file_size);
  ok = (std::fflush(out) == 0) && ok;
  std::fclose(out);
  if (!ok) return false;
  LogInfo("下载完成 totalSize: " + std::to_string(header->file_size));
  return ConfirmSize(path, header->file_size);
}

}  // namespace

std::string recvFile(const std::string& path, int32_t type, int32_t uid) {
  LogInfo("recvFile uid:" + std::to_string(uid));
  const int fd = m_tcpFileSocket.load();
  wire::Bytes request = proto::TcpMsg{type, uid}.Encode();
  if (fd == net::kNoSocket ||
      net::SendAllWithin(fd, request.data(), request.size(), FileLimits().recvTimeoutMs) < 0) {
    LogError("下载失败 send tcpMsg m_tcpFileSocket->" + std::to_string(fd));
    return "";
  }
  // The file appears under its name only when it is whole; a transfer that
  // fails leaves nothing behind (a package can be tens of megabytes).
  const std::string partial = PartialPath(path);
  FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out) {
    LogError("can not open downfile fPath:" + partial);
    return "";
  }
  LogInfo("开始下载 fPath:" + path);
  std::error_code ec;
  if (!ReceiveFile(fd, out, partial)) {
    fs::remove(partial, ec);
    return "";
  }
  fs::rename(partial, path, ec);
  if (ec) {
    LogError("下载失败 rename fPath:" + partial + " " + ec.message());
    fs::remove(partial, ec);
    return "";
  }
  return path;
}

namespace {

// How long an answer transfer may stand still, its bytes neither taken nor
// acknowledged, before its attempt fails: longer than the console's own
// stall window, which judges a slow link first and says so, and never
// shorter than the wait for the word once the package is whole.
int AnswerStallBoundMs() {
  const FileChannelLimits& limits = FileLimits();
  return std::max(limits.answerStallMs, limits.answerWordWaitMs);
}

// Logs why a send of the transfer on fd failed: this side cut it, the
// console stopped taking its bytes, refused the package or closed the
// transfer, or the connection broke.
void LogSendFailure(const std::string& line, int fd) {
  const int error = net::LastError();
  const std::string cut = WhyFileSocketClosed(fd);
  if (!cut.empty()) {
    LogError(line + ": 本机中断了传送(" + cut + ")");
  } else if (error == ETIMEDOUT) {
    LogError(line + ": 监考机" + std::to_string(AnswerStallBoundMs()) + "ms未接收答案包的数据，本次发送失败");
  } else if (error == ECANCELED) {
    LogError(line + ": 监考机未能保存答案包，停止发送");
  } else if (error == EPIPE || error == ECONNRESET) {
    LogError(line + ": 监考机关闭了传送，停止发送");
  } else {
    LogError(line + ": " + net::ErrorText(error));
  }
}

}  // namespace

bool sendFile(const std::string& path, const std::string& name, int32_t type, int32_t uid, int32_t counter,
              const std::function<bool()>& consoleDone) {
  LogInfo("sendFile uid:" + std::to_string(uid));
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    LogError("sendFile error open fpath:" + path);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> guard(in, std::fclose);
  LogInfo("考试机开始发送答案包");
  const int fd = m_tcpFileSocket.load();
  if (fd == net::kNoSocket) {
    LogError("sendFile error TcpMsg: no file socket");
    return false;
  }
  // Every write is bounded like the wait for the word: a console that stops
  // taking the package fails the attempt, however much of it is still to
  // go into the socket; one that closed the transfer, or is done with it,
  // ends it at once.
  const int stallMs = AnswerStallBoundMs();
  wire::Bytes request = proto::TcpMsg{type, uid}.Encode();
  if (net::SendAllWithin(fd, request.data(), request.size(), stallMs, consoleDone) < 0) {
    LogSendFailure("sendFile error TcpMsg", fd);
    return false;
  }
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  proto::DownloadMsg header;
  header.file_size = static_cast<int32_t>(size);
  header.file_name = name;
  header.upload_counter = counter;
  wire::Bytes head = header.Encode();
  if (net::SendAllWithin(fd, head.data(), head.size(), stallMs, consoleDone) < 0) {
    LogSendFailure("sendFile error DownloadMsg", fd);
    return false;
  }
  std::vector<char> buf(proto::kFileChunkSize);
  long count = 0;
  while (count < size) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    // A file that shrank while it is being sent cannot fill what the header
    // announced: the transfer fails instead of waiting.
    if (n == 0) {
      LogError("sendFile error file stream: the file is shorter than announced");
      return false;
    }
    if (net::SendAllWithin(fd, buf.data(), n, stallMs, consoleDone) < 0) {
      LogSendFailure("sendFile error file stream", fd);
      return false;
    }
    count += static_cast<long>(n);
  }
  return true;
}

namespace {

// The console sends its word on the command channel before it closes the
// transfer: the wait ends with the word, a short grace after the close, or
// at the bound (a console that holds the transfer open and says nothing).
// The bound counts from when the package's last bytes reached the console.
// While bytes are still on their way the wait moves on with each one
// acknowledged, and ends only after a stall longer than the console's own:
// the console judges a slow link and says so in its word, and a lossy slow
// link goes twenty seconds and more between acknowledgements.
ConsoleLink::AnswerWord AwaitConsoleWord(int fd) {
  using Clock = std::chrono::steady_clock;
  const FileChannelLimits& limits = FileLimits();
  const auto boundOnceWhole = std::chrono::milliseconds(limits.answerWordWaitMs);
  const auto stallBound = std::chrono::milliseconds(AnswerStallBoundMs());
  ConsoleLink& link = TheConsoleLink();
  long unsent = net::UnsentBytes(fd);
  auto deadline = Clock::now() + (unsent > 0 ? stallBound : boundOnceWhole);
  bool closed = false;
  while (Clock::now() < deadline) {
    if (link.WaitAnswerWord(50) != ConsoleLink::AnswerWord::kNone) break;
    if (closed) continue;
    const long left = net::UnsentBytes(fd);
    if (left >= 0 && left < unsent) deadline = Clock::now() + (left > 0 ? stallBound : boundOnceWhole);
    if (left >= 0) unsent = left;
    char byte;
    const long n = net::RecvWithoutWaiting(fd, &byte, 1);
    if (n == 0 || n == -1) {
      closed = true;
      deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(limits.answerWordGraceMs));
    }
  }
  return link.DisarmAnswerWord();
}

// How a transfer that got no word from the console ended on this side.
struct TransferEnd {
  bool whole = false;          // every byte reached the console, which did not cut it
  bool consoleHoldsIt = false; // the console has not closed it: its word may yet come
  bool cutHere = false;        // this side cut it
};

// Every byte of the package was acknowledged by the console's machine and
// the console did not reset the transfer: it has the package, whatever it
// does with it. Bytes still unacknowledged, or a reset (the console dropped
// bytes it had not read), mean that it may not; so does a transfer this
// side cut (a new command channel resets the file socket), which the log
// names as such, not as the console's doing.
TransferEnd EndOfSilentTransfer(int fd, const std::string& name) {
  const std::string cut = WhyFileSocketClosed(fd);
  if (!cut.empty()) {
    LogError("本机中断了答案包的传送(" + cut + ")，本次发送失败 " + name);
    TransferEnd end;
    end.cutHere = true;
    return end;
  }
  LogError("监考机没有确认答案包 " + name);
  const long unacknowledged = net::UnsentBytes(fd);
  const net::PeerEnd peer = net::PeerEndOf(fd);
  TransferEnd end;
  end.consoleHoldsIt = peer == net::PeerEnd::kOpen;
  end.whole = unacknowledged == 0 && peer != net::PeerEnd::kReset;
  if (unacknowledged != 0) {
    LogError("答案包仍未发完，放弃本次发送 m_tcpFileSocket->" + std::to_string(fd));
  } else if (peer == net::PeerEnd::kReset) {
    LogError("监考机中断了答案包的传送，本次发送失败 m_tcpFileSocket->" + std::to_string(fd));
  }
  return end;
}

// The console closed or reset the transfer on fd (this side did not).
bool ConsoleEndedTransfer(int fd) {
  return fd != net::kNoSocket && WhyFileSocketClosed(fd).empty() && net::PeerEndOf(fd) != net::PeerEnd::kOpen;
}

}  // namespace

PackageOutcome UploadAnswerPackage(const std::string& path, const std::string& name, int32_t uid, int32_t counter,
                                   std::function<void()> storedLate) {
  // Taken before the send: a package written again meanwhile does not match
  // the mark and is owed again, never the other way round.
  const std::string md5 = FileMd5Hex(path, 32);
  ConsoleLink& link = TheConsoleLink();
  link.ArmAnswerWord();
  // A console that never answers the connection is a stall like one that
  // stops taking the package's bytes.
  ResetFileSocket(AnswerStallBoundMs());
  const int fd = m_tcpFileSocket.load();
  // A console that refused the package reads no more of it, whether or not
  // its close of the transfer has reached this side yet.
  const auto refused = [&link] { return link.WaitAnswerWord(0) == ConsoleLink::AnswerWord::kRefused; };
  if (!sendFile(path, name, TcpFileUploadAns, uid, counter, refused)) {
    const bool consoleEnded = ConsoleEndedTransfer(fd);
    const bool cutHere = fd != net::kNoSocket && !WhyFileSocketClosed(fd).empty();
    // What the console did not take yet must not go on by itself beside
    // the package's next attempt.
    GiveUpFileSocket(fd, "放弃本次发送");
    // The console says its refusal on the command channel before it closes
    // the transfer; the word may still be on its way when the close is
    // seen here. A word that it stored a package it did not get whole is
    // not believed.
    if (consoleEnded) link.WaitAnswerWord(FileLimits().answerWordGraceMs);
    if (link.DisarmAnswerWord() != ConsoleLink::AnswerWord::kRefused) {
      return cutHere ? PackageOutcome::kCut : PackageOutcome::kFailed;
    }
    LogError("监考机未能保存答案包 " + name);
    return PackageOutcome::kRefused;
  }
  switch (AwaitConsoleWord(fd)) {
    case ConsoleLink::AnswerWord::kStored:
      LogInfo("监考机已保存答案包 " + name);
      MarkAnswerSent(path, md5);
      return PackageOutcome::kStored;
    case ConsoleLink::AnswerWord::kRefused:
      LogError("监考机未能保存答案包 " + name);
      return PackageOutcome::kRefused;
    case ConsoleLink::AnswerWord::kNone:
      break;
  }
  const TransferEnd end = EndOfSilentTransfer(fd, name);
  // A transfer given up on is reset now (closing its socket resets it), so
  // that bytes still waiting do not go on beside the package's next attempt.
  if (!end.whole) GiveUpFileSocket(fd, "放弃本次发送");
  // The console's word may still come: it names this package.
  link.KeepForLateWord(
      [path, md5, name, storedLate = std::move(storedLate)](bool stored) {
        if (!stored) {
          LogError("监考机未能保存答案包(确认迟到) " + name);
          return;
        }
        LogInfo("监考机已保存答案包(确认迟到) " + name);
        MarkAnswerSent(path, md5);
        if (storedLate) storedLate();
      },
      end.consoleHoldsIt);
  if (end.cutHere) return PackageOutcome::kCut;
  return end.whole ? PackageOutcome::kUnconfirmed : PackageOutcome::kFailed;
}

std::string ExamPackagePath(const std::string& examId) { return GetModuleDir() + "/exam/" + examId + ".zip"; }
std::string UpdatePackagePath() { return GetModuleDir() + "/update/student.zip"; }

namespace {

// One download of the exam package at a time: a reconnection asks for the
// package again while a download may still be retrying, and two downloads
// would close each other's file socket.
std::atomic<bool> g_downloadRunning{false};

enum class DownloadResult { Ok, Failed, Stopped };

// Downloads and checks the package, retrying every failure (a transfer that
// broke, a console that did not answer, a wrong MD5) up to the bound.
DownloadResult DownloadExamPackage(const std::string& path, std::stop_token stop) {
  const FileChannelLimits limits = FileLimits();
  std::stop_callback abortTransfer(stop, [] { CloseFileSocket("下载已停止"); });
  for (int attempt = 1; attempt <= limits.md5Attempts; ++attempt) {
    if (attempt > 1 && !PauseUnlessStopped(stop, std::chrono::milliseconds(limits.md5PauseMs))) {
      return DownloadResult::Stopped;
    }
    ResetFileSocket();
    LogInfo("RunFileDownload m_tcpFileSocket->" + std::to_string(m_tcpFileSocket.load()));
    if (recvFile(path, TcpFileDownload, G_Uid).empty()) {
      LogError("考试包下载失败，开始重新下载 try:" + std::to_string(attempt));
      continue;
    }
    const std::string expected = ExamMd5();
    const std::string actual = FileMd5Hex(path, 32);
    LogInfo("md5=" + expected + ";  Md5=" + actual);
    if (!expected.empty() && expected == actual) {
      LogInfo("考试包md5校验成功");
      return DownloadResult::Ok;
    }
    std::error_code ec;
    fs::remove(path, ec);
    LogError("考试包md5校验失败，开始重新下载 try:" + std::to_string(attempt));
    // The console's MD5 reply may simply not be in yet: ask again.
    if (expected.empty()) RequestExamMd5();
  }
  LogError("考试包多次下载失败，停止下载");
  return DownloadResult::Failed;
}

}  // namespace

void RunFileDownload(std::string examId, std::stop_token stop) {
  g_examDownloading = true;
  LogInfo("RunFileDownload");
  const std::string path = ExamPackagePath(examId);
  g_useLocalPackage = std::atoi(ReadVersionIni("LocalFile", "running", "").c_str()) != 0;
  if (g_useLocalPackage) {
    PostPayload(g_hStudentMainWnd, kWmClient, Mt_FinishDownload, std::make_unique<std::string>(path));
    return;
  }
  if (g_downloadRunning.exchange(true)) {
    LogInfo("RunFileDownload: a download is under way already");
    return;
  }
  DownloadResult result = DownloadResult::Failed;
  if (CreateDirPath(GetModuleDir() + "/exam")) {
    result = DownloadExamPackage(path, stop);
  } else {
    LogError("can not create floder fPath:" + GetModuleDir() + "/exam");
  }
  // Released before the report: the main window may start the next download
  // as soon as it reads it (a package that does not unzip).
  g_downloadRunning = false;
  if (result == DownloadResult::Ok) {
    g_examDownloading = false;
    PostPayload(g_hStudentMainWnd, kWmClient, Mt_FinishDownload, std::make_unique<std::string>(path));
  } else if (result == DownloadResult::Failed) {
    // The flag stays set: a reconnection tries again.
    ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_DownloadFailed, 0);
  }
}

void RunFileUpdate() {
  LogInfo("RunFileUpdate");
  ResetFileSocket();
  const std::string folder = GetModuleDir() + "/update";
  if (!CreateDirPath(folder)) {
    LogError("can not create floder fPath:" + folder);
    return;
  }
  if (!recvFile(UpdatePackagePath(), TcpFileUpdate, 0).empty()) {
    ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_FinishUpdate, 0);
    return;
  }
  LogError("RunFileUpdate error fPath:" + UpdatePackagePath());
}
