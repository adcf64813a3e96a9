#pragma once

#include "core/platform/Json.h"
#include "core/stories/StoryData.h"
#include "ui/common/CardListView.h"

#include <QAbstractListModel>
#include <QCache>
#include <QCoroTask>
#include <QListView>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QDialog;

namespace vanti {
class StoryListState;
}

namespace vanti::ui {

class PageTitleBar;
class SlidingSearchBar;
class StoryCreationPage;
class StoryInfoPage;
class StoryDetailPage;
class TypedConfirmDialog;

// The shown stories; a row's leading avatars are the ones its story config holds (the store
// reads them on a worker with the story and with each save).
class StoryListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { DescriptionRole = Qt::UserRole + 1, AvatarsRole, IdRole };

    explicit StoryListModel(QObject *parent = nullptr);
    void setStories(const QList<StoryConfigRef> &stories);
    StoryConfigRef storyAt(int row) const { return m_stories.value(row); }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<StoryConfigRef> m_stories;
    // The avatar references of the rows painted lately, read from their configs once (again
    // after a write of that story): they hold whole inline pictures, and a card is painted
    // again whenever one of its pictures arrives. Costs in KiB.
    mutable QCache<int, QStringList> m_avatars{8 * 1024};
};

// The story cards, painted by one delegate: the leading avatars, the title and two lines of
// description, and a "…" button with the card's menu ("Story settings", "Delete"), which the
// right-click and the menu key open too. A click or Enter opens the story; Delete asks to
// delete it.
class StoryListView : public CardListView
{
    Q_OBJECT
public:
    explicit StoryListView(QWidget *parent = nullptr);
    StoryListModel *storiesModel() const { return m_model; }
    // The "…" button of a row, in viewport coordinates.
    QRect moreRect(int row) const;
    static QRect moreRectIn(const QRect &item);
    // The menu of a row ("Story settings", "Delete"), owned by `parent`.
    QMenu *makeMenu(int row, QWidget *parent) override;

Q_SIGNALS:
    void openRequested(int row);
    void settingsRequested(int row);
    void deleteRequested(int row);

protected:
    QList<Button> buttons(int row) const override;
    void partClicked(int row, int part) override;
    QRect menuAnchor(int row) const override { return moreRect(row); }
    void keyPressEvent(QKeyEvent *event) override;

private:
    StoryListModel *m_model = nullptr;
};

// The list page of the Story tab: title bar with search, refresh and add; the cards; the
// progress indicator until the first load; the grey text when there is nothing to show.
class StoryListPage : public QWidget
{
    Q_OBJECT
public:
    enum class Body { Loading, List, Empty };

    explicit StoryListPage(QWidget *parent = nullptr);
    ~StoryListPage() override;

    StoryListState *state() const { return m_state; }
    Body body() const;
    StoryListView *listView() const { return m_view; }
    QLabel *emptyLabel() const { return m_empty; }
    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *addButton() const { return m_addButton; }
    PageTitleBar *titleBar() const { return m_bar; }

    // Pages and dialogs (tests reach them here).
    QWidget *showAddPage();
    StoryCreationPage *showStoryCreation();
    StoryDetailPage *openStory(int row);
    StoryInfoPage *openSettings(int row);
    TypedConfirmDialog *confirmDelete(int row);
    QCoro::Task<void> handleImport();
    QCoro::Task<void> handleScan();
    static QDialog *makeDuplicateDialog(const QString &existingTitle, const QString &newTitle,
                                        QWidget *parent);

public Q_SLOTS:
    void refresh();
    void openSearch();
    void closeSearch();

private:
    void showList();

    StoryListState *m_state = nullptr;
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    SlidingSearchBar *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    StoryListView *m_view = nullptr;
    QLabel *m_empty = nullptr;
};

} // namespace vanti::ui
