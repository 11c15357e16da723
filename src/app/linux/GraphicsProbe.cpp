// SPDX-License-Identifier: MIT
// Linux: a child forked before the application object asks for an OpenGL
// context on the same platform (X11, Wayland, offscreen, from the same
// arguments and environment) and writes one line to a pipe: "renderer
// <GL_RENDERER>" or "none". The driver lives and dies with the child.
#include "GraphicsProbe.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace tarnwick {

namespace {

QByteArray askOpenGl(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return "none\n";
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QByteArray line = "renderer " + QByteArray(name ? name : "");
    line.replace('\n', ' ');
    return line + '\n';
}

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

GraphicsProbe::~GraphicsProbe()
{
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGKILL);
        ::waitpid(pid_t(m_pid), nullptr, 0);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void GraphicsProbe::start(int argc, char** argv)
{
    if (m_pid > 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The panel says what matters; the driver's and Qt's chatter stays here.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0)
            ::dup2(quiet, STDERR_FILENO);
        // QGuiApplication may take its own options out of the list.
        std::vector<char*> args(argv, argv + argc);
        args.push_back(nullptr);
        writeAll(fds[1], askOpenGl(argc, args.data()));
        // Nothing of the parent's (atexit handlers, buffers) runs here.
        ::_exit(0);
    }
    ::close(fds[1]);
    m_pid = pid;
    m_fd = fds[0];
}

GraphicsProbe::Answer GraphicsProbe::answer(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return {};
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    QByteArray got;
    bool ended = false; // the child closed its end: all it had to say is here
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[512];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true;
        else
            got.append(buffer, n);
        if (got.contains('\n'))
            ended = true;
    }
    if (!got.contains('\n'))
        ::kill(pid_t(m_pid), SIGKILL); // hung (or died): no waiting for it
    ::waitpid(pid_t(m_pid), nullptr, 0);
    m_pid = -1;
    ::close(m_fd);
    m_fd = -1;

    const QByteArray line = got.left(got.indexOf('\n'));
    if (line == "none")
        return {Answer::Outcome::noContext, {}};
    if (line.startsWith("renderer "))
        return {Answer::Outcome::context, QString::fromUtf8(line.mid(9)).trimmed()};
    return {Answer::Outcome::noAnswer, {}};
}

} // namespace tarnwick
