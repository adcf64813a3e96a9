#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QMetaType>
#include <QVariantMap>
#include <QWidget>
#include <functional>

class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vanti::ui {

class BrowserEntryView;
class PageTitleBar;

// What a manager hands back after every change: its whole list.
using BrowserListChanged = std::function<void(const QList<Record> &list)>;

// The image browser's bookmarks as a full page: add, edit, delete, reorder and, while empty,
// import the presets. It edits its own copy of the list it was given and hands the whole list
// to `onChanged` after each change (before the dialog closes and the toast shows). A clicked
// bookmark closes the page with its "url" as the navigation result.
class BookmarkManager : public QWidget
{
    Q_OBJECT
public:
    enum class Body { Empty, List };
    static const QString routeName;
    static QVariantMap routeArguments(const QList<Record> &bookmarks, BrowserListChanged onChanged);

    BookmarkManager(QList<Record> bookmarks, BrowserListChanged onChanged,
                    QWidget *parent = nullptr);

    const QList<Record> &bookmarks() const { return m_bookmarks; }
    Body body() const;
    // The text of the dialogs' two fields: the page's, kept between dialogs.
    QString titleText() const { return m_titleText; }
    QString urlText() const { return m_urlText; }
    BrowserEntryView *listView() const { return m_view; }
    QToolButton *addButton() const { return m_add; }
    QPushButton *importButton() const { return m_import; }
    PageTitleBar *titleBar() const { return m_bar; }

    QDialog *_addBookmark();
    QDialog *_editBookmark(int index);
    QMessageBox *_deleteBookmark(int index);
    // A finished drag: `newIndex` counts positions before the record is taken out.
    void _reorder(int oldIndex, int newIndex);
    void _import();
    void _open(int index);

protected:
    void changeEvent(QEvent *event) override;

private:
    QDialog *openDialog(int index);
    void refresh();
    void retranslate();
    void changed();
    void showRowMenu(int index, const QPoint &globalPos);

    QList<Record> m_bookmarks;
    BrowserListChanged m_onChanged;
    QString m_titleText;
    QString m_urlText;
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_add = nullptr;
    QStackedWidget *m_stack = nullptr;
    BrowserEntryView *m_view = nullptr;
    QLabel *m_emptyText = nullptr;
    QLabel *m_emptyHint = nullptr;
    QPushButton *m_import = nullptr;
};

// The image browser's visits as a full page, grouped by day: search over title and address,
// delete one visit, clear all. Same contract as the bookmark manager.
class HistoryManager : public QWidget
{
    Q_OBJECT
public:
    enum class Body { Empty, List, NoMatch };
    static const QString routeName;
    static QVariantMap routeArguments(const QList<Record> &history, BrowserListChanged onChanged);

    HistoryManager(QList<Record> history, BrowserListChanged onChanged, QWidget *parent = nullptr);

    const QList<Record> &history() const { return m_history; }
    // Positions in the history of the records that match the search, in order.
    const QList<int> &filtered() const { return m_filtered; }
    Body body() const;
    QLineEdit *searchField() const { return m_search; }
    QToolButton *clearAllButton() const { return m_clearAll; }
    BrowserEntryView *listView() const { return m_view; }
    PageTitleBar *titleBar() const { return m_bar; }

    // The day groups of the filtered records as shown: label, then positions in the history.
    QList<QPair<QString, QList<int>>> _groupHistoryByDate() const;
    void _filterHistory(const QString &query);
    QMessageBox *_deleteHistoryItem(int position);
    QMessageBox *_clearAllHistory();
    void _open(int position);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void retranslate();

    QList<Record> m_history;
    QList<int> m_filtered;
    QString m_query;
    BrowserListChanged m_onChanged;
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_clearAll = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_stack = nullptr;
    BrowserEntryView *m_view = nullptr;
    QLabel *m_emptyText = nullptr;
    QLabel *m_emptyHint = nullptr;
    QLabel *m_noMatchText = nullptr;
};

// Registers both managers' routes.
void installBrowserManagerRoutes();

} // namespace vanti::ui

Q_DECLARE_METATYPE(vanti::ui::BrowserListChanged)
