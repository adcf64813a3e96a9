#pragma once

#include "core/livepages/LivePageConfig.h"

#include <QDialog>
#include <QList>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

// "Select LivePage": the LivePages to open in the chat, filtered by name or slug as the user
// types (trimmed, whatever the case). Each row shows the page's icon (or 🧩), its name, "slug:
// " and the slug, and a star that pins the page to the chat's strip. A click on a row opens the
// page; "Manage" opens the LivePage management page, "Close" closes. Its texts follow the
// interface's language.
class LivePagePickerDialog : public QDialog
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<bool(const QString &slug)> isPinned;
        std::function<void(const LivePageConfig &page)> open;
        std::function<void(const LivePageConfig &page)> togglePin;
        std::function<void()> manage;
        bool canManage = true;
    };

    LivePagePickerDialog(QList<LivePageConfig> pages, Callbacks callbacks,
                         QWidget *parent = nullptr);

    QLineEdit *filterField() const { return m_filter; }
    QLabel *emptyLabel() const { return m_empty; }
    QPushButton *manageButton() const { return m_manage; }
    QPushButton *closeButton() const { return m_close; }
    // The slugs of the rows shown now, in order.
    QStringList shownSlugs() const;
    QWidget *row(const QString &slug) const;
    QToolButton *star(const QString &slug) const;

    void setFilter(const QString &text);
    // Draws the stars again from the pins (after a pin was stored).
    void refreshStars();
    // A click on a row.
    void openRow(const QString &slug);

private:
    void rebuildRows();

    QList<LivePageConfig> m_pages;
    Callbacks m_callbacks;
    QLineEdit *m_filter = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_rowsHost = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<QPair<QString, QWidget *>> m_rows;
    QPushButton *m_manage = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace vanti::ui
