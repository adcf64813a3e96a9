#pragma once

#include "ui/bubbles/ChatBubbleLayout.h"
#include "ui/bubbles/MessageColumnView.h"

#include <memory>
#include <vector>

namespace vanti::ui {

// The messages of a search result window as read-only bubbles, painted in a MessageColumn (no
// widget per message): 4 px between rows, the hit's row on a faint dark background. Only the
// rows in view are laid out and painted, a long message only in the part that is seen.
class ChatSearchBubbleColumn : public MessageColumnView, protected MessageColumn::Rows
{
    Q_OBJECT
public:
    explicit ChatSearchBubbleColumn(QWidget *parent = nullptr);
    ~ChatSearchBubbleColumn() override;

    void append(const QList<ChatBubbleInputs> &rows);
    void clear();
    int count() const { return int(m_rows.size()); }
    const ChatBubbleInputs &inputsAt(int row) const { return m_rows[size_t(row)].inputs; }
    // The highlighted message, by id.
    void setHighlightedId(const QString &id);
    int highlightedRow() const;
    // Where a row lies in the viewport.
    QRect rowRect(int row) const;
    // The bubble of a row as far as it is laid out (nullptr before it is first seen; tests).
    ChatBubbleLayout *bubbleAt(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;

private:
    struct Row
    {
        ChatBubbleInputs inputs;
        std::unique_ptr<ChatBubbleLayout> layout; // made when the row is first seen
    };
    ChatBubbleLayout &layoutFor(Row &row);
    void placeRows();

    std::vector<Row> m_rows;
    MarkdownTheme m_theme;
    MessageColumn::TextMetrics m_metrics;
    QString m_highlightedId;
};

} // namespace vanti::ui
