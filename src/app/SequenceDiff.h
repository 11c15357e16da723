// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

#include <algorithm>
#include <optional>
#include <vector>

namespace tarnwick {

// One run of a shortest edit script from one list to another, in order:
// keep `count` items, remove `count` old items, or insert the `count` new
// items that start at `from` in the new list.
struct EditRun {
    enum class Kind { keep, remove, insert };
    Kind kind;
    qsizetype count;
    qsizetype from = 0; // index into the new list, for inserts
};

// The shortest edit script from `before` to `after` (Myers' O((N+M)D)
// algorithm), as runs; nullopt when it needs more than `maxEdits` single
// edits, where a reset serves a view better than hundreds of steps.
template<typename T>
std::optional<QList<EditRun>> shortestEdit(const QList<T>& before, const QList<T>& after, qsizetype maxEdits)
{
    const qsizetype n = before.size();
    const qsizetype m = after.size();
    const qsizetype limit = std::min(maxEdits, n + m);
    const qsizetype offset = limit + 1;
    std::vector<qsizetype> v(size_t(2 * limit + 3), 0);
    std::vector<std::vector<qsizetype>> trace;
    bool done = false;
    for (qsizetype d = 0; d <= limit && !done; ++d) {
        trace.push_back(v);
        for (qsizetype k = -d; k <= d; k += 2) {
            qsizetype x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                ? v[size_t(offset + k + 1)]
                : v[size_t(offset + k - 1)] + 1;
            qsizetype y = x - k;
            while (x < n && y < m && before.at(x) == after.at(y)) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                done = true;
                break;
            }
        }
    }
    if (!done)
        return std::nullopt;

    // Walk back from the end, collecting single steps in reverse.
    enum class Step { keep, remove, insert };
    std::vector<std::pair<Step, qsizetype>> steps; // insert: index into `after`
    qsizetype x = n;
    qsizetype y = m;
    for (qsizetype d = qsizetype(trace.size()) - 1; d >= 0; --d) {
        const std::vector<qsizetype>& w = trace[size_t(d)];
        const qsizetype k = x - y;
        const qsizetype prevK = (k == -d || (k != d && w[size_t(offset + k - 1)] < w[size_t(offset + k + 1)]))
            ? k + 1
            : k - 1;
        const qsizetype prevX = w[size_t(offset + prevK)];
        const qsizetype prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            steps.emplace_back(Step::keep, 0);
            --x;
            --y;
        }
        if (d > 0) {
            if (x == prevX)
                steps.emplace_back(Step::insert, prevY);
            else
                steps.emplace_back(Step::remove, 0);
        }
        x = prevX;
        y = prevY;
    }
    std::reverse(steps.begin(), steps.end());

    QList<EditRun> runs;
    for (const auto& [step, index] : steps) {
        const EditRun::Kind kind = step == Step::keep ? EditRun::Kind::keep
                                 : step == Step::remove ? EditRun::Kind::remove
                                                        : EditRun::Kind::insert;
        if (!runs.isEmpty() && runs.last().kind == kind
            && (kind != EditRun::Kind::insert || runs.last().from + runs.last().count == index)) {
            ++runs.last().count;
        } else {
            runs.append(EditRun{kind, 1, index});
        }
    }
    return runs;
}

} // namespace tarnwick
