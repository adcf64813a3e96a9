#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vanti::test {

// A page title, file name, card field or server reply written to restyle the row it is shown
// in and to load a picture from this machine.
extern const QString kHostileText;

// Where `root` (itself and every widget inside it) shows kHostileText: its labels, tool tips
// and message boxes. Answers one line for each place that would show it other than as typed
// (read as rich text), none when every place shows it as it stands; `places` counts the places
// that show it at all, so that a caller can tell that the text reached the screen.
QStringList outsideTextProblems(QWidget *root, int *places = nullptr);

} // namespace vanti::test

// Fails the test when `root` shows kHostileText nowhere, or anywhere as rich text.
#define VANTI_VERIFY_OUTSIDE_TEXT_PLAIN(root)                                                      \
    do {                                                                                           \
        int vantiOutsidePlaces = 0;                                                                \
        const QStringList vantiOutsideProblems =                                                   \
            ::vanti::test::outsideTextProblems((root), &vantiOutsidePlaces);                       \
        QVERIFY2(vantiOutsideProblems.isEmpty(),                                                   \
                 qPrintable(vantiOutsideProblems.join(QLatin1Char('\n'))));                        \
        QVERIFY2(vantiOutsidePlaces > 0, "the text is shown nowhere");                             \
    } while (false)
