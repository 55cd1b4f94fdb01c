#include "platform/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SequentialReadFile::~SequentialReadFile() { close(); }

bool SequentialReadFile::open(const std::string& path) {
  close();
  int fd;
  // Non-blocking, so that a named pipe in a watched directory cannot hold
  // the watcher up; it is refused below like any file that is not regular.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  // Only regular files have contents to fingerprint; a directory or a
  // device opened for reading would not.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // Reads of a regular file never block; clear the flag all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

std::optional<uint64_t> SequentialReadFile::size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

long SequentialReadFile::read(uint8_t* buffer, uint32_t length) {
  if (fd_ < 0) return -1;
  ssize_t got;
  do {
    got = ::read(fd_, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : long(got);
}

void SequentialReadFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
