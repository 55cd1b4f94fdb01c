#include "platform/file_system.h"

#include <gtest/gtest.h>

using namespace platform;

// A share is told by its path alone, without asking the network.
TEST(UntrustedFileSystems, SharesByTheirPath) {
  EXPECT_EQ(untrustedFileSystem("\\\\server\\share\\thesis\\"), "network share");
  EXPECT_EQ(untrustedFileSystem("//server/share/thesis/"), "network share");
  EXPECT_EQ(untrustedFileSystem("\\\\?\\UNC\\server\\share\\thesis\\"), "network share");
  EXPECT_EQ(untrustedFileSystem("C:\\"), "");
}
