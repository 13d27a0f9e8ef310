// Tests of reference counting from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestDoubles.h"

namespace GrabixTest {
namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 5000;

// With 8 threads adding 5000 references each, the count must be exactly 40000; an increment that
// was not atomic could lose updates and leave it lower.
TEST(RefCountThreads, ConcurrentAddRefAndReleaseLoseNoCount) {
    Vornet::RefCountImpl counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) counter.AddRefImpl();
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Fatal on purpose: the second half releases exactly this many times, and with a lower count
    // zero would be reached too early.
    ASSERT_EQ(counter.GetRefCountImpl(), static_cast<unsigned>(kThreads * kPerThread));

    // Exactly one release sees the count reach zero.
    std::atomic<int> reachedZero{0};
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                // Uses the value returned by the release itself. Reading the count separately
                // could let several threads see the same zero.
                if (counter.ReleaseImpl() == 0) reachedZero.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(reachedZero.load(), 1);
    EXPECT_EQ(counter.GetRefCountImpl(), 0u);
}

TEST(RefCountThreads, SharedObjectIsDestroyedOnceByTheLastHandle) {
    std::atomic<int> destroyed{0};
    auto factory = Peer::MakeEmpty();
    std::vector<std::thread> threads;
    {
        auto monitor = MakeMonitor("M", &destroyed);
        boost::intrusive_ptr<ICaptureFactory> host(factory);
        for (int t = 0; t < kThreads; ++t) {
            // Capturing by value gives each thread its own handles. The block ends before the
            // joins, so the monitor's last handle may be dropped on any of the threads.
            threads.emplace_back([monitor, host] {
                for (int i = 0; i < kPerThread / 10; ++i) {
                    boost::intrusive_ptr<IDeviceMonitor> copy = monitor;
                    boost::intrusive_ptr<ICaptureFactory> factoryCopy = host;
                }
            });
        }
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(destroyed.load(), 1);
    // All copies of `host` are gone, which leaves `factory` as the only handle.
    EXPECT_EQ(factory->GetRefCount(), 1u);
}

}  // namespace
}  // namespace GrabixTest
