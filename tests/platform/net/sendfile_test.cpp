// Files sent to sockets from the system's file cache.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/net/sendfile.h"
#include "platform/net/sock.h"
#include "tests/support/tempdir.h"

namespace {

using net::SendableFile;
using testsupport::TempDir;

struct SocketPair {
  int ours = -1, theirs = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~SocketPair() {
    if (ours >= 0) close(ours);
    if (theirs >= 0) close(theirs);
  }
  // Everything that arrives until the sending side is closed.
  std::string ReadAll() {
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = recv(theirs, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
    return all;
  }
};

// Sends the whole file the way the console does: from offset 0 until done.
bool SendWhole(const SendableFile& file, int socket) {
  for (size_t at = 0; at < file.size();) {
    long n = file.SendTo(socket, at, file.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) >> 3);
  return s;
}

// The file as opened, and its copy opened again for one sender after the
// path was replaced: both send what the file held when it was opened.
TEST(SendableFile, SendsTheFileAsItWasWhenOpenedAlsoAfterItsPathWasReplaced) {
  TempDir dir;
  // Larger than a socket's buffer: it takes many sends.
  const std::string before = Pattern(3 << 20);
  const std::string path = dir.Write("package.zip", before);
  auto file = SendableFile::Open(path, nullptr);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), before.size());

  dir.Write("package.zip.part", "a different package");
  ASSERT_EQ(std::rename((path + ".part").c_str(), path.c_str()), 0);
  auto own = file->OpenForOneSender();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->size(), before.size());

  for (const SendableFile* sender : {file.get(), own.get()}) {
    SCOPED_TRACE(sender == own.get() ? "opened for one sender" : "as opened");
    SocketPair pair;
    std::string got;
    std::thread reader([&] { got = pair.ReadAll(); });
    EXPECT_TRUE(SendWhole(*sender, pair.ours));
    close(pair.ours);
    pair.ours = -1;
    reader.join();
    EXPECT_TRUE(got == before) << got.size();
  }
}

TEST(SendableFile, PathsThatAreNoReadableFileAreTold) {
  TempDir dir;
  dir.Write("sub/inner.txt", "x");
  struct Case {
    std::string path;
    SendableFile::OpenError error;
  };
  const Case cases[] = {
      {dir.File("missing.zip"), SendableFile::OpenError::kOpen},
      {dir.File("sub"), SendableFile::OpenError::kRead},
      {dir.Write("empty.zip", ""), SendableFile::OpenError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SendableFile::OpenError error = SendableFile::OpenError::kNone;
    auto file = SendableFile::Open(c.path, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(file != nullptr, c.error == SendableFile::OpenError::kNone);
    if (file) {
      EXPECT_EQ(file->size(), 0u);
    }
  }
}

TEST(SendableFile, AFileCutShortSinceItWasOpenedEndsTheSendInsteadOfHanging) {
  TempDir dir;
  const std::string path = dir.Write("package.zip", Pattern(100000));
  auto file = SendableFile::Open(path, nullptr);
  ASSERT_TRUE(file);
  ASSERT_EQ(truncate(path.c_str(), 1000), 0);
  SocketPair pair;
  std::string got;
  std::thread reader([&] { got = pair.ReadAll(); });
  EXPECT_FALSE(SendWhole(*file, pair.ours));
  close(pair.ours);
  pair.ours = -1;
  reader.join();
  EXPECT_EQ(got.size(), 1000u);
}

// A student that goes away mid-download must cost the console the transfer,
// never the process (sendfile would raise SIGPIPE).
TEST(SendableFile, APeerThatHasGoneIsAnErrorAndNoSignal) {
  TempDir dir;
  auto file = SendableFile::Open(dir.Write("package.zip", Pattern(1 << 20)), nullptr);
  ASSERT_TRUE(file);
  SocketPair pair;
  close(pair.theirs);
  pair.theirs = -1;
  EXPECT_EQ(file->SendTo(pair.ours, 0, file->size()), -1);
  EXPECT_EQ(net::LastError(), EPIPE);
  // Also once more: nothing of the first failure is left pending.
  EXPECT_EQ(file->SendTo(pair.ours, 0, file->size()), -1);
}

}  // namespace
