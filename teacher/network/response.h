// Handling of every message of a student on the command channel, the
// console's own sends to students, the login and web-request relays, and the
// messages of the scoring link. Handlers run on the network's reader thread
// (student messages), the HTTP worker (relay callbacks) or the scoring
// link's receive thread, and never wait on anything slow.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command.h"
#include "protocol/wire.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/socketserver.h"

struct CurlRequest;

// The handler the console's network hands its students' messages to.
std::unique_ptr<StudentMessageHandler> MakeStudentMessages();

// Dispatches one whole message of a student (the reader thread).
void HandleStudentMessage(const ConnPtr& conn, const wire::Bytes& msg);
// False for a type that the console drops unhandled.
bool HasStudentHandler(int32_t type);

// ---- login relay ----
void recvLogin(const ConnPtr& conn, const wire::Bytes& msg);
void recvLoginConfirm(const ConnPtr& conn, const wire::Bytes& msg);
void loginHttpCb(std::unique_ptr<CurlRequest> request, int32_t type);
void SendStuMultiLogin(const ConnPtr& conn, const std::vector<proto::AccountEntry>& list);
void UpdateLoginStuTokenInfo(const ConnPtr& conn, const wire::Bytes& msg);
void recvStartTest(const ConnPtr& conn, const wire::Bytes& msg);

// ---- student messages ----
void sendPong(const ConnPtr& conn, const wire::Bytes& msg);
void recvCheckUpdate(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuLogout(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuUploadAnsEnd(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuDeviceTestStart(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuDeviceTestEnd(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuProgress(const ConnPtr& conn, const wire::Bytes& msg);
void SendExamMd5(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuConsultLogin(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuReconnect(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuUnsentAnswers(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuRetrain(const ConnPtr& conn, const wire::Bytes& msg);
void recvSubmitAns(const ConnPtr& conn, const wire::Bytes& msg);
void recvStuPreSubmitAns(const ConnPtr& conn, const wire::Bytes& msg);

// ---- console sends ----
void SendExamInfo(std::vector<ExamPaperInfo> papers, const ConnPtr& target, bool restoreDeclined);
void SendStuVersion(const ConnPtr& conn, int32_t seat);
// The uid of every connection it went to (0 for one without a student), in
// the order of the connections.
std::vector<int32_t> SendClientExit();
void SendStuLogout(int32_t uid);
void SendUpdateSeatNo(const ConnPtr& conn, int32_t seat);
// The teacher moved the machine of mac from seat oldNo to newNo (the seat
// plan holds it already): its machine is told when it is connected, and told
// again when a later seat check of it still claims oldNo.
void TellNewSeat(const std::string& mac, int32_t oldNo, int32_t newNo);
void SendHandle(int32_t uid, int32_t flag, int32_t handling);
void SendReconnectResult(int32_t uid, int kind);
void sendCancelRecover(int32_t uid);
void SendTcpMsg(const ConnPtr& conn, int32_t type);

// ---- scoring messages ----
void sendSpeakAnsInfo();
void sendEvaluateExamInfo();
void sendEvaluateExamInfoTask();
void sendEvaluateFinish(const proto::EvalEndInfo& info);
void sendStuAnswerFinish(const std::string& uidText);
// Queues the student's end of answering (118) of the exam number: the
// scoring link sends it once his jobs are out. There is no other way to send
// one.
void SendStuFinishMessage(int32_t uid, const std::string& examNo);
void sendStuUpdateTotals(int32_t uid, int32_t total);
void sendStuEvaluteFinish(int32_t uid, bool success, int32_t contentId, const std::optional<std::string>& text);
// Dispatches one whole message of the scoring process (its receive thread).
void HandleEvaluateMessage(const wire::Bytes& msg);
// logPrefix starts each log line: the WM_COPYDATA fallback marks its own.
void recvEvaluateStatus(const proto::StudentEvaluateStatus& status, const char* logPrefix = "");

// ---- web-request relay ----
void SendProxyInfo(const ConnPtr& conn, int32_t uid);
void RecvStuProxyRequestJson(const ConnPtr& conn, const wire::Bytes& msg);
// The request text as the URL with its query ("" when it is not a usable
// request); method 0 GET, 1 POST.
std::string ParseProxyRequest(const std::string& text, int& method);
