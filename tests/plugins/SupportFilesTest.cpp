// The plug-ins' file helpers and mount-table parser on hostile input: files
// that are not regular files, files larger than a read's bound, and mount
// table lines that no real mount produces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "camcorder/MountTable.h"
#include "support/Files.h"

namespace PluginTests {
namespace {

using namespace std::chrono_literals;
using Vornet::Grabix::Plugins::MountEntry;
using Vornet::Grabix::Plugins::ParseMountTable;
using Vornet::Grabix::Plugins::ReadTextFile;

// Runs `read` on another thread; when it has not returned within two seconds
// (a FIFO that blocks its open), opens the FIFO `fifo` for writing and closes
// it, which lets the blocked open and read finish, and reports the hang.
template <class Read>
void ExpectPromptAndUnblock(const std::string& fifo, Read read) {
    // The explicit async policy matters: a deferred task would run only inside get(), on this
    // thread, where nothing could release a blocked open.
    auto result = std::async(std::launch::async, read);
    if (result.wait_for(2s) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on the FIFO " << fifo;
        // With O_NONBLOCK this open fails with ENXIO when no reader is waiting, so the rescue
        // cannot itself block. Closing the writer gives the reader end of file.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    // Joins the task and rethrows here whatever `read` threw, so an exception fails the test
    // rather than being lost.
    result.get();
}

TEST(SupportFilesTest, ReadsOnlyRegularFilesAndBoundsTheRead) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    MakeDirectories(dir / "directory");
    WriteFile(dir / "exact", std::string(64, 'x'));
    WriteFile(dir / "longer", std::string(65, 'x'));
    struct Case {
        const char* name;
        std::string path;
        bool read;
        int error;
    };
    // With the 64-byte limit, the files of 64 and 65 bytes pin the boundary: the first is read
    // whole, the second gives EFBIG rather than a truncated text. /dev/zero never ends, so it must
    // be refused by its type. The kernel file is a regular file whose reported size is 0, so the
    // read cannot rely on that size.
    const Case cases[] = {
        {"a FIFO", fifo, false, EINVAL},
        {"/dev/zero", "/dev/zero", false, EINVAL},
        {"a directory", dir / "directory", false, EINVAL},
        {"a missing file", dir / "missing", false, ENOENT},
        {"a file of exactly the limit", dir / "exact", true, 0},
        {"a file one byte over the limit", dir / "longer", false, EFBIG},
        {"a kernel file", "/proc/self/mountinfo", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing by reference is sound because the helper returns only after the task has
        // finished.
        ExpectPromptAndUnblock(c.path, [&] {
            std::string text;
            int error = 0;
            // The live mount table easily exceeds 64 bytes, so paths under /proc/ get 16 MiB (1 <<
            // 24).
            const std::size_t limit = c.path.rfind("/proc/", 0) == 0 ? 1u << 24 : 64u;
            EXPECT_EQ(c.read, ReadTextFile(c.path, text, error, limit));
            EXPECT_EQ(c.error, error);
            // Checked for refused files as well: a failed read must not leave more than the limit
            // in `text`.
            EXPECT_LE(text.size(), limit);
            if (c.read && c.path == dir / "exact") {
                EXPECT_EQ(64u, text.size());
            }
        });
    }
}

TEST(SupportFilesTest, MountTableLinesThatNoMountHasAreRefused) {
    struct Case {
        const char* name;
        std::string line;
        bool kept;
    };
    // Each refused line differs from a valid one in a single respect. The doubled backslash puts
    // the octal escape itself into the line: \040 stands for a space, while \000 would decode to a
    // NUL that ends a C string early, turning "/media/card\000/evil" into "/media/card". Signs and
    // tails are listed because lenient number parsing, as in strtoul, accepts "+17" and stops
    // quietly at the x of "17x"; 99999999999 does not fit in 32 bits.
    const Case cases[] = {
        {"a plain line", "36 1 8:17 / /media/card rw,relatime shared:1 - vfat /dev/sdb1 rw", true},
        {"an escaped space", "36 1 8:17 / /media/my\\040card rw - vfat /dev/sdb1 rw", true},
        {"a NUL in the mount point", "36 1 8:17 / /media/card\\000/evil rw - vfat /dev/sdb1 rw", false},
        {"a NUL in the source", "36 1 8:17 / /media/card rw - vfat /dev/sdb1\\000x rw", false},
        {"negative device numbers", "36 1 -1:-1 / /media/card rw - vfat /dev/sdb1 rw", false},
        {"a signed minor", "36 1 8:+17 / /media/card rw - vfat /dev/sdb1 rw", false},
        {"device numbers with a tail", "36 1 8:17x / /media/card rw - vfat /dev/sdb1 rw", false},
        {"a huge device number", "36 1 99999999999:1 / /media/card rw - vfat /dev/sdb1 rw", false},
        {"a negative mount id", "-36 1 8:17 / /media/card rw - vfat /dev/sdb1 rw", false},
        {"no separator", "36 1 8:17 / /media/card rw vfat /dev/sdb1 rw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MountEntry> entries = ParseMountTable(c.line + "\n");
        // ASSERT rather than EXPECT, so that a wrongly refused line ends the test before
        // entries[0] is read from an empty vector.
        ASSERT_EQ(c.kept ? 1u : 0u, entries.size());
        if (c.kept) {
            // The kept lines share id 36, device 8:17 and source, so one set of expectations
            // serves them all.
            EXPECT_EQ(36u, entries[0].id);
            EXPECT_EQ(8u, entries[0].major);
            EXPECT_EQ(17u, entries[0].minor);
            EXPECT_EQ("/dev/sdb1", entries[0].source);
        }
    }
}

}  // namespace
}  // namespace PluginTests
