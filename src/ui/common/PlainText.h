#pragma once

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

namespace vanti::ui {

// Text from outside the app (page titles, card fields, story, event and page titles, AI text
// outside the Markdown view, file names) shown as it stands. A label left at Qt::AutoText, a
// tool tip and a message box read text that looks like HTML as rich text: a title could then
// style its row, show other words than it holds, or load pictures from this machine.
class PlainText
{
public:
    // Sets the label's text, read as plain text.
    static void set(QLabel *label, const QString &text);
    // A new label showing the text as plain text.
    static QLabel *label(const QString &text, QWidget *parent);
    // The widget's tool tip showing the text as it stands (line breaks kept).
    static void setToolTip(QWidget *widget, const QString &text);
    // A tool tip text that shows `text` as it stands.
    static QString toolTip(const QString &text);
    // The message box shows its text and informative text as plain text.
    static void keepPlain(QMessageBox *box);
};

} // namespace vanti::ui
