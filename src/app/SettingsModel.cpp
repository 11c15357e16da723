// SPDX-License-Identifier: MIT
#include "SettingsModel.h"

#include "AppLog.h"
#include "L.h"
#include "ViewFormat.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>


namespace tarnwick {

// Reloads and edits of the engine configuration run as coroutines whose file work goes to a pool
// of one thread, so reads and writes happen one at a time in the order they were queued. Each
// invokable setter wraps its edit in a `ConfigEdit` closure, which `change()` hands to the worker
// to apply to whatever the file holds at that moment. Results come back through `adopt()`, which
// publishes the configuration, and `setProblem()`, which drives the banner. `reload()` and
// `change()` share `m_changesQueued`, so a read that finishes after a save was queued is dropped.
// After every await, the QPointer and `m_disposed` checks keep results from landing on a model
// that is gone or disposed.
SettingsModel::SettingsModel(EngineData data, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_data(std::move(data))
    , m_clock(clock)
    , m_io(std::make_unique<QThreadPool>())
{
    // A single thread keeps a reload from reading while a save writes, and keeps saves in the
    // order they were asked for.
    m_io->setMaxThreadCount(1);
}

SettingsModel::~SettingsModel()
{
    m_disposed = true;
    // Does not return until queued file work has finished, so no read or write is still running
    // once the model is destroyed.
    m_io->waitForDone();
}

QString SettingsModel::problemFile() const
{
    return m_data.configFile();
}

QCoro::Task<> SettingsModel::reload()
{
    QPointer<SettingsModel> self(this);
    // The worker gets its own copy of the engine data and never touches the model itself.
    const EngineData data = m_data;
    const quint64 queuedBefore = m_changesQueued;
    auto work = QtConcurrent::run(m_io.get(), [data] { return data.readConfigChecked(); });
    const Checked<GuardConfig> read = co_await work;
    // The QPointer is null if the model was deleted during the await; `m_disposed` is set by
    // `dispose()` or the destructor.
    if (!self || m_disposed)
        co_return;
    // A change queued after this read will bring the newer file itself.
    if (m_changesQueued != queuedBefore)
        co_return;
    // `adopt()` emits `configChanged` only when the values differ, so a first read equal to the
    // defaults would flip `configLoaded` silently without the emit below.
    const bool firstLoad = !m_loaded;
    m_loaded = true;
    adopt(read.value);
    if (read.status.unreadable()) {
        // Sets the banner again only when its kind or text changes; a readable file clears only
        // the unreadable banner, leaving `kept` and `notSaved` shown.
        if (m_problem != Problem::unreadable || m_problemError != read.status.error)
            setProblem(Problem::unreadable, read.status.error, {});
    } else if (m_problem == Problem::unreadable) {
        setProblem(Problem::none, {}, {});
    }
    if (firstLoad)
        Q_EMIT configChanged();
}

QCoro::Task<> SettingsModel::change(ConfigEdit edit)
{
    QPointer<SettingsModel> self(this);
    const EngineData data = m_data;
    const QDateTime now = m_clock.now();
    // `m_pending` falls back when the result arrives, while `m_changesQueued` only grows, which is
    // what lets `reload()` tell that a save was queued during its read.
    ++m_pending;
    ++m_changesQueued;
    auto work = QtConcurrent::run(m_io.get(), [data, edit, now] { return data.changeConfig(edit, now); });
    const ConfigChange result = co_await work;
    if (!self || m_disposed)
        co_return;
    --m_pending;
    if (result.ok) {
        m_loaded = true;
        adopt(result.saved);
        // A non-empty kept copy means the file was unreadable and was copied aside before this
        // write, so the banner names that copy and the earlier read error.
        if (!result.keptCopy.isEmpty())
            setProblem(Problem::kept, result.before.error, result.keptCopy);
        else if (m_problem == Problem::unreadable || m_problem == Problem::notSaved)
            setProblem(Problem::none, {}, {});
    } else {
        // The screen keeps showing what the file holds, and says why.
        setProblem(Problem::notSaved, result.before.unreadable() ? result.before.error + QStringLiteral("; ") + result.error
                                                                 : result.error,
                   {});
    }
    // Emitted for both outcomes, after the model's state and banner are already updated.
    Q_EMIT saved(result.ok);
}

void SettingsModel::adopt(const GuardConfig& c)
{
    // Passed on at every adopt, even when the configuration is unchanged and no signal follows.
    L::setPushServer(c.ntfyServer);
    if (c == m_config)
        return;
    m_config = c;
    Q_EMIT configChanged();
}

void SettingsModel::setProblem(Problem p, const QString& error, const QString& kept)
{
    // Always emits, even when nothing differs; callers check before calling.
    m_problem = p;
    m_problemError = error;
    m_keptCopy = kept;
    Q_EMIT problemChanged();
}

void SettingsModel::dismissProblem()
{
    if (m_problem != Problem::none)
        setProblem(Problem::none, {}, {});
}

void SettingsModel::setConfigValue(const QString& key, const QVariant& value)
{
    // QJsonDocument serialises only arrays and objects, so the value is wrapped and the brackets
    // cut off: true gives "[true]", then "true"; "abc" gives "[\"abc\"]", then "\"abc\"".
    const QJsonValue json = QJsonValue::fromVariant(value);
    QByteArray text = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    text = text.mid(1, text.size() - 2); // the single element of "[…]"
    const std::string jsonValue = text.toStdString();
    // Checking against a default configuration drops an unknown key or an unacceptable value
    // before any save is queued; inside the edit, `value_or(c)` leaves the file's configuration
    // unchanged if the key fails against it.
    if (!GuardConfig{}.withKey(key, jsonValue)) {
        qCDebug(lcApp) << "ignored setting" << key;
        return;
    }
    change([key, jsonValue](const GuardConfig& c) { return c.withKey(key, jsonValue).value_or(c); });
}

void SettingsModel::applyIntensity(const QString& name)
{
    change([name](const GuardConfig& c) { return c.withIntensity(name); });
}

void SettingsModel::setTopic(const QString& text)
{
    const QString topic = view::topicStored(text);
    change([topic](const GuardConfig& c) {
        GuardConfig next = c;
        next.ntfyTopic = topic;
        return next;
    });
}

void SettingsModel::addGame(const QString& text)
{
    // A name the shown list would not take queues nothing; the edit recomputes against the file's
    // current list and keeps that list when the add fails there.
    if (!view::gameListAdd(m_config.gameProcesses, text))
        return; // nothing to add to what is shown
    change([text](const GuardConfig& c) {
        GuardConfig next = c;
        next.gameProcesses = view::gameListAdd(c.gameProcesses, text).value_or(c.gameProcesses);
        return next;
    });
}

void SettingsModel::removeGame(const QString& name)
{
    change([name](const GuardConfig& c) {
        GuardConfig next = c;
        next.gameProcesses = view::gameListRemove(c.gameProcesses, name);
        return next;
    });
}

void SettingsModel::stepBurst(int direction)
{
    if (direction == 0)
        return;
    // Only the sign of `direction` counts; `stepperNext` keeps the value within its bounds and
    // step, 10 to 200 by 5 for the burst count.
    change([up = direction > 0](const GuardConfig& c) {
        GuardConfig next = c;
        next.ransomwareBurstCount = view::stepperNext(c.ransomwareBurstCount, kBurstMin, kBurstMax, kBurstStep, up);
        return next;
    });
}

void SettingsModel::stepWindow(int direction)
{
    if (direction == 0)
        return;
    change([up = direction > 0](const GuardConfig& c) {
        GuardConfig next = c;
        next.ransomwareWindowSecs = view::stepperNext(c.ransomwareWindowSecs, kWindowMin, kWindowMax, kWindowStep, up);
        return next;
    });
}

} // namespace tarnwick
