#pragma once

#include "core/platform/Json.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MessageColumnView.h"

#include <memory>
#include <optional>
#include <vector>

namespace vanti::ui {

// The hits of a chat search as cards painted in a MessageColumn (only those in view are laid
// out and painted): the sender's name in bold, the time at the far end, and the first 100
// characters of the content as Markdown. A click on a card reports it.
class ChatSearchHitList : public MessageColumnView, protected MessageColumn::Rows
{
    Q_OBJECT
public:
    explicit ChatSearchHitList(QWidget *parent = nullptr);
    ~ChatSearchHitList() override;

    void setHits(const QList<Record> &hits, const QString &userName, const QString &roleName,
                 std::optional<double> fontSize);
    int count() const { return int(m_cards.size()); }
    QString nameAt(int row) const { return m_cards[size_t(row)].name; }
    QString timeAt(int row) const { return m_cards[size_t(row)].time; }
    QString previewAt(int row) const;
    // A card in the viewport's coordinates.
    QRect cardRect(int row) const;

Q_SIGNALS:
    void activated(const Record &message);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;

private:
    struct Card
    {
        QString name;
        QString time;
        QString preview;
        std::unique_ptr<MarkdownBubbleText> text; // made when the card is first seen
        qreal laidWidth = -1;
        qreal height = 0; // of the card, laid out
    };
    int headerHeight() const;
    int rowAt(const QPoint &pos) const;

    std::vector<Card> m_cards;
    QList<Record> m_hits; // the messages, as given (shared with the caller's list)
    std::optional<double> m_fontSize;
    MessageColumn::TextMetrics m_metrics;
};

} // namespace vanti::ui
