#pragma once

#include "core/livepages/LivePageConfig.h"

#include <QAbstractListModel>
#include <QList>
#include <QListView>

class QMenu;

namespace vanti::ui {

// The LivePages of the list page, in the order given (most recently updated first).
class LivePageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        SlugLineRole = Qt::UserRole + 1, // "slug: " + the slug
        NoteRole,                        // the note, or empty
        IconTextRole,                    // the icon text when it is shown, else empty
    };

    using QAbstractListModel::QAbstractListModel;

    void setPages(const QList<LivePageConfig> &pages);
    const QList<LivePageConfig> &pages() const { return m_pages; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<LivePageConfig> m_pages;
};

// The LivePage cards, painted by one delegate: the icon text (or the default page icon), the
// name, the slug line, the note in at most two lines and a "…" button. A click on a card asks
// to open it; the "…" button, a right click and the menu key offer Edit and Delete.
class LivePageListView : public QListView
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 96;

    explicit LivePageListView(QWidget *parent = nullptr);

    LivePageListModel *pagesModel() const { return m_model; }
    // Where a row's "…" button is drawn, in viewport coordinates.
    QRect moreRect(int row) const;
    static QRect moreRectIn(const QRect &item);
    // The menu of a row (Edit, Delete), owned by `parent`.
    QMenu *makeMenu(int row, QWidget *parent);

Q_SIGNALS:
    void openRequested(int row);
    void deleteRequested(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    LivePageListModel *m_model = nullptr;
    QPoint m_hoverPos{-1, -1};
    int m_pressedRow = -1;
    bool m_pressedMore = false;
};

} // namespace vanti::ui
