#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QWidget>
#include <functional>

class QListWidget;
class QPushButton;

namespace vanti::ui {

// The discovery sources ("home_api_urls"): add, edit, reorder by dragging, delete with the
// typed confirmation. Every change stores the whole list.
class HomeSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit HomeSettingsPage(QWidget *parent = nullptr);

    const QList<Record> &entries() const { return m_entries; }
    // True when the stored list could not be read: nothing is saved over it then.
    bool isReadOnly() const { return m_unreadable; }
    QListWidget *listWidget() const { return m_list; }

    // Dialog-free forms of the actions (the dialogs call them); answer the warning shown, or
    // an empty text on success.
    QString addUrl(const QString &typed);
    QString editUrl(int index, const QString &typed);
    void moveEntry(int from, int to);
    void removeApiUrl(int index);

    void showAddDialog();
    void showEditDialog(int index);
    bool confirmDelete();

private:
    void _loadSettings();
    void _saveSettings();
    void rebuildList();
    bool showUrlDialog(const QString &title, const QString &action, const QString &initial,
                       const std::function<QString(const QString &)> &apply);

    QList<Record> m_entries;
    bool m_unreadable = false;
    QListWidget *m_list = nullptr;
    QPushButton *m_addButton = nullptr;
};

} // namespace vanti::ui
