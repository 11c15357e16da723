// SPDX-License-Identifier: MIT
// The panel with the real Linux backend: the engine is whoever holds the
// data folder's lock, never a program that merely has the engine's name.
#include "AppTestSupport.h"

#include "QProcessRunner.h"
#include "RunTask.h"
#include "SleeperRecord.h"

#include "linux/EngineLock.h"
#include "linux/LinuxBackend.h"

#include <QDeadlineTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {


class PanelEngineIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SLEEPER), bin.filePath(QStringLiteral("Tarnwick_engine"))));
        qputenv("TARNWICK_SLEEPER_RECORD", QFile::encodeName(bin.filePath(QStringLiteral("record"))));
    }
    void TearDown() override
    {
        for (const pid_t pid : started) {
            if (processAlive(pid))
                ::kill(pid, SIGKILL);
        }
        qunsetenv("TARNWICK_SLEEPER_RECORD");
        qunsetenv("TARNWICK_SLEEPER_LOCK");
    }

    // Starts the stand-in with `args` and gives the pid it recorded.
    pid_t launch(const QStringList& args)
    {
        QProcessRunner detached;
        if (!detached.startDetached(bin.filePath(QStringLiteral("Tarnwick_engine")), args))
            return 0;
        const pid_t pid = waitForSleeperRecord(bin.filePath(QStringLiteral("record"))).pid;
        started.append(pid);
        return pid;
    }

    QTemporaryDir bin;  // the "panel's" folder, with a program called Tarnwick_engine
    QTemporaryDir data; // the data folder
    QList<pid_t> started;
};

} // namespace

TEST_F(PanelEngineIdentity, ADecoyIsNeitherSeenNorStoppedAndTheLockHolderIsBoth)
{
    const pid_t decoy = launch({QStringLiteral("run")});
    ASSERT_GT(decoy, 0);

    QProcessRunner runner;
    SystemClock clock;
    DashboardState state(EngineData::atFolder(data.path()), makeOsBackend(runner, OsKind::Posix, bin.path()), clock,
                         nullptr);
    runTask(state.monitor()->refresh());
    EXPECT_FALSE(state.monitor()->running());
    EXPECT_EQ(state.engine()->state(), EngineState::stopped);
    runTask(state.engine()->stopTask());
    EXPECT_TRUE(processAlive(decoy));
    EXPECT_EQ(state.engine()->failure(), -1); // nothing to stop is no failure

    // The engine comes up on the folder: seen within the 2-second poll. (Only
    // the polling starts here: the panel's own start of the engine would
    // race the stand-in for the lock.)
    state.monitor()->start();
    qputenv("TARNWICK_SLEEPER_LOCK", QFile::encodeName(data.filePath(QStringLiteral("Tarnwick.engine.lock"))));
    const pid_t engine = launch({QStringLiteral("run"), QStringLiteral("--detach")});
    ASSERT_GT(engine, 0);
    ASSERT_TRUE(waitUntil([&] { return state.monitor()->running(); }, 3000));
    EXPECT_EQ(state.engine()->state(), EngineState::running);

    runTask(state.engine()->stopTask());
    EXPECT_FALSE(processAlive(engine));
    EXPECT_FALSE(state.monitor()->running());
    EXPECT_TRUE(processAlive(decoy));
    state.dispose();
}

namespace {

// A lock probe that stalls the way one on a hung network or FUSE mount
// does: before looking, it opens a FIFO for reading, which waits until a
// writer comes. The lock file itself is a FIFO too, which an open without
// O_NONBLOCK would hang on for good.
struct StalledProbe {
    QString fifo;
    std::shared_ptr<std::atomic<int>> entered = std::make_shared<std::atomic<int>>(0);
    enginelock::Probe operator()(const QString& lock) const
    {
        ++*entered;
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char c = 0;
            [[maybe_unused]] const ssize_t n = ::read(fd, &c, 1);
            ::close(fd);
        }
        return enginelock::probe(lock);
    }
    void release() const
    {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
};

// Whether the window draws a new frame in the colour given: a grab renders
// the scene on this (the UI) thread.
bool repaints(QQuickWindow& window, const QColor& colour)
{
    window.setColor(colour);
    const QImage frame = window.grabWindow();
    return !frame.isNull() && frame.pixelColor(frame.width() / 2, frame.height() / 2) == colour;
}

} // namespace

TEST(GuiNeverWaits, WindowRepaintsWhileTheLockProbeAndTheStopSearchStall)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    StalledProbe probe{dir.filePath(QStringLiteral("stall"))};
    ASSERT_EQ(::mkfifo(QFile::encodeName(probe.fifo).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("Tarnwick.engine.lock"))).constData(), 0600), 0);

    QProcessRunner runner;
    LinuxBackend backend(runner, dir.path());
    backend.setDataFolder(dir.path());
    backend.setLockProbe(probe);

    // Drawn by Qt Quick's software renderer, which needs no GPU here.
    const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    struct Restore {
        QSGRendererInterface::GraphicsApi api;
        ~Restore() { QQuickWindow::setGraphicsApi(api); }
    } restore{api};
    QQuickWindow window;
    window.resize(120, 80);
    window.show();

    // The engine check every refresh makes, then the stop's search for the
    // lock holder: each stalls, and meanwhile the window goes on drawing.
    std::optional<bool> running;
    auto check = [&]() -> QCoro::Task<> { running = co_await backend.engineRunning(); };
    auto checking = check();
    ASSERT_TRUE(waitUntil([&] { return *probe.entered == 1; }));
    int frames = 0;
    for (const QColor c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
        frames += repaints(window, c) ? 1 : 0;
    EXPECT_EQ(frames, 3);
    EXPECT_FALSE(running.has_value()); // still stalled
    probe.release();
    ASSERT_TRUE(waitUntil([&] { return running.has_value(); }));
    EXPECT_FALSE(*running);            // a FIFO is no engine's lock

    std::optional<EngineCommandResult> stopped;
    auto stop = [&]() -> QCoro::Task<> { stopped = co_await backend.stopEngineChecked(); };
    auto stopping = stop();
    ASSERT_TRUE(waitUntil([&] { return *probe.entered == 2; }));
    EXPECT_TRUE(repaints(window, QColor(Qt::yellow)));
    EXPECT_FALSE(stopped.has_value());
    probe.release();
    ASSERT_TRUE(waitUntil([&] { return stopped.has_value(); }));
    EXPECT_EQ(stopped->outcome, EngineCommandResult::Outcome::notRunning);
}

TEST(EngineLockSearch, FindsTheHolderByFdinfoWithoutLookingThroughDescriptors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray lock = QFile::encodeName(dir.filePath(QStringLiteral("Tarnwick.engine.lock")));
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // This process holds a descriptor of a FIFO (opened read-write, which
    // does not wait) beside the lock it holds.
    const int pipeFd = ::open(fifo.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(pipeFd, 0);
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const enginelock::Probe look = enginelock::probe(QString::fromLocal8Bit(lock));
    ASSERT_EQ(look.state, enginelock::Probe::State::held);
    EXPECT_EQ(enginelock::holdsLock(::getpid(), look.file), enginelock::Holds::yes);
    EXPECT_TRUE(enginelock::lockTakers(look.file).contains(::getpid()));
    EXPECT_TRUE(enginelock::findHolders(look.file).pids.contains(::getpid()));
    // Another file with the same device and a longer inode number that
    // starts with this one's is not this lock.
    enginelock::FileId other = look.file;
    other.ino = other.ino * 10 + 7;
    EXPECT_EQ(enginelock::holdsLock(::getpid(), other), enginelock::Holds::no);

    ::flock(fd, LOCK_UN);
    EXPECT_EQ(enginelock::holdsLock(::getpid(), look.file), enginelock::Holds::no);
    ::close(fd);
    ::close(pipeFd);
}
