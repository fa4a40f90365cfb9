// The file channel of the console's classroom network: the exam and update
// packages it sends, the answer packages it receives and hands to the scoring
// link or the upload path, and the answer packages of the upload folder. The
// rest of the console includes teacher/network/socketserver.h; the classes are the
// network's own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/threadsafety.h"
#include "protocol/scoring.h"
#include "teacher/network/arrivingpackages.h"
#include "teacher/network/commandserver.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/netparts.h"
#include "teacher/network/progressfloor.h"
#include "teacher/foundation/sharedvalue.h"

namespace net {
class SendableFile;
}  // namespace net
namespace proto {
struct DownloadMsg;
struct AnswerPackageName;
}  // namespace proto

class StudentMessageHandler;

namespace net {
class Poller;
}  // namespace net

// What one address (one student machine) may hold of the file channel at
// once: connections of any kind (still sending their request, waiting for a
// place, transferring), and transfers running. A machine needs one or two;
// the room as a whole has no bound, so no host can take every place.
constexpr size_t kFileConnectionsPerAddress = 32;
constexpr size_t kFileTransfersPerAddress = 4;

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
// The student's answer packages of one session, in that session's folder.
std::vector<AnswerPackageFile> AnswerPackagesOf(int32_t uid, const std::string& examId, const std::string& examNo);
// Every student's answer packages of one exam number in the upload folder.
std::vector<AnswerPackageFile> AnswerPackagesOfExam(const std::string& examNo);
// Puts those of the packages that are not handed to the upload path on
// g_uploadFailQueue.
void QueueUnhandledPackages(int32_t uid, const std::vector<AnswerPackageFile>& packages) REQUIRES(g_evaluateLock);
// Steps of an answer package's reception that a hook can hold or watch
// (tests put the order of two receptions, or what a disk does, there).
enum class ReceptionStep {
  kReachesPlace,     // path: the package's place, not taken yet
  kWaitsForEarlier,  // path: the package's place, held by a reception before it
  kOpensPartial,     // path: its temporary file, not opened yet
  kMovesPartial,     // path: its temporary file, whole, not moved into place yet
  kHandsOn,          // path: the package's place, the package in it, not handed on yet
};
using ReceptionHook = void (*)(ReceptionStep step, const std::string& path);
// nullptr removes the hook.
void SetReceptionHook(ReceptionHook hook);
// How long a reception waits for an earlier one of its package that hands
// the package on (tests shorten it); well under the student's wait for its
// word.
void SetEarlierReceptionWait(std::chrono::milliseconds wait);
// The stall and floor windows that transfers starting from now are judged
// by (tests shorten them; TransferBounds{} puts the channel's own back).
void SetTransferBounds(const classroom::TransferBounds& bounds);
// Removes the temporary files that receptions of an earlier run of the
// console left in the sessions' folders under uploadRoot: a file of that
// name is its own, and one untouched for a while belongs to no reception
// still running. Nothing else there is touched.
void RemoveStalePartials(const std::string& uploadRoot);

namespace classroom {

class CommandServer;
class ArrivingName;

// How the file channel reaches the scoring link, which the network makes
// after it: through the process-wide entry points, which find no link once
// the network stops, so a transfer that ends then never reaches a link being
// destroyed.
struct ScoringJobs {
  bool (*processGone)();                        // IsEvaluateProcessGone
  void (*push)(const proto::EvaluateJob& job);  // PushEvaluateJob
  // An answer package's receipt ended: a student's end of answering may
  // go out now (WakeEvaluateJobs).
  void (*received)() = nullptr;
  // Queues a student's end of answering behind his jobs (PushEvaluateStuFinish).
  void (*finish)(int32_t uid, const std::string& examNo) = nullptr;
};

// The file channel: its listening socket and the thread that takes each
// connection's request, without a thread of its own, and one thread per
// transfer; the exam and update packages it sends.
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
  void StopListening() EXCLUDES(lock_);

  bool ReceiveAnswers(int s, int32_t uid);  // recvFileStream
  // How a reception ended, and what the student is told of it.
  enum class Reception {
    kStored,        // stored: the student is told
    kFailed,        // not stored: the student is told
    kStoredUntold,  // stored, but a newer transfer of it came: that one's word is awaited
    kFailedUntold,  // not stored, and a newer transfer of it came
    kReplaced,      // a newer transfer of the package took its place: nothing stored or said
  };
  Reception ReceiveAnswers(int s, int32_t uid, uint64_t seq);
  bool IsReceiving(int32_t uid) EXCLUDES(lock_);
  void LoadExam();
  void LoadUpdate();
  size_t ExamLength() const;

 private:
  friend class ReceivingMark;
  friend class ArrivingName;
  friend class TransferGuard;
  using PackageBuffer = std::shared_ptr<const net::SendableFile>;
  // A connection whose whole request header came in.
  struct Request {
    int fd = -1;
    std::string ip;
    int32_t type = 0;
    int32_t uid = 0;
    uint64_t seq = 0;  // the order in which the requests came whole
  };
  // What one address holds.
  struct AddressUse {
    size_t held = 0;              // connections, whatever their stage
    size_t running = 0;           // transfers
    std::deque<Request> waiting;  // whole requests beyond the running ones
    bool overLogged = false;      // since held was last below the bound
  };
  struct Arrival;
  using Arrivals = std::map<int, Arrival>;

  void RunGate(int listenFd) EXCLUDES(lock_);
  void AcceptArrivals(int listenFd, net::Poller& poller, Arrivals& arrivals) EXCLUDES(lock_);
  void ReadArrival(int fd, net::Poller& poller, Arrivals& arrivals) EXCLUDES(lock_);
  void DropLateArrivals(net::Poller& poller, Arrivals& arrivals) EXCLUDES(lock_);
  bool Admit(const std::string& ip) EXCLUDES(lock_);
  void Leave(const std::string& ip) EXCLUDES(lock_);
  void ReleaseHeld(const std::string& ip) REQUIRES(lock_);
  void Earn(Request request) EXCLUDES(lock_);
  std::optional<Request> NextOfAddress(const std::string& ip) EXCLUDES(lock_);
  void Serve(Request first);
  void Transfer(const Request& request);
  ConnPtr SpeakerOf(const Request& request);
  void RefuseUpload(const Request& request);
  bool ReadFileToBuffer(SharedValue<PackageBuffer>& slot, const std::string& path);
  Reception StoreArrival(int s, int32_t uid, const proto::DownloadMsg& msg, const proto::AnswerPackageName& parts,
                         const std::string& path, ArrivingName& arriving);
  void CountUpload(int32_t uid, bool isNewFile);
  void TellStoreFailure();

  CommandServer& commands_;
  StudentMessageHandler& handler_;
  const ScoringJobs scoring_;
  std::atomic<bool> stopping_{false};
  // The teacher was told that packages cannot be stored; told again only
  // after every package refused since has arrived.
  std::atomic<bool> storeFailureTold_{false};
  SharedSocket listenSocket_;
  // A package is sent from its file, never read into memory: the transfers
  // share the open file, which stays readable (with the bytes it had when it
  // was loaded, as long as it is replaced by renaming) until the last of them
  // ends, also when the package is loaded again meanwhile.
  SharedValue<PackageBuffer> examPackage_;
  SharedValue<PackageBuffer> updatePackage_;
  Mutex lock_;
  CondVar done_;
  net::Poller* gate_ GUARDED_BY(lock_) = nullptr;  // of the running accept thread
  std::set<int> sockets_ GUARDED_BY(lock_);        // of the transfers running
  std::map<std::string, AddressUse> addresses_ GUARDED_BY(lock_);
  std::map<int32_t, int> receivingUids_ GUARDED_BY(lock_);  // uid -> answer packages being received
  uint64_t requests_ GUARDED_BY(lock_) = 0;                 // whole requests so far
  ArrivingPackages arriving_;
  OwnedThreads transfers_;
  OwnedThreads acceptThreads_;
};

}  // namespace classroom
