#pragma once

#include "core/platform/Json.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

class QAbstractButton;
class QLabel;
class QListView;
class QStackedWidget;
class QStandardItemModel;

namespace vanti::ui {

// Full-window debug view of what was last sent to the model: the context messages with their
// token counts, and the reasoning log, each with a copy action.
class ContextDebugDialog : public QDialog
{
    Q_OBJECT
public:
    // Where the reasoning log's lines come from; read each time the log tab is built.
    using LogSource = std::function<QStringList()>;

    enum Tab { ContextTab = 0, LogTab = 1 };

    ContextDebugDialog(const QList<Record> &messages, LogSource logSource,
                       QWidget *parent = nullptr);

    // Opens the dialog modally over the parent's window, sized to it, and returns once closed.
    static void show(QWidget *parent, const QList<Record> &messages, LogSource logSource);

    int selectedTab() const { return _selectedTab; }
    void setSelectedTab(int tab);

    const QList<qsizetype> &messageTokens() const { return _messageTokens; }
    qsizetype totalTokens() const;
    QString headingText() const;
    QString summaryText() const;

    // What the copy action puts on the clipboard for the context tab ("" when there is nothing).
    QString contextCopyText() const;

public Q_SLOTS:
    // The app bar's copy action for the selected tab: clipboard and a toast.
    void copyCurrentTab();

private:
    qsizetype tokensAt(qsizetype i) const;
    QString totalLine() const;
    void rebuild();
    void buildContextList();
    void buildLogList();

    const QList<Record> m_messages;
    const LogSource m_logSource;
    int _selectedTab = ContextTab;
    QList<qsizetype> _messageTokens;
    QStringList m_logLines;

    QAbstractButton *m_contextButton = nullptr;
    QAbstractButton *m_logButton = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_summary = nullptr;
    QStackedWidget *m_pages = nullptr;
    QListView *m_contextList = nullptr;
    QListView *m_logList = nullptr;
    QLabel *m_contextEmpty = nullptr;
    QLabel *m_logEmpty = nullptr;
    QStandardItemModel *m_contextModel = nullptr;
    QStandardItemModel *m_logModel = nullptr;
};

} // namespace vanti::ui
