// A file held open for sending its bytes to sockets. The bytes go from the
// system's file cache to the socket (sendfile), never through a buffer of the
// process, so a file of any size costs the process no memory of its own. The
// object keeps the file open: a holder still sends the bytes of the file it
// opened when the path has since been replaced by another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace net {

class SendableFile {
 public:
  enum class OpenError { kNone, kOpen, kRead };

  // Opens path for reading and asks the system to read it into its cache.
  // kOpen: it cannot be opened; kRead: it is open but no regular file whose
  // size can be told (a folder, a device). errno is in LastError().
  static std::shared_ptr<const SendableFile> Open(const std::string& path, OpenError* error);

  ~SendableFile();
  SendableFile(const SendableFile&) = delete;
  SendableFile& operator=(const SendableFile&) = delete;

  // The size the file had when it was opened.
  std::size_t size() const { return size_; }

  // The same file opened once more, for one sender: senders that share one
  // open file also share its read-ahead, and many at once at different
  // places make it useless. It is the file this object holds, also when its
  // path has been replaced meanwhile. nullptr when it cannot be opened again.
  std::unique_ptr<const SendableFile> OpenForOneSender() const;

  // One send of up to count bytes from offset on to the socket: the bytes
  // sent, 0 when the file ends before offset (it was cut short since it was
  // opened), -1 on an error (LastError()).
  long SendTo(int socket, std::uint64_t offset, std::size_t count) const;

 private:
  SendableFile(int fd, std::size_t size) : fd_(fd), size_(size) {}

  int fd_;
  std::size_t size_;
};

}  // namespace net
