// Dropping the connection a request came on, without sending a byte.
#pragma once

#include <string>

namespace standin {

// Finds this process's TCP socket whose local port is local_port and whose
// peer is remote_addr:remote_port, and shuts it down both ways. True when
// such a socket was found.
bool DropConnection(int local_port, const std::string& remote_addr, int remote_port);

}  // namespace standin
