#include "platform/dirsearch.h"

namespace platform {

struct DirectorySearch::Impl {};

DirectorySearch::DirectorySearch(const std::string&) {}
DirectorySearch::~DirectorySearch() = default;
bool DirectorySearch::next(DirectoryMatch&) { return false; }
bool wildcardMatch(const std::string&, const std::string&) { return false; }

}  // namespace platform
