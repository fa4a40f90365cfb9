// The two blocking network steps of reading a configuration: the server list
// and the choice of the fastest server.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// HTTP GET of the server-list URL; copies at most size bytes of the reply
// (headers included) into out. Returns the number of bytes, or -1.
int vxn_server_list_get(const char *url, char *out, size_t size, int timeout_s);
// The first candidate in list order that has a TCP connection when the first
// one connects (waiting up to wait_ms). Returns 0 with out set, or -1.
int vxn_fastest_server(const std::vector<std::string> &list, std::string *out, int wait_ms = 2000);
