// How many processors this process may use and how many other work leaves it: the kernel's
// texts read right, and a machine kept busy by this process's own threads seen as busy.

#include "platform/processors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using miravel::platform::Control_Group_Processors;
using miravel::platform::Free_Processors;
using miravel::platform::Processor_Count;
using miravel::platform::Runnable_Of_Load_Average;
using miravel::platform::Runnable_Threads;

TEST(Free_Processors, LoadAverageTextGivesItsRunnableThreads) {
    const struct {
        const char* text;
        int runnable;
    } cases[] = {
        {"2.35 3.41 1.79 1/271 30443\n", 1},
        {"15.02 14.97 9.10 17/1034 99999", 17},
        {"0.00 0.00 0.00 0/1 1", 0},
        // Not the kernel's form: no count rather than a wrong one.
        {"", -1},
        {"2.35 3.41 1.79", -1},
        {"2.35 3.41 1.79 ", -1},
        {"2.35 3.41 1.79 x/271 30443", -1},
        {"2.35 3.41 1.79 12 30443", -1},
        {"2.35 3.41 1.79 -3/271 30443", -1},
        {"2.35 3.41 1.79 99999999999/271 1", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Runnable_Of_Load_Average(c.text), c.runnable) << c.text;
}

void Put_File(const QString& path, const QByteArray& contents) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A tree of groups as the kernel mounts them, both versions side by side.
TEST(Free_Processors, ControlGroupQuotasGiveTheLeastOfTheGroupAndThoseAboveRoundedUp) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString r = root.path();
    // Version 1: /a allows 2.5 processors; /a/b, below it, sets none of its own.
    Put_File(r + "/cpu/a/cpu.cfs_quota_us", "250000\n");
    Put_File(r + "/cpu/a/cpu.cfs_period_us", "100000\n");
    Put_File(r + "/cpu/a/b/cpu.cfs_quota_us", "-1\n");
    Put_File(r + "/cpu/a/b/cpu.cfs_period_us", "100000\n");
    // Version 2: /c allows 6, /c/d 1.5, /e none.
    Put_File(r + "/c/cpu.max", "600000 100000\n");
    Put_File(r + "/c/d/cpu.max", "150000 100000\n");
    Put_File(r + "/e/cpu.max", "max 100000\n");
    const std::string base = r.toStdString();
    const struct {
        std::string root, self;
        int processors;
    } cases[] = {
        {base, "4:cpu,cpuacct:/a/b\n0::/\n", 3},
        {base, "4:cpu:/a\n", 3},
        {base, "0::/c/d\n", 2},
        {base, "0::/c\n", 6},
        {base, "0::/e\n", -1},
        {base, "5:cpu,cpuacct:/a/b\n0::/c/d\n", 2},
        // Not the processor controller: no quota of its own.
        {base, "4:memory:/a/b\n", -1},
        // Inside a container the mount's root is the process's own group.
        {base, "0::/elsewhere\n", -1},
        {base + "/c", "0::/d\n", 2},
        {base, "", -1},
        {base, "garbage\n", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Control_Group_Processors(c.root, c.self), c.processors) << c.root << " " << c.self;
}

// As many threads of this process spinning as it may use processors, and the caller: none is
// free for more, whatever else the machine runs.
TEST(Free_Processors, OwnBusyThreadsLeaveNoProcessorFree) {
    const int processors = Processor_Count();
    ASSERT_GE(processors, 1);
    if (Runnable_Threads() < 1) GTEST_SKIP() << "the system does not tell the runnable threads";
    std::atomic<bool> stop{false};
    std::atomic<int> spinning{0};
    std::vector<std::thread> busy;
    for (int i = 0; i < processors; ++i)
        busy.emplace_back([&] {
            spinning.fetch_add(1);
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    while (spinning.load() < processors) std::this_thread::yield();
    const int runnable = Runnable_Threads();
    const int free_beside_them = Free_Processors(1);
    const int free_counting_them = Free_Processors(processors + 1);
    stop = true;
    for (std::thread& t : busy) t.join();
    EXPECT_GE(runnable, processors + 1);
    EXPECT_EQ(free_beside_them, 1);
    EXPECT_GE(free_counting_them, 1);
    EXPECT_LE(free_counting_them, processors);
}

}  // namespace
