// SPDX-License-Identifier: MIT
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <type_traits>

namespace tarnwick::test {

namespace detail {

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>* out, QEventLoop* loop)
{
    out->emplace(co_await task);
    loop->quit();
}

inline QCoro::Task<> drive(QCoro::Task<> task, std::optional<bool>* out, QEventLoop* loop)
{
    co_await task;
    out->emplace(true);
    loop->quit();
}

} // namespace detail

// Runs `task` to completion in a nested event loop and gives its result.
// A task still pending after `limit` aborts the test program with a message:
// a hung coroutine cannot be abandoned safely, and the test has failed anyway.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    QEventLoop loop;
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Slot> result;
    auto driver = detail::drive(std::move(task), &result, &loop);
    if (!result) {
        QTimer timer;
        timer.setSingleShot(true);
        bool late = false;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            late = true;
            loop.quit();
        });
        timer.start(limit);
        loop.exec();
        if (late && !result)
            qFatal("runTask: the coroutine did not finish within %lld ms", static_cast<long long>(limit.count()));
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tarnwick::test
