// The file channel's socket, one at a time. The command channel closes it
// when it connects anew, so it stands apart from the transfers that use it.
#pragma once

#include <atomic>
#include <string>

extern std::atomic<int> m_tcpFileSocket;  // -1: none

// Makes fd the current file socket.
void UseFileSocket(int fd);
// Closes the current file socket; a transfer still under way on it is reset.
// why says who gave it up, in the log and to that transfer.
void CloseFileSocket(const std::string& why);
// The same for a transfer that gives its own socket fd up: closed only while
// it is still the current one (another may have replaced it already).
void GiveUpFileSocket(int fd, const std::string& why);
// Why this side closed fd, which a transfer took as its file socket; ""
// when it did not (fd is still the current one, or the console ended it).
std::string WhyFileSocketClosed(int fd);
