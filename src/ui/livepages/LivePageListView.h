#pragma once

#include "core/livepages/LivePageConfig.h"
#include "ui/common/CardListView.h"

#include <QList>

class QMenu;

namespace vanti::ui {

// The LivePages of the list page, in the order given (most recently updated first).
class LivePageListModel : public CardListModel<LivePageConfig>
{
    Q_OBJECT
public:
    enum Role
    {
        SlugLineRole = Qt::UserRole + 1, // "slug: " + the slug
        NoteRole,                        // the note, or empty
        IconTextRole,                    // the icon text when it is shown, else empty
    };

    using CardListModel::CardListModel;

    void setPages(const QList<LivePageConfig> &pages) { setItems(pages); }
    const QList<LivePageConfig> &pages() const { return items(); }

    QVariant data(const QModelIndex &index, int role) const override;
};

// The LivePage cards, painted by one delegate: the icon text (or the default page icon), the
// name, the slug line, the note in at most two lines and a "…" button. A click on a card asks
// to open it; the "…" button, a right click and the menu key offer Edit and Delete.
class LivePageListView : public CardListView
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
    QMenu *makeMenu(int row, QWidget *parent) override;

Q_SIGNALS:
    void openRequested(int row);
    void deleteRequested(int row);

protected:
    QList<Button> buttons(int row) const override;
    void partClicked(int row, int part) override;
    QRect menuAnchor(int row) const override { return moreRect(row); }
    void keyPressEvent(QKeyEvent *event) override;

private:
    LivePageListModel *m_model = nullptr;
};

} // namespace vanti::ui
