#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vanti::ui {

// The context of the room's newest role request: one card per row with its role, content and
// token count, the total in the title, and "Copy all" that puts the whole context as text on
// the clipboard. The counts are made off the UI thread (the vocabulary loads on first use).
class GroupContextDialog : public QDialog
{
    Q_OBJECT
public:
    GroupContextDialog(QList<Record> rows, QWidget *parent = nullptr);

    struct Counts
    {
        QList<qsizetype> rows;
        qsizetype total = 0;
    };
    static Counts count(const QList<Record> &rows);
    // The text "Copy all" puts on the clipboard; empty when there are no rows.
    static QString copyText(const QList<Record> &rows, const Counts &counts);

    // The counts are shown (tests wait for it).
    bool isCounted() const { return m_counted; }
    QLabel *totalLabel() const { return m_total; }
    QPushButton *copyButton() const { return m_copy; }
    void copyAll();

Q_SIGNALS:
    void counted();

private:
    QCoro::Task<void> countRows();
    void showCounts();

    QList<Record> m_rows;
    Counts m_counts;
    bool m_counted = false;
    QLabel *m_total = nullptr;
    QVBoxLayout *m_cards = nullptr;
    QList<QLabel *> m_rowCounts;
    QPushButton *m_copy = nullptr;
};

} // namespace vanti::ui
