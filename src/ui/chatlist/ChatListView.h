#pragma once

#include "core/chatlist/ChatListLogic.h"
#include "core/platform/Json.h"
#include "ui/common/CardListView.h"

#include <QAbstractListModel>
#include <QList>
#include <optional>
#include <vector>

class QMenu;

namespace vanti::ui {

// The chats the list shows: the summaries in display order and the rows the search keeps.
// What a row shows of its summary (preview, time, leading avatar) is worked out when the row
// is first painted and kept until the summaries change.
class ChatListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        ChatIdRole = Qt::UserRole + 1,
        PreviewRole,    // the one-line preview of the last message
        TimeTextRole,   // the relative time of the last change ("" when unreadable)
        PinnedRole,     // bool
        GroupRole,      // bool
        AvatarKindRole, // int: ChatListLogic::LeadingAvatar::Kind
        AvatarRole,     // QString: the role's avatar reference
        StackedRole,    // QStringList: the members' avatar references, first on top
    };

    explicit ChatListModel(QObject *parent = nullptr);

    // Replaces the summaries and the shown rows (positions in `records`). When the same chats
    // stay in the same order the rows are updated in place; otherwise the model is reset.
    void setRecords(const QList<Record> &records, const QList<int> &rows);
    const Record &summaryAt(int row) const;
    // The row that shows a chat, or -1.
    int rowOf(const QString &chatId) const;
    // Forgets what rows worked out (after a language change).
    void invalidateTexts();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct RowTexts
    {
        QString preview;
        std::optional<QDateTime> time;
        ChatListLogic::LeadingAvatar avatar;
        QStringList stacked;
    };
    const RowTexts &textsOf(int row) const;

    QList<Record> m_records;
    QList<int> m_rows;
    mutable std::vector<std::optional<RowTexts>> m_texts; // by shown row
};

// The chat cards, painted by one delegate (10,000 chats cost no more than the few rows on
// screen): the leading avatar, the title, the preview, the relative time, and at the end the
// settings and delete buttons (while the pointer is over the row) and the pin star.
// A click on the card opens the chat; the context menu, the menu key and the keys Enter,
// Delete and Ctrl+P reach the same actions.
class ChatListView : public CardListView
{
    Q_OBJECT
public:
    enum Part { NoPart = 0, StarPart, SettingsPart, DeletePart };

    explicit ChatListView(QWidget *parent = nullptr);

    ChatListModel *chatsModel() const { return m_model; }

    // The buttons of a row, in viewport coordinates.
    QRect partRect(int row, Part part) const;
    static QRect partRectIn(const QRect &item, Part part);
    Part partAt(const QPoint &viewportPos) const;
    using CardListView::partAt;

    // Whether a row's chat can be opened, and its settings (the pages may not be installed).
    static bool canOpen(const Record &summary);
    static bool canOpenSettings(const Record &summary);
    // Why not: the tooltip of a disabled entry.
    static QString openUnavailableText(const Record &summary);
    static QString settingsUnavailableText(const Record &summary);

    // The menu of a row (Open, Pin or Unpin, Settings, Delete), owned by the caller.
    QMenu *makeMenu(int row, QWidget *parent) override;

Q_SIGNALS:
    void openRequested(const QString &chatId);
    void pinRequested(const QString &chatId);
    void settingsRequested(const QString &chatId);
    void deleteRequested(const QString &chatId);
    void copyLastRequested(const QString &chatId, const QString &title);

protected:
    QList<Button> buttons(int row) const override;
    void partClicked(int row, int part) override { request(Part(part), row); }
    bool clickable(int row, int part) const override;
    QString cardTip(int row) const override;
    QRect menuAnchor(int row) const override { return partRect(row, StarPart); }
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void request(Part part, int row);
    QString chatIdAt(int row) const;

    ChatListModel *m_model = nullptr;
};

} // namespace vanti::ui
