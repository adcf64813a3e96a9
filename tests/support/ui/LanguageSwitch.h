#pragma once

#include "tests/support/ui/Screenshot.h"
#include "ui/common/PickedTexts.h"

#include <QCoreApplication>
#include <QEvent>

namespace vanti::test {

// Switches the language while pages are open, as the app does: the texts picked from pairs
// follow at once, then every window and its widgets get LanguageChange.
inline void switchLanguage(bool chinese)
{
    useLanguage(chinese);
    ui::relabelPickedTexts();
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(qApp, &change);
    // The application hands the event on to its windows through the event queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

} // namespace vanti::test
