// tools/common/ against real descriptors: /dev/full, pipes whose reader went
// away, closed standard output in a child process, real signals; and the text
// the tools show people (escapes, units, progress lines).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tools/common/JsonLines.h"
#include "tools/common/Output.h"
#include "tools/common/Progress.h"
#include "tools/common/Signals.h"
#include "tools/common/Text.h"
#include "tools/common/Tool.h"

using namespace Vornet::Grabix::Tools;
using namespace std::chrono_literals;

namespace ToolsTests {
namespace {

// Everything readable on `fd` until its writers are gone.
std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    // Signed, because read returns -1 on an error; that ends the loop just as 0 at the end of the
    // data does, and the text read so far is returned.
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

// An anonymous temporary file whose content a test reads back.
struct TempFile {
    TempFile() : file(std::tmpfile()) {}
    ~TempFile() { std::fclose(file); }
    int Fd() const { return fileno(file); }
    std::string Content() const {
        // The stream under test writes through the same descriptor and so shares its offset, which
        // stands behind the last byte written. Without the rewind nothing would be read; reading
        // to the end puts the offset back.
        lseek(Fd(), 0, SEEK_SET);
        return ReadAll(Fd());
    }
    std::FILE* file;
};

TEST(ToolsText, EscapeTextWritesControlCharactersAsEscapes) {
    // The bytes c2 9b are the control character U+009B and get escaped, while c2 a0 (U+00A0) and
    // the invalid byte ff pass unchanged. The literal is split before "31m" because a hex escape
    // would take in the digits that follow. The text with a zero byte needs its length of 8, or
    // the string would end at "nul".
    const std::pair<std::string, std::string> cases[] = {
        {"HD Webcam C920", "HD Webcam C920"},
        {"two\nlines", "two\\nlines"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009b31m"},
        {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
        {"bad \xff utf8", "bad \xff utf8"},
    };
    for (const auto& [text, escaped] : cases) {
        SCOPED_TRACE(escaped);
        EXPECT_EQ(EscapeText(text), escaped);
    }
}

TEST(ToolsText, BytesAndDurationsInShortUnits) {
    const std::pair<std::uint64_t, const char*> bytes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10 * 1024 * 1024 + 1, "10 MiB"},
        {3ull << 30, "3.0 GiB"},
        {~0ull, "16 EiB"},
    };
    for (const auto& [value, text] : bytes) EXPECT_EQ(FormatBytes(value), text) << value;
    // Fractions of a second are dropped, not rounded (59.9 gives 0:59), and hours run on past a
    // day: 90061 = 25 * 3600 + 61. Negative and absurdly large values give "?".
    const std::pair<double, const char*> durations[] = {
        {0, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3600, "1:00:00"}, {90061, "25:01:01"}, {-1, "?"}, {1e300, "?"},
    };
    for (const auto& [value, text] : durations) EXPECT_EQ(FormatDuration(value), text) << value;
}

TEST(ToolsOutput, FailedWritesThrowNamingTheStreamAndTheReason) {
    struct Case {
        const char* name;
        std::function<int()> open;  // returns the descriptor to write to
        const char* reason;
    };
    int pipeEnds[2] = {-1, -1};
    const Case cases[] = {
        {"full device", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, "No space left on device"},
        {"read-only descriptor", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, "Bad file descriptor"},
        {"pipe without reader",
         [&pipeEnds] {
             EXPECT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
             // With the only read end closed before the descriptor is handed out, the first write
             // already fails with EPIPE.
             close(pipeEnds[0]);
             return pipeEnds[1];
         },
         "Broken pipe"},
    };
    // As RunTool does: a closed pipe is a failed write, not a fatal signal.
    signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.open();
        ASSERT_GE(fd, 0);
        OutputStream out(fd, "the test stream");
        try {
            out.Write("some text\n");
            ADD_FAILURE() << "the write did not fail";
        } catch (const WriteError& error) {
            const std::string message = error.what();
            // Only the start and the reason are checked, since a hint may follow the reason, as
            // "(the reader went away)" does in the RunTool test below.
            EXPECT_EQ(message.rfind("cannot write to the test stream: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        close(fd);
    }
    // A forked child inherits an ignored signal. With the default back in place, the broken pipe
    // case of the RunTool test shows that RunTool itself ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
}

TEST(ToolsOutput, ReaderGoneOnlyWhenThePipesReaderClosed) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    OutputStream out(ends[1], "pipe");
    EXPECT_FALSE(out.ReaderGone());
    // Nobody reads these bytes, so the next checks run with data waiting in the pipe: it must not
    // be taken for a reader that left, nor hide that the reader closed.
    out.Write("still read\n");
    EXPECT_FALSE(out.ReaderGone());
    close(ends[0]);
    EXPECT_TRUE(out.ReaderGone());
    close(ends[1]);

    TempFile file;
    EXPECT_FALSE(OutputStream(file.Fd(), "file").ReaderGone());
}

TEST(ToolsJson, JsonLinesAreOneLineEachAndSurviveBadUtf8) {
    TempFile file;
    OutputStream out(file.Fd(), "file");
    WriteJsonLine(out, Json{{"name", "bad \xff byte"}, {"multi", "a\nb"}, {"none", OptionalJson(std::nullopt)}});
    WriteJsonLine(out, Json{{"second", 2}});
    // The invalid byte ff comes out as U+FFFD (ef bf bd). The line break inside "a\nb" is escaped,
    // so a raw newline occurs only at the end of a record, and the keys keep the order in which
    // they were given.
    EXPECT_EQ(file.Content(),
              "{\"name\":\"bad \xef\xbf\xbd byte\",\"multi\":\"a\\nb\",\"none\":null}\n"
              "{\"second\":2}\n");
    EXPECT_EQ(DumpJson(Json{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

TEST(ToolsProgress, RenderShowsWhatIsKnown) {
    ProgressValues values;
    // Half of 2 MiB in 2 s makes 512 KiB/s, and the remaining 1 MiB at that rate takes 2 s more.
    // The newline in the item name must come out escaped, or it would break the row.
    values.bytesDone = 1 << 20;
    values.bytesTotal = 2 << 20;
    values.itemsDone = 1;
    values.itemsTotal = 2;
    values.currentItem = "00001.MTS\n";
    EXPECT_EQ(ProgressDisplay::Render(values, 2s, true),
              "[==========>         ]  50%  1.0 MiB / 2.0 MiB  512 KiB/s  0:02 left  1/2  00001.MTS\\n");
    EXPECT_EQ(ProgressDisplay::Render(values, 2s, false),
              "50%  1.0 MiB / 2.0 MiB  512 KiB/s  0:02 left  1/2  00001.MTS\\n");

    ProgressValues unknown;
    // Without totals there is no percentage, no time left and a bare item count. With no time
    // elapsed, as in the last check, the rate is left out too.
    unknown.bytesDone = 4096;
    unknown.itemsDone = 3;
    EXPECT_EQ(ProgressDisplay::Render(unknown, 1s, true), "[                    ]  4.0 KiB  4.0 KiB/s  3");
    EXPECT_EQ(ProgressDisplay::Render(ProgressValues{}, 0s, false), "0 B");
}

TEST(ToolsProgress, LinesComeByIntervalAndNewItemWhileTheBarRedrawsInPlace) {
    // All times are passed in, counted from this fixed point, so the test never sleeps and the
    // rates come out exact.
    const auto start = ProgressDisplay::Clock::time_point{};
    ProgressValues values;
    values.bytesTotal = 100;
    values.itemsTotal = 2;
    {
        TempFile file;
        OutputStream out(file.Fd(), "file");
        ProgressDisplay lines(out, ProgressDisplay::Style::Lines, start, 5s);
        values.bytesDone = 10;
        lines.Update(values, start + 1s);  // first: shown
        values.bytesDone = 20;
        lines.Update(values, start + 2s);  // too soon: not shown
        values.itemsDone = 1;
        lines.Update(values, start + 3s);  // new item: shown
        values.bytesDone = 40;
        lines.Update(values, start + 9s);  // interval passed: shown
        values.bytesDone = 100;
        values.itemsDone = 2;
        lines.Finish(values, start + 10s);
        lines.Update(values, start + 20s);  // after Finish: nothing
        // The time left comes from the unrounded rate: at 3 s, 20 B make 6.67 B/s, shown as 6, and
        // the remaining 80 B take 12 s, where 6 B/s would give 13. At 9 s, 60 B at 4.44 B/s take
        // 13.5 s, shown as 0:13.
        EXPECT_EQ(file.Content(),
                  "10%  10 B / 100 B  10 B/s  0:09 left  0/2\n"
                  "20%  20 B / 100 B  6 B/s  0:12 left  1/2\n"
                  "40%  40 B / 100 B  4 B/s  0:13 left  1/2\n"
                  "100%  100 B / 100 B  10 B/s  2/2\n");
    }
    {
        TempFile file;
        OutputStream out(file.Fd(), "file");
        // The width of 30 cuts the row to 29 characters, before the byte counts that would follow
        // the percentage.
        ProgressDisplay bar(out, ProgressDisplay::Style::Bar, start, 5s, 30);
        values.bytesDone = 50;
        values.itemsDone = 1;
        bar.Update(values, start + 1s);
        bar.Update(values, start + 1s + 50ms);  // within 100 ms: not redrawn
        bar.Finish(values, start + 2s);
        // Each drawing returns to the start of the row and erases what is left behind the new
        // text. Finish draws again and adds the newline, so later output starts on a fresh row.
        EXPECT_EQ(file.Content(), "\r[==========>         ]  50%  \x1b[K\r[==========>         ]  50%  \x1b[K\n");
    }
}

TEST(ToolsSignals, SigtermBecomesAStopRequestFlagEventfdAndCallback) {
    std::atomic<int> calls{0};
    StopSignals stop([&calls] { ++calls; });
    EXPECT_FALSE(stop.Requested());
    EXPECT_FALSE(stop.Event().IsRaised());
    pollfd ready{static_cast<int>(stop.Event().Native()), POLLIN, 0};
    // A timeout of 0 only looks at the descriptor: it must not be readable before the signal.
    EXPECT_EQ(poll(&ready, 1, 0), 0);

    // SIGTERM would end the test process by default, so `stop` must exist before it is sent.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the eventfd did not become readable";
    EXPECT_TRUE(stop.Requested());
    EXPECT_EQ(stop.Received(), SIGTERM);
    EXPECT_TRUE(stop.Event().IsRaised());
    // The event may be raised before the callback has run, so the count gets about a second to
    // change.
    for (int i = 0; i < 1000 && calls.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(calls.load(), 1);
}

TEST(ToolsSignals, WithoutASignalTheWatcherEndsWithTheObject) {
    std::atomic<int> calls{0};
    {
        StopSignals stop([&calls] { ++calls; });
    }
    // Checked after the destructor has returned, so a callback made while the watcher shuts down
    // would be counted too. A watcher that never ended would show as a hanging test.
    EXPECT_EQ(calls.load(), 0);
}

// What RunTool made of `body` in a child process whose standard output was
// prepared by `setUp`: the exit status and what it wrote to stderr.
struct ToolRun {
    int status = -1;
    std::string err;
};

ToolRun RunInChild(const std::function<void()>& setUp, const std::function<ExitCode()>& body) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(errPipe[0]);
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[1]);
        setUp();
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so
        // pending test output is not printed twice.
        _exit(RunTool("tool", body));
    }
    // The parent's copy of the write end must go, or ReadAll would never see the end of the pipe.
    close(errPipe[1]);
    ToolRun run;
    // Read before waiting: a child that fills the pipe blocks until someone reads, and waitpid
    // would then never return.
    run.err = ReadAll(errPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal gives more than 128, for example 141 for SIGPIPE (13), so it cannot pass
    // for one of the expected codes 0 to 2.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(ToolsRunTool, ExitCodesAndOneLineOnStderrForEveryFailure) {
    // The set-ups run in the child after the fork, so replacing or closing descriptor 1 leaves the
    // test's own output alone.
    const auto toFull = [] {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    };
    const auto closed = [] { close(STDOUT_FILENO); };
    const auto toNull = [] {
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    };
    const auto toBrokenPipe = [] {
        int ends[2];
        // No case expects 99, so a failed set-up shows as a wrong status.
        if (pipe(ends) != 0) _exit(99);
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
    };
    const auto write = [] {
        StandardOutput().Write("report\n");
        return ExitCode::Done;
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<ExitCode()> body;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"done", toNull, write, 0, ""},
        {"failed", toNull, [] { return ExitCode::Failed; }, 1, ""},
        {"usage error", toNull, []() -> ExitCode { throw UsageError("--frames=x: N must be a number"); }, 2,
         "tool: --frames=x: N must be a number\nTry 'tool --help'.\n"},
        {"other exception", toNull, []() -> ExitCode { throw std::runtime_error("no such device"); }, 1,
         "tool: no such device\n"},
        {"full device", toFull, write, 1, "tool: cannot write to stdout: No space left on device\n"},
        {"closed stdout", closed, write, 1,
         "tool: cannot write to stdout: Bad file descriptor (the stream is closed or not open for writing)\n"},
        {"pipe without reader, SIGPIPE ignored by RunTool", toBrokenPipe, write, 1,
         "tool: cannot write to stdout: Broken pipe (the reader went away)\n"},
        {"std::cout to a full device is caught by the final flush", toFull,
         [] {
             // The text may sit in a buffer while the body reports Done; the error then appears
             // only at the flush, and the status must still become 1.
             std::cout << "report\n";
             return ExitCode::Done;
         },
         1, "tool: cannot write to stdout: the C++ output stream failed\n"},
        {"a file opened while stdout is closed does not take its number", closed,
         [] {
             // open returns the lowest free number, which would be 1 if nothing held it after
             // stdout was closed. Failed is the wanted result here: status 1 with nothing on
             // stderr.
             const int fd = open("/dev/null", O_WRONLY);
             return fd == STDOUT_FILENO ? ExitCode::Done : ExitCode::Failed;
         },
         1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunInChild(c.setUp, c.body);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
}  // namespace ToolsTests
