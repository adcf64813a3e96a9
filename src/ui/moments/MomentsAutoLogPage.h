#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;

namespace vanti::ui {

// The background log of the automatic moments: the newest 100 lines of MomentsAutoLog, oldest
// first, as selectable text, and a button that empties the log at once.
class MomentsAutoLogPage : public QWidget
{
    Q_OBJECT
public:
    explicit MomentsAutoLogPage(QWidget *parent = nullptr);

    // Pushes the page on the root navigator (a window of its own without one).
    static MomentsAutoLogPage *open();

    QStringList shownLines() const { return m_lines; }
    // True once the log file has been read and the page shows what it holds.
    bool isLoaded() const { return m_loaded; }
    QToolButton *clearButton() const { return m_clear; }
    QLabel *countLabel() const { return m_count; }
    QLabel *emptyLabel() const { return m_empty; }
    QPlainTextEdit *linesView() const { return m_view; }

    // Empties the log, shows the empty page and says so.
    void clearLog();

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<void> load();
    void showLines(const QStringList &lines);

    QStringList m_lines;
    bool m_loaded = false;
    QToolButton *m_clear = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_count = nullptr;
    QPlainTextEdit *m_view = nullptr;
};

} // namespace vanti::ui
