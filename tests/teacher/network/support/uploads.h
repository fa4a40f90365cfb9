// Answer packages sent to the console's file channel as a student client
// sends them.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "protocol/filechannel.h"
#include "teacher/foundation/tool.h"
#include "base/zip.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/network/support/fixture.h"

namespace nettest {

// A connection to the console's port on loopback.
inline int Open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A connection to the console's port from a loopback address of its own
// (127.0.0.0/8 is this machine's: each address stands for one machine); -1
// when it cannot be made. With rcvbuf, a receive buffer of that size and
// the segments of an Ethernet network (loopback's are 64 KB), so that the
// console's send buffer stays as small as it would be there and a transfer
// cannot end before its student reads.
inline int OpenFrom(const std::string& ip, int port, int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) {
    const int segment = 1448;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &from.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Lets this process open as many descriptors as the system allows it: a
// test that plays hundreds of machines holds both ends of each connection.
inline void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Everything the console sends until it closes.
inline std::string ReadToEnd(int fd) {
  std::string all;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 5000) > 0) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

// Uploads bytes under name; with cut, only that many bytes go before the
// connection is closed; announced, when given, is the size the header
// announces.
inline void Upload(int port, int32_t uid, const std::string& name, const std::string& bytes, long cut = -1,
                   int32_t announced = -1) {
  int fd = Open(port + 1);
  proto::DownloadMsg msg;
  msg.file_size = announced >= 0 ? announced : static_cast<int32_t>(bytes.size());
  msg.file_name = name;
  Bytes out = Concat({Header(TcpFileUploadAns, uid), msg.Encode()});
  out.insert(out.end(), bytes.begin(), cut < 0 ? bytes.end() : bytes.begin() + cut);
  send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  ReadToEnd(fd);
  close(fd);
}

// A package holding one item file.
inline std::string Zip(const TempDir& scratch, const std::string& itemName, const std::string& itemText) {
  std::string item = scratch.path() + "/" + itemName;
  WriteFile(item, itemText);
  std::string archive = scratch.path() + "/pkg.zip";
  EXPECT_TRUE(ZipFolder(archive, {item}));
  return ReadFile(archive);
}

}  // namespace nettest
