// The file channel of the console's classroom network: the exam and update
// packages it sends, the answer packages it receives and hands to the scoring
// link or the upload path, and the answer packages of the upload folder. The
// rest of the console includes teacher/socketserver.h; the classes are the
// network's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/scoring.h"
#include "teacher/examroomstate.h"
#include "teacher/netparts.h"
#include "teacher/sharedvalue.h"
#include "teacher/threadsafety.h"

namespace net {
class SendableFile;
}  // namespace net

class StudentMessageHandler;

// File transfers at once, each on a thread of its own: more than a classroom
// of students downloading and uploading at the same time. A connection beyond
// it is closed at once.
constexpr size_t kMaxFileTransfers = 256;

// Sends the DownloadMsg and the package's bytes; false (nothing sent) when
// there is no package or it is empty.
bool SendFile(int s, int32_t uid, const net::SendableFile* package);
std::string GetUploadDir(const std::string& examId, const std::string& examNo);
void CollectFiles(const std::string& folder, std::vector<std::string>& list);
void CheckStuAnswerPackages(const UploadFailRecord& record, bool postEach);
// An answer package of the upload folder.
struct AnswerPackageFile {
  std::string name;
  std::string examNo;
  int32_t uid = 0;
  int32_t item = 0;
};
// The student's answer packages in the upload folder (read without a lock).
std::vector<AnswerPackageFile> AnswerPackagesOf(int32_t uid);
// Every student's answer packages of one exam number in the upload folder.
std::vector<AnswerPackageFile> AnswerPackagesOfExam(const std::string& examNo);
// Puts those of the packages that are not handed to the upload path on
// g_uploadFailQueue.
void QueueUnhandledPackages(int32_t uid, const std::vector<AnswerPackageFile>& packages) REQUIRES(g_evaluateLock);

namespace classroom {

class CommandServer;

// How the file channel reaches the scoring link, which the network makes
// after it: through the process-wide entry points, which find no link once
// the network stops, so a transfer that ends then never reaches a link being
// destroyed.
struct ScoringJobs {
  bool (*processGone)();                        // IsEvaluateProcessGone
  void (*push)(const proto::EvaluateJob& job);  // PushEvaluateJob
};

// The file channel: its listening socket and accept thread, one thread per
// transfer, and the exam and update packages it sends.
class FileChannel {
 public:
  FileChannel(CommandServer& commands, StudentMessageHandler& handler, ScoringJobs scoring)
      : commands_(commands), handler_(handler), scoring_(scoring) {}
  FileChannel(const FileChannel&) = delete;
  FileChannel& operator=(const FileChannel&) = delete;
  // The accept thread ends, then every transfer is shut down and joined.
  ~FileChannel();

  void Start(int port);
  int RunTcpFileServer(int port);  // the thread procedure
  void StopListening() { listenSocket_.Stop(); }

  bool ReceiveAnswers(int s, int32_t uid);  // recvFileStream
  bool IsReceiving(int32_t uid) EXCLUDES(lock_);
  void LoadExam();
  void LoadUpdate();
  size_t ExamLength() const;

 private:
  friend class ReceivingMark;
  friend class TransferGuard;
  using PackageBuffer = std::shared_ptr<const net::SendableFile>;
  bool Register(int s) EXCLUDES(lock_);
  void Transfer(int s);
  bool ReadFileToBuffer(SharedValue<PackageBuffer>& slot, const std::string& path);
  void CountUpload(int32_t uid, bool isNewFile);

  CommandServer& commands_;
  StudentMessageHandler& handler_;
  const ScoringJobs scoring_;
  std::atomic<bool> stopping_{false};
  SharedSocket listenSocket_;
  // A package is sent from its file, never read into memory: the transfers
  // share the open file, which stays readable (with the bytes it had when it
  // was loaded, as long as it is replaced by renaming) until the last of them
  // ends, also when the package is loaded again meanwhile.
  SharedValue<PackageBuffer> examPackage_;
  SharedValue<PackageBuffer> updatePackage_;
  Mutex lock_;
  CondVar done_;
  std::set<int> sockets_ GUARDED_BY(lock_);                   // of the transfers running
  std::map<int32_t, int> receivingUids_ GUARDED_BY(lock_);  // uid -> answer packages being received
  bool overLimitLogged_ GUARDED_BY(lock_) = false;          // since the count was last below the limit
  OwnedThreads transfers_;
  OwnedThreads acceptThreads_;
};

}  // namespace classroom
