// A folder on a small disk of its own (a 2 MB tmpfs) for the length of a
// test, which the test fills with a file and empties again. Mounting needs
// the right to; the test skips without it (mounted() is false).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "teacher/database/sqlitedb.h"

class SmallDisk {
 public:
  explicit SmallDisk(std::string folder) : m_folder(std::move(folder)) {
    std::filesystem::create_directories(m_folder);
    if (::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=2m") == 0)
      m_mounted = true;
    else
      m_error = std::strerror(errno);
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& error() const { return m_error; }

  // Folds the journal of the database at path into its file: the next write
  // to it needs new room on the disk.
  static void FoldJournal(const std::string& path) {
    CSqliteDb side;
    side.Open(path);
    side.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }

  // Writes until the disk has no room left.
  void Fill() {
    std::ofstream out(m_folder + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  void MakeRoom() { std::filesystem::remove(m_folder + "/filler"); }

 private:
  std::string m_folder;
  bool m_mounted = false;
  std::string m_error;
};
