// A console for the student program's end-to-end tests where the real one
// cannot lead yet (logins open, an exam package to serve, an update): it
// listens on a command port and the file port after it, writes every
// message byte by byte as the console does, and records what it got.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace student_test {

// An exam package for the console to serve: a zip of the entries, as bytes,
// and the MD5 text that the console's reply gives for it.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries);
std::string Md5Hex(const std::string& data);

class FakeConsole {
 public:
  // address: the loopback address it listens on (each console of a room
  // test has its own).
  explicit FakeConsole(const std::string& address = "127.0.0.1");
  ~FakeConsole();
  int port() const { return port_; }

  // What it answers.
  std::atomic<int> examStatus{2};
  std::atomic<int> seat{5};
  std::atomic<int> windowFlag{0};    // ExamType: 0 keeps the student's windows small
  std::atomic<int> trainingFlag{0};  // 1: a training session
  std::atomic<int> examId{9001};
  std::atomic<int> modeType{11};  // 41: a unified exam, one paper per seat
  std::atomic<int> contentId{0};  // this seat's paper
  // As the console does in a running unified exam: a new connection's exam
  // information names no paper (0), as its seat is not known yet; with
  // paperAfterSeatCheck the seat check is answered by exam information
  // naming this seat's paper ahead of the version reply, without it the
  // paper comes only with SendExamInfo.
  std::atomic<bool> papersBySeat{false};
  std::atomic<bool> paperAfterSeatCheck{true};
  std::string version = "2.2.0";
  std::string examPackage;    // served for type 8
  std::string md5;            // the MD5 reply's text
  std::string updatePackage;  // served for type 3
  std::atomic<bool> answerReconnect{true};
  // A console restarted without its students: it refuses every reconnect
  // request (28), as the console does once its teacher declined to restore.
  std::atomic<bool> refuseReconnect{false};
  // A console that has not taken the student back yet (its restore is on
  // its way): it holds every reconnect request, as the console does, until
  // AnswerHeldReconnects answers them all.
  std::atomic<bool> holdReconnect{false};
  // The exam information of a new connection goes only after the answer to
  // the version request, not before everything.
  std::atomic<bool> examInfoAfterVersion{false};
  void AnswerHeldReconnects();
  // As a restored console does: once a connection shows the student's token
  // (110), it sends exam information that asks for every package again.
  // Once; cleared when sent.
  std::atomic<bool> askPackagesAgain{false};
  // A console slow with its seat check: on each connection the answer to
  // the version request waits until the connection showed a token (110),
  // and goes right after what the token brings.
  std::atomic<bool> versionAfterToken{false};
  std::atomic<int> loginType{0};  // 1: logins are to the score review
  std::atomic<int> proxyPort{0};  // sent (type 30) after each login when set
  // A stalled console: it reads what comes but answers nothing, pings
  // included, and sends nothing on a new connection.
  std::atomic<bool> silent{false};
  // The next that many downloads (types 8 and 3) break off after half of
  // the file.
  std::atomic<int> cutTransfers{0};
  // The next that many downloads stop after half of the file and hold the
  // connection open, sending nothing more.
  std::atomic<int> stallTransfers{0};
  // As the console does, it says on the command channel that it stored each
  // answer package (10) before it ends the transfer; false plays a console
  // that never says so.
  std::atomic<bool> confirmsAnswers{true};
  // While set, it says that it could not store each answer package (11),
  // as a console with a full disk does, and keeps none.
  std::atomic<bool> refusesAnswers{false};
  // When not negative: it stores that many answer packages, then says it
  // could not store every further one, as a console whose disk filled does.
  std::atomic<int> storesOnly{-1};
  std::string exitPassword;                  // the digest the exam information carries (set before the start)
  std::string studentNo;                     // the login reply's student number (set before the start)
  std::string examTitle = "八年级英语听说";  // the exam information's title and place (set before the start)
  std::string placeName = "一中";
  std::string examNo = "E20261213";          // the session's number (set before a connection)

  // Sends exam information with a new status to the connected student.
  void SendExamInfo(int status);
  // As a restored console does: exam information that asks the connected
  // student for every package again.
  void AskPackagesAgain();
  // Sends the scoring result (type 115) to the connected student.
  void SendScore(int contentId, bool success, const std::string& text);
  // Gives the connected student another seat (type 22).
  void SendSeat(int seatNo);
  // Marks the connected student (type 29): the teacher's flag and handling.
  void SendMark(int flag, int handling);
  // Sends a message without a body (a close order, a logout).
  void SendHeader(int type);
  // Types received on the command channel, in order.
  std::vector<int> Received();
  // The first type received on each command connection, in order.
  std::vector<int> FirstTypes();
  // The tokens shown (type 110): uid and token, in order.
  std::vector<std::pair<int, std::string>> Tokens();
  // The progress labels received (type 18), as UTF-8, in order.
  std::vector<std::string> ProgressLabels();
  int Count(int type);
  // File-channel requests by type, and the answer packages received.
  int FileRequests(int type);
  std::map<std::string, std::string> Uploads();
  // Every package received, in order, repeats included.
  std::vector<std::pair<std::string, std::string>> UploadLog();
  // What came on both channels in order: each command's type as text, each
  // package stored as "9:" and its name.
  std::vector<std::string> Events();
  bool Connected() const { return conn_.load() >= 0; }
  // Command connections accepted so far.
  int Connections() const { return connections_.load(); }
  // Ends the command connection (the student reconnects).
  void DropConnection();
  // Answers discovery datagrams on udpPort (any address) as this console,
  // from its own address and command port. False when the port is taken.
  bool AnswerDiscovery(int udpPort, const std::string& teacher, const std::string& exam);

 private:
  void AcceptLoop();
  void DiscoveryLoop(std::vector<unsigned char> reply);
  void FileLoop();
  void Serve(int fd);
  bool HoldReconnect(int uid);
  bool StoredAll();
  void ServeFile(int fd);
  void Reply(int fd, int type, int uid, const std::vector<unsigned char>& body);
  void Send(int fd, const std::vector<unsigned char>& bytes);
  std::vector<unsigned char> ExamInfo(int status, int paper, bool askForPackages = false);

  std::string address_;
  int listen_ = -1, fileListen_ = -1, port_ = 0;
  int udp_ = -1, udpReply_ = -1;
  std::thread discovery_;
  std::atomic<int> conn_{-1};
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread accept_, file_;
  std::mutex lock_, sendLock_;
  std::vector<int> received_;
  std::vector<int> firstTypes_;
  std::vector<int> heldReconnects_;  // the uid of each held request
  std::vector<std::pair<int, std::string>> tokens_;
  std::vector<std::string> progress_;  // GBK, as sent
  std::map<int, int> fileRequests_;
  std::map<std::string, std::string> uploads_;
  std::vector<std::pair<std::string, std::string>> uploadLog_;
  std::vector<std::string> events_;
  std::vector<std::thread> workers_;
  // The file connections still being served: the student leaves one open
  // after its transfer until his next one, so the end of the test ends them.
  std::vector<int> servedFiles_;  // guarded by lock_
};

}  // namespace student_test
