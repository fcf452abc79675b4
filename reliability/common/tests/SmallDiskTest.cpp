// The full disk of the storage scenarios: writing fails with ENOSPC while it is full and works
// again once the filler is gone, and nothing of it is seen outside this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kova/reliability/SmallDisk.h"
#include "kova/testsupport/TempRoot.h"

using kova::reliability::SmallDisk;

TEST(SmallDiskTest, FullThenReleased) {
    // Each case runs in a process of its own, not yet threaded, as the namespace requires.
    if (auto why = kova::reliability::enterPrivateMountNamespace()) GTEST_SKIP() << *why;
    kova::testsupport::TempRoot root;
    SmallDisk disk(root.path() / "disk", 256 * 1024);
    EXPECT_GT(disk.freeBytes(), 200u * 1024);

    disk.fill();
    const auto file = disk.path() / "data";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(8192, 'x');
    EXPECT_EQ(::write(fd, block.data(), block.size()), -1);
    EXPECT_EQ(errno, ENOSPC);

    disk.release();
    EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ::close(fd);
}
