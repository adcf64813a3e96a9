#pragma once

// What the tests of the chat settings tabs share: letting a tab settle after a change, and the
// dialog a tab has open.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace vanti::test::chatsettings {

// Deferred deletes, layouts and posted events, a few rounds (rebuilt rows, shown groups).
inline void settleTabs()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The visible dialog of that kind above `owner`, or null.
template <typename Dialog> Dialog *openDialogOf(QWidget *owner)
{
    for (Dialog *dialog : owner->findChildren<Dialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace vanti::test::chatsettings
