// File systems by statfs's f_type, file stamps by stat.

#include "platform/file_system.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <iterator>

namespace platform {

namespace {

// The file systems whose change notifications cannot be trusted: the
// kernel sends inotify events only for changes made through this mount,
// never for those made on the server, on the host or underneath a FUSE
// mount. The one list of them.
struct UntrustedKind {
  uint32_t magic;
  const char* name;
};
constexpr UntrustedKind kUntrusted[] = {
    {0x65735546u, "FUSE"},     // sshfs, bindfs, rclone, ... every FUSE file system
    {0x00006969u, "NFS"},
    {0x0000517Bu, "SMB"},
    {0xFF534D42u, "CIFS"},
    {0xFE534D42u, "SMB2"},
    {0x01021997u, "9p"},       // WSL's Windows drives, virtual machines' shares
    {0x786F4256u, "vboxsf"},   // VirtualBox shared folders
    {0x5346414Fu, "AFS"},
    {0x6B414653u, "kAFS"},
    {0x73757245u, "Coda"},
    {0x00C36400u, "Ceph"},
    {0x0000564Cu, "NCP"},
    {0x0BD00BD0u, "Lustre"},
    {0x47504653u, "GPFS"},
    {0x01161970u, "GFS2"},
    {0x7461636Fu, "OCFS2"},
};

}  // namespace

std::string untrustedFileSystem(const std::string& directory) {
  struct statfs info {};
  if (::statfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return {};
  const auto magic = static_cast<uint32_t>(info.f_type);
  for (const UntrustedKind& kind : kUntrusted) {
    if (kind.magic == magic) return kind.name;
  }
  return {};
}

FileStamp fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace platform
