// The local socket over which other processes of the same user post and send
// to this process's windows. Started by the first CreateMessageWindow; a
// process without windows never listens. Socket: <UserRuntimeBase()>/win/<pid>.sock,
// mode 0600, and every peer's user id is checked (SO_PEERCRED).
#pragma once

#include <string>

// Path of the socket of a process id.
std::string WindowSocketPath(unsigned pid);
// Starts listening when not yet done; true when listening.
bool StartWindowListener();
