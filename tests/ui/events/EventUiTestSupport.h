#pragma once

// What the event pages' widget tests share: finding shown children and letting the pages
// settle.

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace vanti::test::events {

// A visible child of that type (and name, when given), or null.
template <typename W>
W *openChild(QWidget *parent, const QString &name = {})
{
    for (W *w : parent->findChildren<W *>())
        if (w->isVisible() && (name.isEmpty() || w->objectName() == name))
            return w;
    return nullptr;
}

// openChild once it is there; null when it never comes.
template <typename W>
W *waitForChild(QWidget *parent, const QString &name = {})
{
    W *found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = openChild<W>(parent, name)); },
                         vanti::test::kWaitMs))
        return nullptr;
    return found;
}

// Runs the deferred deletions, layouts and posted events of a redraw.
inline void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace vanti::test::events
