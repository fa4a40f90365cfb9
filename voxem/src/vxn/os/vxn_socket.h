// Sockets as the network layer uses them.
#pragma once
#include <cstddef>
#include <netdb.h>

enum { VXN_IO_DONE = 0, VXN_IO_AGAIN = 1, VXN_IO_BROKEN = 2, VXN_IO_ERROR = 3 };

// Resolves host and port as a stream address; null on failure. Free it with
// vxn_socket_free_address.
addrinfo *vxn_socket_resolve(const char *host, const char *port);
void vxn_socket_free_address(addrinfo *addr);
// Makes a non-blocking TCP socket with the library's options and starts the
// connect. Returns the socket, with *in_progress set when the connect goes on;
// -1 on failure.
int vxn_socket_connect(const addrinfo *addr, bool *in_progress);
// Writes until everything is written or the socket refuses; *written gets the count.
int vxn_fd_send(int fd, const void *bytes, size_t n, size_t *written);
// One receive; *got gets the count (0 with VXN_IO_BROKEN means the peer closed).
int vxn_fd_recv(int fd, void *bytes, size_t n, size_t *got);
void vxn_socket_close(int fd);
// True when the socket's connect went through (no error pending on it).
bool vxn_socket_connected(int fd);
// A connected pair of local stream sockets, both non-blocking; 0 or -1.
int vxn_socket_pair(int *first, int *second);
