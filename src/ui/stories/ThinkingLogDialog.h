#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

// The reasoning log (ThinkingLog) over the whole window: the line count, one card per line
// (selectable, monospace), copy all and clear (after a confirmation). Each page that opens it
// names it in its own words.
class ThinkingLogDialog : public QDialog
{
    Q_OBJECT
public:
    struct Texts
    {
        QString title;
        QString heading;
        QString countSuffix; // after the number of lines
        QString empty;
        QString confirmText;
        QString confirmAction;
    };
    // The story generation's words.
    static Texts storyTexts();

    explicit ThinkingLogDialog(QWidget *parent = nullptr, Texts texts = storyTexts());

    QToolButton *copyButton() const { return m_copy; }
    QToolButton *clearButton() const { return m_clear; }
    QLabel *countLabel() const { return m_count; }

    void copyAll();
    // The confirmation; its "Clear thinking log" empties the log.
    void confirmClear();
    void rebuild();

private:
    Texts m_texts;
    QToolButton *m_copy = nullptr;
    QToolButton *m_clear = nullptr;
    QLabel *m_count = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace vanti::ui
