#pragma once

#include "core/platform/Json.h"
#include "ui/common/CardListView.h"

#include <QList>

class QMenu;

namespace vanti::ui {

// The entries of one tab of the recycle bin, newest deletion first.
class RecycleBinListModel : public CardListModel<Record>
{
    Q_OBJECT
public:
    enum class Kind { Conversations, Roles };
    enum Role {
        SubtitleRole = Qt::UserRole + 1, // the last message or the description; may be empty
        DeletedAtRole,                   // "Deleted at: <relative time>"
    };

    explicit RecycleBinListModel(Kind kind, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    void setEntries(const QList<Record> &entries) { setItems(entries); }
    const QList<Record> &entries() const { return items(); }

    QVariant data(const QModelIndex &index, int role) const override;

    // The card's title: "title" of a conversation ("Untitled" without one), "name" of a role
    // ("Unnamed Role" without one).
    QString title(const Record &entry) const;
    // "last_message" of a conversation, "desp" of a role, when it is non-empty text.
    QString subtitle(const Record &entry) const;
    // "删除时间: 5 分钟前" / "Deleted at: 5 minutes ago".
    static QString deletedAtLine(const Record &entry);

private:
    Kind m_kind;
};

// The cards of one tab, painted by one delegate: the title, up to two lines of the second
// text, the deletion time, and at the card's end a restore and a delete-for-good button. A
// right click or the menu key offers the same two actions; clicking elsewhere on a card does
// nothing.
class RecycleBinListView : public CardListView
{
    Q_OBJECT
public:
    explicit RecycleBinListView(RecycleBinListModel::Kind kind, QWidget *parent = nullptr);

    RecycleBinListModel *entriesModel() const { return m_model; }

    // Where a row's buttons are drawn, in viewport coordinates.
    QRect restoreRect(int row) const;
    QRect deleteRect(int row) const;
    static QRect deleteRectIn(const QRect &item);
    static QRect restoreRectIn(const QRect &item);

    // The menu of a row (Restore, Delete Permanently), owned by the caller.
    QMenu *makeMenu(int row, QWidget *parent) override;

    QString restoreToolTip() const;
    static QString deleteToolTip();

Q_SIGNALS:
    void restoreRequested(int row);
    void deleteRequested(int row);

protected:
    QList<Button> buttons(int row) const override;
    void partClicked(int row, int part) override;
    QRect menuAnchor(int row) const override { return deleteRect(row); }

private:
    RecycleBinListModel *m_model = nullptr;
};

} // namespace vanti::ui
