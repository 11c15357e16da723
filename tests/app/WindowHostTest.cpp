// SPDX-License-Identifier: MIT
#include "AppTestSupport.h"

#include "AppMode.h"
#include "RunTask.h"
#include "WindowHost.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <algorithm>
#include <string>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// The visible item called `name` under `root`.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The row at the top of the list's view.
int indexAtTop(QQuickItem* list)
{
    // Above the first row lies the list's top margin; rows are inset from
    // its sides.
    const qreal y = std::max(list->property("contentY").toReal(), list->property("originY").toReal()) + 1;
    int index = -1;
    QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2),
                              Q_ARG(qreal, y));
    return index;
}

// The title of the feed row at the top of the list's view.
std::string topTitle(QQuickItem* list)
{
    const int index = indexAtTop(list);
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item ? item->property("title").toString().toStdString() : "<none at " + std::to_string(index) + ">";
}

class WindowLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppMode::instance().setDark(true);
        AppMode::instance().setTurkish(false);
        // Enough findings of two sources for the feed to scroll.
        for (int i = 0; i < 80; ++i)
            h.log(h.clock.now().addSecs(-200 + i), i % 2 ? Source::network : Source::process, Severity::low,
                  QStringLiteral("finding %1").arg(i));
        runTask(h.state->monitor()->refresh()); // also the silent first threat pass
        host.setTeardownDelay(0ms);
    }

    // Shows the window and waits until its feed list has rows laid out.
    QQuickItem* showFeed()
    {
        if (!host.show())
            return nullptr;
        QQuickItem* list = nullptr;
        const bool laidOut = waitUntil([&] {
            list = findItem(host.window()->contentItem(), QStringLiteral("feedList"));
            return list && list->height() > 0 && topTitle(list).rfind("<none", 0) != 0;
        });
        return laidOut ? list : nullptr;
    }

    // Closes the window as its close button does and waits until the
    // window and its engine are gone.
    bool closeAndWaitForTeardown()
    {
        QSignalSpy gone(&host, &WindowHost::tornDown);
        host.window()->close();
        return waitUntil([&] { return gone.count() == 1; }) && !host.built();
    }

    DashboardHarness h;
    WindowHost host{*h.state};
};

TEST_F(WindowLifecycle, AWindowHiddenToTheTrayIsDestroyedAndComesBackAsItWas)
{
    QSignalSpy built(&host, &WindowHost::windowBuilt);
    runTask(h.state->setupTray()); // the close button now hides to the tray
    h.state->setFeedFilter(int(Source::network));
    QQuickItem* list = showFeed();
    ASSERT_NE(list, nullptr);
    list->setProperty("contentY", 500);
    const std::string top = topTitle(list);
    // The keyboard stands on the row at the top of the view.
    const int topRow = indexAtTop(list);
    list->setProperty("currentIndex", topRow);
    ASSERT_TRUE(h.state->view()->feedTop().has_value());
    const qreal offset = h.state->view()->feedTopOffset();
    const QSize size = host.window()->size();

    ASSERT_TRUE(closeAndWaitForTeardown());
    EXPECT_FALSE(h.state->viewsShown());
    // The watch goes on while hidden: a finding arrives meanwhile.
    h.log(h.clock.now(), Source::network, Severity::low, QStringLiteral("while hidden"));
    runTask(h.state->monitor()->refresh());
    EXPECT_EQ(h.state->monitor()->alertCount(), 81);

    h.state->tray()->onTrayIconMouseDown();
    ASSERT_EQ(built.count(), 2);
    ASSERT_TRUE(host.window()->isVisible());
    list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        list = findItem(host.window()->contentItem(), QStringLiteral("feedList"));
        return list && topTitle(list) == top;
    })) << "top row " << (list ? topTitle(list) : "<no list>") << ", was " << top;
    EXPECT_EQ(h.state->view()->feedTopOffset(), offset);
    EXPECT_EQ(list->property("count").toInt(), 41); // the filter held, the new finding is in
    QQuickItem* feed = findItem(host.window()->contentItem(), QStringLiteral("feedPanel"));
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->property("filter").toInt(), int(Source::network));
    EXPECT_EQ(host.window()->size(), size);
    // The keyboard takes up the list on the row it left, which is where the
    // view stands (the new finding came in above it).
    EXPECT_EQ(list->property("currentIndex").toInt(), topRow + 1);
    list->forceActiveFocus();
    ASSERT_TRUE(list->hasActiveFocus());
    EXPECT_EQ(topTitle(list), top);
}

TEST_F(WindowLifecycle, AFeedLeftAtItsTopShowsTheNewestWhenRebuilt)
{
    runTask(h.state->setupTray());
    ASSERT_NE(showFeed(), nullptr);
    EXPECT_FALSE(h.state->view()->feedTop().has_value());
    ASSERT_TRUE(closeAndWaitForTeardown());
    h.log(h.clock.now(), Source::dns, Severity::low, QStringLiteral("newest"));
    runTask(h.state->monitor()->refresh());
    QQuickItem* list = showFeed();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(topTitle(list), "newest");
}

TEST_F(WindowLifecycle, ANotificationClickedWhileTheWindowIsGoneOpensItsFinding)
{
    runTask(h.state->setupTray());
    ASSERT_NE(showFeed(), nullptr);
    ASSERT_TRUE(closeAndWaitForTeardown());
    h.log(h.clock.now().addSecs(1), Source::network, Severity::critical, QStringLiteral("Reverse shell"));
    runTask(h.state->monitor()->refresh());
    ASSERT_EQ(h.notifier->shown.size(), 1);

    h.notifier->click(0);
    ASSERT_TRUE(host.built());
    EXPECT_TRUE(host.window()->isVisible());
    auto* dialog = host.window()->findChild<QObject*>(QStringLiteral("notifiedDetail"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("alert").toMap().value(QStringLiteral("title")).toString(),
              QStringLiteral("Reverse shell"));
}

} // namespace
