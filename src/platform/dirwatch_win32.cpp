#include "platform/dirwatch.h"

namespace platform {

struct DirectoryWatchSet::Impl {
  std::vector<std::string> directories;
};

DirectoryWatchSet::DirectoryWatchSet() : impl_(std::make_unique<Impl>()) {}
DirectoryWatchSet::~DirectoryWatchSet() = default;
bool DirectoryWatchSet::add(const std::string& directory) {
  impl_->directories.push_back(directory);
  return false;
}
std::size_t DirectoryWatchSet::size() const { return impl_->directories.size(); }
const std::string& DirectoryWatchSet::directory(std::size_t index) const {
  return impl_->directories[index];
}
std::vector<Waitable*> DirectoryWatchSet::waitables() { return {}; }
std::vector<DirectoryChange> DirectoryWatchSet::takeChanges(std::size_t) { return {}; }

}  // namespace platform
