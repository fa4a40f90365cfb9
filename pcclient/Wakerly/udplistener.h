// The agent's order loop: wake-up datagrams on one UDP port. "start" from
// the recorded console (or from anyone when none is recorded) starts the
// student client; "close" from this machine ends the loop.
#pragma once

#include "platform/net/sock.h"

namespace wakerly {

enum class OrderResult { kGoOn, kClose };

// Obeys one datagram and logs what it did. The recorded console is read
// afresh from history.ini each time, so a change applies at once.
OrderResult HandleOrder(const net::Datagram& datagram);

// Binds every local address on port and serves orders until "close";
// returns at once when the port cannot be bound.
void RunUdpListener(int port);

}  // namespace wakerly
