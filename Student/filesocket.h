// The file channel's socket, one at a time. The command channel closes it
// when it connects anew, so it stands apart from the transfers that use it.
#pragma once

#include <atomic>

extern std::atomic<int> m_tcpFileSocket;  // -1: none

// Closes the current file socket; a transfer still under way on it is reset.
void CloseFileSocket();
