// The local HTTP proxy of a score review: student machines without Internet
// access of their own reach the web service through it while the review is
// open. The proxy is an outside program, "vazezezu" in the console's folder,
// started on the first free TCP port from 6000 to 6099 and ended, with the
// processes it started, when the teacher ends the review from the exam list,
// when the review's page fails or its window cannot be made, when the next
// review starts, or when the console exits.
//
// The exam-room window runs a review with RunReviewWithProxy (its mask, the
// exam-list refresh and g_consultMode stay its own business).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/win.h"

constexpr int kProxyFirstPort = 6000;
constexpr int kProxyLastPort = 6099;
constexpr const char* kProxyProgram = "vazezezu";

// The first port of [first, last] that a TCP socket can bind on every local
// address; last when none can (logged per port).
int FindFreePort(int first, int last);
int FindProxyPort();
// The proxy's program path and arguments: folder/vazezezu -H 0.0.0.0 -p port.
std::vector<std::string> ProxyCommand(const std::string& folder, int port);
// Starts the proxy hidden; its process id, 0 when it could not be started
// (both logged).
ProcessId StartLocalProxy(const std::string& folder, int port);
// Ends program and every process it started; logs "终止成功！" or "终止失败！".
void terminateProcessTree(ProcessId program);

// The proxy of the open review (at most one is remembered).
// Finds the port (g_proxyPort) and starts the proxy from the console's folder.
void StartReviewProxy();
// Ends the remembered proxy, if any. Also called when the console exits.
void EndReviewProxy();
// The remembered proxy's process id, 0 when none.
ProcessId ReviewProxyProcess();

// Starts the proxy, runs the review window modally under parent (defaultOp
// as CCefConsultWnd::CreateWnd takes it) and answers the window's modal
// result (1 closed by the teacher, 2 page failure, 0 when the window could
// not be made). A review closed by the teacher keeps its proxy unless
// endsProxy, asked with the result once the window is gone, says so:
// students of a session that goes on keep reaching the web through it (the
// next review or the console's exit ends it). Any other result ends it.
UINT RunReviewWithProxy(HWND parent, bool defaultOp, const std::function<bool(UINT)>& endsProxy);
