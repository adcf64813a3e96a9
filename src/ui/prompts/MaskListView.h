#pragma once

#include "core/platform/Json.h"
#include "ui/common/CardListView.h"

#include <QList>

class QMenu;

namespace vanti::ui {

// The masks as the list page shows them, one row per mask in list order.
class MaskListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        AvatarRole = Qt::UserRole + 1, // the stored "avatar" text
        SubtitleRole,                  // the description line
        ActiveRole,                    // bool
    };

    explicit MaskListModel(QObject *parent = nullptr);

    void setMasks(const QList<Record> &masks);
    const QList<Record> &masks() const { return m_masks; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The card's title: the "name", or "Unnamed Mask" when the mask has none.
    static QString displayName(const Record &mask);
    // The card's subtitle: the "desp", or "No description" when the mask has none; a longer
    // text than kSubtitleLength characters shows its first ones and "...".
    static QString subtitle(const Record &mask);
    static constexpr qsizetype kSubtitleLength = 20;

private:
    QList<Record> m_masks;
};

// The mask cards, painted by one delegate (a list of hundreds of masks stays instant): the
// avatar, the name in bold, the description line, the active indicator and a "…" button. A
// click on the indicator or Space asks to switch the mask's active state; the "…" button, a
// right click and the menu key offer Edit and Delete; Enter or a double click asks to edit,
// the Delete key to delete.
class MaskListView : public CardListView
{
    Q_OBJECT
public:
    explicit MaskListView(QWidget *parent = nullptr);

    MaskListModel *masksModel() const { return m_model; }
    // While read-only nothing is asked for and the menu's entries are disabled.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    // Where a row's indicator and "…" button are drawn, in viewport coordinates.
    QRect indicatorRect(int row) const;
    QRect moreRect(int row) const;
    static QRect indicatorRectIn(const QRect &item);
    static QRect moreRectIn(const QRect &item);

    // The menu of a row (Edit, Delete), owned by the caller.
    QMenu *makeMenu(int row, QWidget *parent) override;

Q_SIGNALS:
    void toggleActiveRequested(int row);
    void editRequested(int row);
    void deleteRequested(int row);

protected:
    QList<Button> buttons(int row) const override;
    void partClicked(int row, int part) override;
    bool clickable(int row, int part) const override;
    void cardDoubleClicked(int row) override;
    QRect menuAnchor(int row) const override { return moreRect(row); }
    void keyPressEvent(QKeyEvent *event) override;

private:
    MaskListModel *m_model = nullptr;
    bool m_readOnly = false;
};

} // namespace vanti::ui
