#pragma once

#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace vanti::test {

// What a screenshot must show, checked on the widgets behind the picture. Answers the problems
// found, one line each (none when the picture is right):
// - every text of `keyTexts` is shown whole by a visible widget of `root`: a label, a button, a
//   field or its hint, a tab, a combo box, or a row of a list on screen;
// - no visible widget reaches outside `root`, and none outside its own parent (a cut-off
//   part), apart from the content of scroll areas, which scrolls;
// - no visible label and no button with a text is narrower than its text (a cut text).
// - the icon of a primary button stands out from the button (an icon in the page's text
//   colour is near-white on the pale primary button).
QStringList pictureProblems(QWidget *root, const QStringList &keyTexts);

// The colour an icon is drawn in at a size: the mean of its opaque pixels (invalid for an
// icon with none).
QColor iconInk(const QIcon &icon, QSize size);

// Saves the screenshot (saveScreenshot) and answers the problems above, and one more when the
// file could not be written.
QStringList checkedScreenshot(QWidget *root, const QString &name, const QStringList &keyTexts);

} // namespace vanti::test

// Takes the screenshot and fails the test with what is wrong in the picture.
#define VANTI_VERIFY_PICTURE(root, name, ...)                                                      \
    do {                                                                                           \
        const QStringList vantiPictureResult =                                                     \
            ::vanti::test::checkedScreenshot((root), (name), QStringList __VA_ARGS__);             \
        QVERIFY2(vantiPictureResult.isEmpty(),                                                     \
                 qPrintable(vantiPictureResult.join(QLatin1Char('\n'))));                          \
    } while (false)
