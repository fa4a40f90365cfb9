#include "Student/filechannel.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Student/clientmsg.h"
#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "Student/versionini.h"
#include "Student/ziputil.h"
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
    return l;
  }();
  return limits;
}

bool ResetFileSocket() {
  LogInfo("重置文件socket");
  CloseFileSocket();
  int fd = net::TcpSocket();
  if (fd == net::kNoSocket) return false;
  if (!net::Connect(fd, ConsoleIp(), ConsolePort() + 1)) {
    net::Close(fd);
    return false;
  }
  m_tcpFileSocket = fd;
  LogInfo("重置文件socket new m_tcpFileSocket->" + std::to_string(fd));
  return true;
}

std::string recvFile(const std::string& path, int32_t type, int32_t uid) {
  LogInfo("recvFile uid:" + std::to_string(uid));
  const int fd = m_tcpFileSocket.load();
  wire::Bytes request = proto::TcpMsg{type, uid}.Encode();
  if (fd == net::kNoSocket || net::SendAll(fd, request.data(), request.size()) < 0) {
    LogError("下载失败 send tcpMsg m_tcpFileSocket->" + std::to_string(fd));
    return "";
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    LogError("can not open downfile fPath:" + path);
    return "";
  }
  LogInfo("开始下载 fPath:" + path);
  uint8_t head[proto::DownloadMsg::kSize];
  auto header = net::RecvFull(fd, head, sizeof head) == static_cast<long>(sizeof head)
                    ? proto::DownloadMsg::Decode(head, sizeof head)
                    : std::nullopt;
  if (!header || header->file_size < 0 || header->already < 0) {
    LogError("下载失败 getFileSocketMsg m_tcpFileSocket->" + std::to_string(fd));
    std::fclose(out);
    return "";
  }
  bool ok = ReceiveBody(fd, out, header->already, header->file_size);
  ok = (std::fflush(out) == 0) && ok;
  std::fclose(out);
  if (!ok) return "";
  LogInfo("下载完成 totalSize: " + std::to_string(header->file_size));
  return ConfirmSize(path, header->file_size) ? path : "";
}

bool sendFile(const std::string& path, const std::string& name, int32_t type, int32_t uid, int32_t counter) {
  LogInfo("sendFile uid:" + std::to_string(uid));
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    LogError("sendFile error open fpath:" + path);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> guard(in, std::fclose);
  LogInfo("考试机开始发送答案包");
  const int fd = m_tcpFileSocket.load();
  wire::Bytes request = proto::TcpMsg{type, uid}.Encode();
  if (fd == net::kNoSocket || net::SendAll(fd, request.data(), request.size()) < 0) {
    LogError("sendFile error TcpMsg");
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
  if (net::SendAll(fd, head.data(), head.size()) < 0) {
    LogError("sendFile error DownloadMsg");
    return false;
  }
  std::vector<char> buf(proto::kFileChunkSize);
  long count = 0;
  while (count < size) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    // A file that shrank while it is being sent cannot fill what the header
    // announced: the transfer fails instead of waiting.
    if (n == 0 || net::SendAll(fd, buf.data(), n) < 0) {
      LogError("sendFile error file stream");
      return false;
    }
    count += static_cast<long>(n);
  }
  return true;
}

bool UploadAnswerPackage(const std::string& path, const std::string& name, int32_t uid, int32_t counter) {
  ResetFileSocket();
  return sendFile(path, name, TcpFileUploadAns, uid, counter);
}

std::string ExamPackagePath(const std::string& examId) { return GetModuleDir() + "/exam/" + examId + ".zip"; }
std::string UpdatePackagePath() { return GetModuleDir() + "/update/student.zip"; }

void RunFileDownload(std::string examId) {
  g_examDownloading = true;
  LogInfo("RunFileDownload");
  const std::string path = ExamPackagePath(examId);
  g_useLocalPackage = std::atoi(ReadVersionIni("LocalFile", "running", "").c_str()) != 0;
  if (g_useLocalPackage) {
    PostPayload(g_hStudentMainWnd, kWmClient, Mt_FinishDownload, std::make_unique<std::string>(path));
    return;
  }
  if (!CreateDirPath(GetModuleDir() + "/exam")) {
    LogError("can not create floder fPath:" + GetModuleDir() + "/exam");
    return;
  }
  const FileChannelLimits limits = FileLimits();
  for (int attempt = 1; attempt <= limits.md5Attempts; ++attempt) {
    ResetFileSocket();
    LogInfo("RunFileDownload m_tcpFileSocket->" + std::to_string(m_tcpFileSocket.load()));
    if (recvFile(path, TcpFileDownload, G_Uid).empty()) return;  // the reconnection starts it again
    const std::string expected = ExamMd5();
    const std::string actual = FileMd5Hex(path, 32);
    LogInfo("md5=" + expected + ";  Md5=" + actual);
    if (!expected.empty() && expected == actual) {
      g_examDownloading = false;
      PostPayload(g_hStudentMainWnd, kWmClient, Mt_FinishDownload, std::make_unique<std::string>(path));
      LogInfo("考试包md5校验成功");
      return;
    }
    std::error_code ec;
    fs::remove(path, ec);
    LogError("考试包md5校验失败，开始重新下载 try:" + std::to_string(attempt));
    // The console's MD5 reply may simply not be in yet: ask again.
    if (expected.empty()) RequestExamMd5();
    if (attempt < limits.md5Attempts) Pause(limits.md5PauseMs);
  }
  LogError("考试包md5校验多次失败，停止下载");
  ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_DownloadFailed, 0);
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
