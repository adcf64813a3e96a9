#pragma once

#include <QDialog>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

// The story generation's reasoning log over the whole window: the line count, one card per
// line (selectable, monospace), copy all and clear (after a confirmation).
class ThinkingLogDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ThinkingLogDialog(QWidget *parent = nullptr);

    QToolButton *copyButton() const { return m_copy; }
    QToolButton *clearButton() const { return m_clear; }
    QLabel *countLabel() const { return m_count; }

    void copyAll();
    // The confirmation; its "Clear thinking log" empties the log.
    void confirmClear();
    void rebuild();

private:
    QToolButton *m_copy = nullptr;
    QToolButton *m_clear = nullptr;
    QLabel *m_count = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace vanti::ui
