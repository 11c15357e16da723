// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>

namespace tarnwick {

// What the system's usual graphics API would draw the panel with, asked
// before the first window exists. On Linux a forked child makes an OpenGL
// context and reports its renderer, so the panel itself never loads the
// graphics driver (a software rasteriser costs tens of megabytes resident
// for good once loaded); elsewhere the system is not asked.
class GraphicsProbe {
public:
    struct Answer {
        enum class Outcome {
            notAsked,  // no probe ran: the system's default stands
            context,   // a context was made; `renderer` names what draws
            noContext, // no context could be made
            noAnswer,  // the probe died or hung (a driver that crashes or hangs)
        };
        Outcome outcome = Outcome::notAsked;
        QString renderer;
        bool operator==(const Answer&) const = default;
    };

    GraphicsProbe() = default;
    // Ends a probe still running.
    ~GraphicsProbe();
    GraphicsProbe(const GraphicsProbe&) = delete;
    GraphicsProbe& operator=(const GraphicsProbe&) = delete;

    // Starts asking, with the program's own arguments (the platform and its
    // options). On Linux this forks: call it before the application object
    // or any thread exists.
    void start(int argc, char** argv);
    // The answer, waiting at most `timeout` for it; a probe that has not
    // answered by then is ended and counts as noAnswer.
    Answer answer(std::chrono::milliseconds timeout);
    // The descriptor that becomes readable when the answer (or the probe's
    // end) is there; -1 when no probe runs. Lets the caller wait in its
    // event loop instead of in answer().
    int readyFd() const { return m_fd; }

private:
    long long m_pid = -1;
    int m_fd = -1;
};

} // namespace tarnwick
