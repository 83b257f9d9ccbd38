// The exported serial port functions against a real pseudo-terminal.
#include "halyx/halyx.h"
#include "support/pty.h"
#include "support/read_collector.h"
#include "support/error_text.h"
#include "serial/serial_port.h"

#include <asm/termbits.h>  // termios2: sees any line speed, unlike <termios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using halyx::test::BytePattern;
using halyx::test::PtyPair;
using halyx::test::ReadCollector;

// An open port on the terminal side of a pseudo-terminal, closed at the end.
class SerialPortTest : public testing::Test {
protected:
    void Open(int32_t baud = 0) {
        halyx_serial_config config{pty.slavePath().c_str(), baud, 100, 1};
        ASSERT_EQ(halyx_serial_open(&config, &io), HALYX_OK);
        io.set_read_callback(io.user, &ReadCollector::Callback, &collector);
    }

    void TearDown() override { halyx_serial_io_close(&io); }

    PtyPair pty;
    halyx_serial_io io{};
    ReadCollector collector;
};

// Line settings of the terminal side, read through the master (which reports
// its peer's settings).
struct termios2 LineSettings(const PtyPair& pty) {
    struct termios2 settings {};
    EXPECT_EQ(ioctl(pty.master(), TCGETS2, &settings), 0);
    return settings;
}

// Sets everything the port must undo: canonical mode with echo, parity,
// 7 bits, two stop bits, hardware and software flow control, output
// processing, CR/LF translation.
void SpoilLineSettings(const PtyPair& pty) {
    struct termios2 settings = LineSettings(pty);
    settings.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    settings.c_iflag |= IXON | IXOFF | ICRNL | INLCR | ISTRIP;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    ASSERT_EQ(ioctl(pty.master(), TCSETS2, &settings), 0);
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct BaudCase {
    int32_t requested;
    speed_t expected;
    tcflag_t expectedCode;  // CBAUD bits: the standard constant, or BOTHER
};

class SerialOpenBaudTest : public testing::TestWithParam<BaudCase> {};

TEST_P(SerialOpenBaudTest, ConfiguresRawEightNOneAtTheRequestedSpeed) {
    const BaudCase& c = GetParam();
    PtyPair pty;
    SpoilLineSettings(pty);
    halyx_serial_config config{pty.slavePath().c_str(), c.requested, 0, 0};
    halyx_serial_io io{};
    ASSERT_EQ(halyx_serial_open(&config, &io), HALYX_OK);

    const struct termios2 s = LineSettings(pty);
    EXPECT_EQ(s.c_ospeed, c.expected);
    EXPECT_EQ(s.c_ispeed, c.expected);
    EXPECT_EQ(s.c_cflag & CBAUD, c.expectedCode);
    EXPECT_EQ(s.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(s.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(s.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(s.c_oflag & OPOST, 0u);
    EXPECT_EQ(s.c_cc[VMIN], 0);
    EXPECT_EQ(s.c_cc[VTIME], 0);

    halyx_serial_io_close(&io);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SerialOpenBaudTest,
                         testing::Values(BaudCase{0, 115200, B115200}, BaudCase{-9600, 115200, B115200},
                                         BaudCase{9600, 9600, B9600}, BaudCase{921600, 921600, B921600},
                                         BaudCase{250000, 250000, BOTHER},
                                         BaudCase{1234567, 1234567, BOTHER}));

// Every field of two settings records, with the name of the one that differs.
void ExpectSameSettings(const struct termios2& actual, const struct termios2& expected) {
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_cflag, expected.c_cflag);
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    EXPECT_EQ(actual.c_line, expected.c_line);
    EXPECT_EQ(std::memcmp(actual.c_cc, expected.c_cc, sizeof actual.c_cc), 0);
    EXPECT_EQ(actual.c_ispeed, expected.c_ispeed);
    EXPECT_EQ(actual.c_ospeed, expected.c_ospeed);
}

// Closing puts back the settings the terminal had before it was opened,
// speed included (here one outside the standard table), whatever speed it
// was used at: a probed port (a console, say) is left as it was found.
TEST(SerialClose, PutsBackTheLineSettingsFoundAtOpen) {
    for (const int32_t baud : {0, 9600, 250000}) {
        SCOPED_TRACE(baud);
        PtyPair pty;
        SpoilLineSettings(pty);
        struct termios2 found = LineSettings(pty);
        found.c_cflag = (found.c_cflag & ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT))) | BOTHER |
                        (BOTHER << IBSHIFT);
        found.c_ispeed = 31250;
        found.c_ospeed = 31250;
        ASSERT_EQ(ioctl(pty.master(), TCSETS2, &found), 0);
        found = LineSettings(pty);

        halyx_serial_config config{pty.slavePath().c_str(), baud, 0, 0};
        halyx_serial_io io{};
        ASSERT_EQ(halyx_serial_open(&config, &io), HALYX_OK);
        EXPECT_NE(LineSettings(pty).c_ospeed, found.c_ospeed);  // used at its own settings
        EXPECT_EQ(LineSettings(pty).c_lflag & ICANON, 0u);
        const uint8_t bytes[] = {1, 2, 3};
        io.write(io.user, bytes, sizeof bytes);
        halyx_serial_io_close(&io);
        ExpectSameSettings(LineSettings(pty), found);
    }
}

TEST(SerialOpen, FailureReturnsCodeAndLeavesTheOutputUntouched) {
    PtyPair pty;
    struct Case {
        const char* what;
        bool nullConfig;
        bool nullOut;
        const char* path;
        halyx_error expected;
    };
    const Case cases[] = {
        {"null config", true, false, "/dev/null", HALYX_ERR_INVALID_ARGUMENT},
        {"null output", false, true, pty.slavePath().c_str(), HALYX_ERR_INVALID_ARGUMENT},
        {"null path", false, false, nullptr, HALYX_ERR_INVALID_ARGUMENT},
        {"no such port", false, false, "/dev/halyx-no-such-port", HALYX_ERR_IO},
        {"empty path", false, false, "", HALYX_ERR_IO},
        {"not a terminal", false, false, "/dev/null", HALYX_ERR_IO},
    };
    int sentinel = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halyx_serial_io out{};
        std::memset(&out, 0xA5, sizeof out);
        out.user = &sentinel;
        halyx_serial_io before;
        std::memcpy(&before, &out, sizeof out);
        halyx_serial_config config{c.path, 0, 100, 1};
        EXPECT_EQ(halyx_serial_open(c.nullConfig ? nullptr : &config, c.nullOut ? nullptr : &out), c.expected);
        EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
    }
}

// The error text names the step, the path and the system's reason, with a
// hint where one helps.
TEST(SerialOpen, FailureRecordsWhyAsTheThreadsErrorText) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("halyx-serial-test-" + std::to_string(getpid()))).string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {"/dev/halyx-no-such-port", "open /dev/halyx-no-such-port: No such file or directory"},
        {"/dev/null", "configure /dev/null: Inappropriate ioctl for device (not a serial port)"},
        {file, "configure " + file + ": Inappropriate ioctl for device (not a serial port)"},
        {"/", "open /: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        halyx::internal::SetErrorText("stale");
        halyx_serial_config config{c.path.c_str(), 0, 100, 1};
        halyx_serial_io out{};
        EXPECT_EQ(halyx_serial_open(&config, &out), HALYX_ERR_IO);
        EXPECT_EQ(halyx::internal::ErrorText(), c.text);
    }
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(file.c_str(), 0), 0);
        halyx_serial_config config{file.c_str(), 0, 100, 1};
        halyx_serial_io out{};
        EXPECT_EQ(halyx_serial_open(&config, &out), HALYX_ERR_IO);
        EXPECT_EQ(halyx::internal::ErrorText(),
                  "open " + file + ": Permission denied (add your user to the dialout group)");
    }
    std::filesystem::remove(file);
}

TEST(SerialOpen, HoldsThePortExclusivelyUntilClosed) {
    PtyPair pty;
    halyx_serial_config config{pty.slavePath().c_str(), 0, 0, 0};
    halyx_serial_io first{};
    ASSERT_EQ(halyx_serial_open(&config, &first), HALYX_OK);
    if (geteuid() == 0) {
        // The superuser may open an exclusive terminal anyway; check the flag.
        const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        int exclusive = 0;
        ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
        halyx_serial_io_close(&first);
        ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        close(fd);
    } else {
        halyx_serial_io second{};
        EXPECT_EQ(halyx_serial_open(&config, &second), HALYX_ERR_IO);
        halyx_serial_io_close(&first);
        ASSERT_EQ(halyx_serial_open(&config, &second), HALYX_OK);
        halyx_serial_io_close(&second);
    }
}

// Two programs using the library refuse each other's port whoever runs
// them (the superuser passes the terminal's exclusive flag): the second
// open fails as busy, says so, and changes nothing of the first's line.
TEST(SerialOpen, ASecondProgramIsRefusedAlsoWhenTheSuperuserRunsIt) {
    PtyPair pty;
    const std::string path = pty.slavePath();
    int go[2], answer[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(answer), 0);
    // Forked before any port is open, so the child is a copy of a process
    // without further threads and may use the library freely.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        close(answer[0]);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(1);
        halyx_serial_config config{path.c_str(), 9600, 0, 0};
        halyx_serial_io io{};
        const halyx_error result = halyx_serial_open(&config, &io);
        const std::string reply = std::to_string(result) + " " + halyx::internal::ErrorText();
        _exit(write(answer[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()) ? 0 : 1);
    }
    close(go[0]);
    close(answer[1]);
    halyx_serial_config config{path.c_str(), 115200, 0, 0};
    halyx_serial_io first{};
    ASSERT_EQ(halyx_serial_open(&config, &first), HALYX_OK);
    const struct termios2 held = LineSettings(pty);
    const char byte = 1;
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    std::string reply;
    char buffer[512];
    for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    close(go[1]);
    close(answer[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reply, std::to_string(HALYX_ERR_IO) + " open " + path +
                         ": Device or resource busy (another program holds the port)");
    ExpectSameSettings(LineSettings(pty), held);

    halyx_serial_io_close(&first);
    halyx_serial_io again{};
    EXPECT_EQ(halyx_serial_open(&config, &again), HALYX_OK);  // free once the holder let go
    halyx_serial_io_close(&again);
}

TEST_F(SerialPortTest, RecordPointsAtThePortFunctions) {
    Open();
    EXPECT_NE(io.write, nullptr);
    EXPECT_EQ(io.write_alt, io.write);
    EXPECT_NE(io.set_read_callback, nullptr);
    EXPECT_NE(io.close, nullptr);
    EXPECT_NE(io.user, nullptr);
}

TEST_F(SerialPortTest, CarriesEveryByteValueBothWays) {
    Open();
    const std::vector<uint8_t> sent = BytePattern(4096);

    ASSERT_TRUE(pty.WriteAll(sent));
    ASSERT_TRUE(collector.WaitFor(sent.size()));
    EXPECT_EQ(collector.Bytes(), sent);
    EXPECT_LE(collector.largestChunk, 512u);
    EXPECT_EQ(collector.threads.count(std::this_thread::get_id()), 0u) << "delivered on the caller's thread";

    io.write(io.user, sent.data(), sent.size());
    EXPECT_EQ(pty.Read(sent.size(), 2s), sent);
}

TEST_F(SerialPortTest, WriteSendsABufferLargerThanTheLineCanHoldWhileThePeerReads) {
    Open();
    const std::vector<uint8_t> sent = BytePattern(64 * 1024);
    std::vector<uint8_t> received;
    std::thread peer([&] { received = pty.Read(sent.size(), 5s); });
    io.write(io.user, sent.data(), sent.size());
    peer.join();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_EQ(received, sent);
}

TEST_F(SerialPortTest, WriteToAStalledPeerGivesUpAndKeepsAPrefix) {
    Open();
    const std::vector<uint8_t> sent = BytePattern(256 * 1024);
    const auto start = Clock::now();
    io.write(io.user, sent.data(), sent.size());
    EXPECT_LT(Clock::now() - start, 2s) << "write blocked on a peer that does not read";

    const std::vector<uint8_t> arrived = pty.Drain(100ms);
    ASSERT_FALSE(arrived.empty());
    ASSERT_LT(arrived.size(), sent.size());
    EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), sent.begin()));
}

TEST_F(SerialPortTest, WriteIgnoresANullBufferAndANullContext) {
    Open();
    io.write(io.user, nullptr, 5);
    io.write(io.user, nullptr, 0);
    const uint8_t ok[] = {'o', 'k'};
    io.write(nullptr, ok, sizeof ok);
    io.write(io.user, ok, sizeof ok);
    EXPECT_EQ(pty.Drain(100ms), std::vector<uint8_t>(ok, ok + 2));
}

TEST_F(SerialPortTest, NullCallbackDropsBytesUntilOneIsInstalledAgain) {
    Open();
    io.set_read_callback(io.user, nullptr, nullptr);
    ASSERT_TRUE(pty.WriteAll("lost", 4));
    std::this_thread::sleep_for(50ms);
    io.set_read_callback(io.user, &ReadCollector::Callback, &collector);
    ASSERT_TRUE(pty.WriteAll("kept", 4));
    ASSERT_TRUE(collector.WaitFor(4));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(collector.Bytes(), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
}

TEST_F(SerialPortTest, PolledModeDeliversOnTheCallersThreadAndThreadedModeResumes) {
    Open();
    EXPECT_EQ(halyx_serial_set_threaded(&io, false), HALYX_OK);
    EXPECT_EQ(halyx_serial_set_threaded(&io, false), HALYX_OK);

    const std::vector<uint8_t> sent = BytePattern(1000);
    ASSERT_TRUE(pty.WriteAll(sent));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(collector.Calls(), 0u) << "bytes delivered without polling";

    const auto deadline = Clock::now() + 2s;
    while (collector.Bytes().size() < sent.size() && Clock::now() < deadline) {
        ASSERT_EQ(halyx_serial_update(&io), HALYX_OK);
    }
    EXPECT_EQ(collector.Bytes(), sent);
    EXPECT_LE(collector.largestChunk, 512u);
    EXPECT_GE(collector.Calls(), 2u);
    EXPECT_EQ(collector.threads, std::set<std::thread::id>{std::this_thread::get_id()});

    EXPECT_EQ(halyx_serial_set_threaded(&io, true), HALYX_OK);
    EXPECT_EQ(halyx_serial_set_threaded(&io, true), HALYX_OK);
    ASSERT_TRUE(pty.WriteAll("more", 4));
    ASSERT_TRUE(collector.WaitFor(sent.size() + 4));
    EXPECT_EQ(collector.threads.size(), 2u) << "threaded delivery should come from the reader thread";
}

TEST_F(SerialPortTest, UpdateOnAThreadedPortReadsNothing) {
    Open();
    const std::vector<uint8_t> sent = BytePattern(8192);
    std::atomic<bool> peerDone{false};
    std::thread peer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 256) {
            pty.WriteAll(sent.data() + at, 256);
            std::this_thread::sleep_for(1ms);
        }
        peerDone = true;
    });
    while (!peerDone) {
        ASSERT_EQ(halyx_serial_update(&io), HALYX_OK);
        ASSERT_EQ(halyx_serial_update_timeout(&io, 1), HALYX_OK);
    }
    peer.join();
    ASSERT_TRUE(collector.WaitFor(sent.size()));
    EXPECT_EQ(collector.Bytes(), sent);
    EXPECT_EQ(collector.threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(SerialPortTest, UpdateTimeoutSleepsOnlyWhenNothingCameAndNeverForNegativeTimes) {
    Open();
    ASSERT_EQ(halyx_serial_set_threaded(&io, false), HALYX_OK);

    for (int32_t ms : {-5, -1000, INT32_MIN, 0}) {
        SCOPED_TRACE(ms);
        const auto start = Clock::now();
        EXPECT_EQ(halyx_serial_update_timeout(&io, ms), HALYX_OK);
        EXPECT_LT(Clock::now() - start, 500ms);
    }

    auto start = Clock::now();
    EXPECT_EQ(halyx_serial_update_timeout(&io, 40), HALYX_OK);
    EXPECT_GE(Clock::now() - start, 40ms);

    ASSERT_TRUE(pty.WriteAll("x", 1));
    std::this_thread::sleep_for(30ms);
    start = Clock::now();
    EXPECT_EQ(halyx_serial_update_timeout(&io, 5000), HALYX_OK);
    EXPECT_LT(Clock::now() - start, 2500ms) << "slept although bytes had arrived";
    EXPECT_EQ(collector.Bytes(), std::vector<uint8_t>{'x'});
}

void AppWrite(void*, const uint8_t*, std::size_t) { ADD_FAILURE() << "write called"; }
void AppSetReadCallback(void*, halyx_serial_read_fn, void*) { ADD_FAILURE() << "set_read_callback called"; }
void AppClose(void*) { ADD_FAILURE() << "close called"; }

TEST_F(SerialPortTest, PortFunctionsRejectRecordsTheyDidNotFill) {
    Open();
    int app = 0;
    struct Case {
        const char* what;
        halyx_serial_io record;
    };
    const halyx_serial_io port = io;
    const Case cases[] = {
        {"application record", {&AppWrite, &AppWrite, &AppSetReadCallback, &AppClose, &app}},
        {"empty record", {}},
        {"port record without context", {port.write, port.write_alt, port.set_read_callback, port.close, nullptr}},
        {"foreign write", {&AppWrite, port.write_alt, port.set_read_callback, port.close, port.user}},
        {"foreign set_read_callback", {port.write, port.write_alt, &AppSetReadCallback, port.close, port.user}},
        {"foreign close", {port.write, port.write_alt, port.set_read_callback, &AppClose, port.user}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(halyx_serial_set_threaded(&c.record, false), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(halyx_serial_update(&c.record), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(halyx_serial_update_timeout(&c.record, 10), HALYX_ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(halyx_serial_set_threaded(nullptr, false), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_serial_update(nullptr), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_serial_update_timeout(nullptr, 10), HALYX_ERR_INVALID_ARGUMENT);

    // write_alt is not part of the check.
    const halyx_serial_io altered{port.write, &AppWrite, port.set_read_callback, port.close, port.user};
    EXPECT_EQ(halyx_serial_update(&altered), HALYX_OK);
}

struct CloseCounter {
    int calls = 0;
    void* lastUser = nullptr;
    static CloseCounter* current;
    static void Close(void* user) {
        ++current->calls;
        current->lastUser = user;
    }
};
CloseCounter* CloseCounter::current = nullptr;

TEST(SerialIoClose, CallsCloseOnceAndEmptiesTheRecord) {
    CloseCounter counter;
    CloseCounter::current = &counter;
    int context = 0;
    const halyx_serial_io empty{};

    halyx_serial_io_close(nullptr);

    halyx_serial_io record{};
    halyx_serial_io_close(&record);
    EXPECT_EQ(std::memcmp(&record, &empty, sizeof record), 0);
    EXPECT_EQ(counter.calls, 0);

    record = {&AppWrite, nullptr, &AppSetReadCallback, &CloseCounter::Close, &context};
    halyx_serial_io_close(&record);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.lastUser, &context);
    EXPECT_EQ(std::memcmp(&record, &empty, sizeof record), 0);
    halyx_serial_io_close(&record);
    EXPECT_EQ(counter.calls, 1);

    record = {&AppWrite, nullptr, &AppSetReadCallback, nullptr, &context};
    halyx_serial_io_close(&record);
    EXPECT_EQ(std::memcmp(&record, &empty, sizeof record), 0);
}

// Each callback must always be called with its own context, even while the
// pair is being replaced as bytes arrive.
std::atomic<int> gMismatches{0};
std::atomic<std::size_t> gTaggedBytes{0};

template <int Tag>
void TaggedCallback(const uint8_t*, std::size_t len, void* ctx) {
    if (ctx == nullptr || *static_cast<const int*>(ctx) != Tag) {
        ++gMismatches;
        return;
    }
    gTaggedBytes += len;
}

TEST_F(SerialPortTest, CallbackAndContextAreReplacedTogether) {
    Open();
    gMismatches = 0;
    gTaggedBytes = 0;
    // Static: the fixture closes the port after this body ends, and bytes
    // still arriving until then reach the callback with these contexts.
    static int tagA = 1;
    static int tagB = 2;
    io.set_read_callback(io.user, &TaggedCallback<1>, &tagA);

    std::atomic<bool> done{false};
    std::thread peer([&] {
        const std::vector<uint8_t> chunk = BytePattern(64);
        const auto end = Clock::now() + 200ms;
        while (Clock::now() < end) {
            pty.WriteAll(chunk);
        }
        done = true;
    });
    while (!done) {
        io.set_read_callback(io.user, &TaggedCallback<2>, &tagB);
        io.set_read_callback(io.user, &TaggedCallback<1>, &tagA);
    }
    peer.join();
    EXPECT_GT(gTaggedBytes.load(), 0u);
    EXPECT_EQ(gMismatches.load(), 0);
}

TEST_F(SerialPortTest, CloseWhileBytesArriveStopsDeliveryAtOnce) {
    Open();
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        const std::vector<uint8_t> chunk = BytePattern(128);
        while (!stop) {
            if (!pty.WriteAll(chunk, 100ms)) {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    ASSERT_TRUE(collector.WaitFor(1024));
    halyx_serial_io_close(&io);
    const std::size_t calls = collector.Calls();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(collector.Calls(), calls) << "callback ran after close returned";
    stop = true;
    peer.join();
}

TEST_F(SerialPortTest, HungUpLineDoesNotMakeTheReaderSpinAndCloseStaysPrompt) {
    Open();
    ASSERT_TRUE(pty.WriteAll("hi", 2));
    ASSERT_TRUE(collector.WaitFor(2));
    pty.CloseMaster();

    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(400ms);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    EXPECT_LT(cpu, 0.1 * wall) << "reader busy on a hung-up line";

    const auto closeStart = Clock::now();
    halyx_serial_io_close(&io);
    EXPECT_LT(Clock::now() - closeStart, 1s);

    // Polling a hung-up port is harmless too.
    PtyPair other;
    halyx_serial_config config{other.slavePath().c_str(), 0, 0, 0};
    halyx_serial_io polled{};
    ASSERT_EQ(halyx_serial_open(&config, &polled), HALYX_OK);
    ASSERT_EQ(halyx_serial_set_threaded(&polled, false), HALYX_OK);
    other.CloseMaster();
    EXPECT_EQ(halyx_serial_update_timeout(&polled, 1), HALYX_OK);
    EXPECT_EQ(halyx_serial_set_threaded(&polled, true), HALYX_OK);
    halyx_serial_io_close(&polled);
}

// Bytes an earlier program left in the port are not delivered to this one.
TEST_F(SerialPortTest, BytesWaitingBeforeOpenAreDiscarded) {
    ASSERT_TRUE(pty.WriteAll("stale", 5));
    std::this_thread::sleep_for(20ms);  // let the terminal queue them
    Open();
    ASSERT_TRUE(pty.WriteAll("fresh", 5));
    ASSERT_TRUE(collector.WaitFor(5));
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(collector.mutex);
    EXPECT_EQ(std::string(collector.bytes.begin(), collector.bytes.end()), "fresh");
}

// A hang-up is reported once, on the reader thread, after the bytes that
// came before it; the reader then stops reading.
TEST_F(SerialPortTest, HangUpIsReportedOnceAfterTheLastBytes) {
    struct Hangups {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        std::size_t bytesSeen = 0;
        ReadCollector* collector = nullptr;
        static void Callback(void* ctx) {
            auto* self = static_cast<Hangups*>(ctx);
            std::size_t seen;
            {
                std::lock_guard lock(self->collector->mutex);
                seen = self->collector->bytes.size();
            }
            std::lock_guard lock(self->mutex);
            ++self->count;
            self->bytesSeen = seen;
            self->changed.notify_all();
        }
    } hangups;
    hangups.collector = &collector;
    Open();
    halyx::internal::SerialPort* port = halyx::internal::SerialPort::FromRecord(&io);
    ASSERT_NE(port, nullptr);
    port->SetHangupCallback(&Hangups::Callback, &hangups);

    ASSERT_TRUE(pty.WriteAll("last", 4));
    ASSERT_TRUE(collector.WaitFor(4));
    pty.CloseMaster();
    {
        std::unique_lock lock(hangups.mutex);
        ASSERT_TRUE(hangups.changed.wait_for(lock, 5s, [&] { return hangups.count > 0; }));
    }
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(hangups.mutex);
    EXPECT_EQ(hangups.count, 1);
    EXPECT_EQ(hangups.bytesSeen, 4u);
}

}  // namespace
