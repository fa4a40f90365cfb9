// The command channel to the console: one TCP connection that the student
// client opens (RunTcp), frames by type and dispatches, and the senders of
// every message the student writes on it. The handlers never touch a
// window: they post reports (clientmsg.h) to the main window and write the
// channel state below, which other threads read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "protocol/wire.h"
#include "platform/win/win.h"

// The state of the console link (consolelink.h) under its old names.
extern std::atomic<int>& m_tcpSocket;  // -1: none
extern std::atomic<int32_t>& G_Uid;    // 0 before login and after logout
extern std::atomic<bool>& g_tcpConnected;
extern std::atomic<bool>& g_waitPong;
extern std::atomic<int64_t>& g_lastPingTime;  // seconds since 1970
extern std::atomic<int32_t>& g_missedPings;
extern std::atomic<bool>& g_loginAnswered;
extern std::atomic<bool>& g_scoreArrived;
// The open exam window, which the receive thread posts relay answers and
// scoring results to; 0 when none.
extern std::atomic<HWND> g_hExamWnd;

// Texts of the console link, and the token of the login the link speaks for
// (set with the uid when the console accepts a login, cleared at the logout).
std::string ExamMd5();
void SetExamMd5(const std::string& md5);
std::string ScoreText();
void ClearScoreText();
std::string ExamProgress();
void SetExamProgress(const std::string& text);
std::string LoginToken();
void SetLoginToken(const std::string& token);

// Largest relayed web answer the client takes; a longer claim is a broken
// channel, not an allocation.
constexpr int32_t kMaxProxyReplyLength = 16 * 1024 * 1024;

// Called on the receive thread when exam information asks for every
// package again, before the main window hears of it: the upload queue then
// holds the hand-in until the main window has queued the packages.
void SetOnPackagesAskedAgain(std::function<void()> hook);

void InitSockets();
void CleanupSockets();

// Opens the command channel to g_consoleIp:g_consolePort, reports Mt_TcpOk or
// Mt_TcpErr (lParam = context) and receives until the connection fails or a
// stop is requested. A loop that ends for any other reason than a stop (a
// receive time-out, an error, the console closing) closes the socket and
// reports Mt_Reconn, unless a newer connection replaced it.
void RunTcp(int context, std::stop_token stop = {});
// The thread that pings every 5 s and starts a reconnection when four sends
// in a row failed while connected. Ends when asked to stop or when the main
// window is gone.
void PingTimerProc(std::stop_token stop);
// One round of the ping watchdog, without its pause (tests).
void PingRound();

// Name of a console message type for the log.
std::string GetTcpMsgTypeName(int32_t type);

// Senders. True when the send call did not fail.
bool SendLocked(const wire::Bytes& msg);
bool sendPing();
bool SendCheckUpdate(const std::string& mac, int32_t seatNo);
bool SendLogin(const std::string& userName, const std::string& password);
bool SendLoginConfirm(const std::string& userName, const std::string& password);
bool SendLogout();
bool SendDeviceTestStart();
// The end of the sound check and the retrain (SednRePractice) of a
// logged-in student are kept until the console has read them, and said
// again on the next connection when it had not (consolelink.h).
bool SendDeviceTestEnd();
// On a new connection: when something the student said went out on the lost
// one unread, asks the console to take him back (26), on whose answer it
// goes again. True when it asked.
bool SayAgainWhenTakenBack();
bool SendStuProgress(const std::string& progress);
bool RequestExamMd5();
bool SendConsultLogin();
bool SendToken();
// A login the client kept across its own restart: the account becomes the
// channel's, and its token goes out before any message that names it.
bool ResumeLogin(int32_t uid, const std::string& token);
bool SednRePractice();
bool SendSubmitAns();
bool SendChangeSubmitStatus();
// The submit pair again, for a hand-in the console may not have heard: the
// result the student waits for (or has) is left as it is.
bool SendSubmitAgain();
// The submit pair (its repeat when again), followed on the same connection
// by a reconnect request whose answer shows that the console read the
// hand-in. The ticket of that request.
uint64_t SendHandIn(bool again);
bool sendProxyReq(int32_t seq, const std::string& text);

// The reconnect request (26) and its answer (26 or 27). Each request gets a
// ticket; an answer satisfies the oldest request not yet answered, so a late
// answer to a request that was given up never satisfies a later one. A new
// connection forgets the requests sent on the old one.
uint64_t RequestReconnect();
bool WaitRecovered(uint64_t ticket, int timeoutMs);
bool IsRecoverAnswered(uint64_t ticket);
// Every request sent so far counts as given up, never to be answered.
void ForgetRecoverRequests();

// The console the channels connect to, as the worker threads read it. The
// main window sets it from g_consoleIp and g_consolePort before it starts a
// connection.
void UseConsole(const std::string& ip, int32_t port);
std::string ConsoleIp();
int32_t ConsolePort();
