#pragma once

#include "core/platform/Json.h"
#include "ui/bubbles/MarkdownBubbleText.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace vanti::ui {

// The hits of a chat search as cards painted in one column: the sender's name in bold, the
// time at the far end, and the first 100 characters of the content as Markdown. A click on a
// card (or Enter on the current one) reports it.
class ChatSearchHitList : public QWidget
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
    QRect cardRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void activated(const Record &message);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Card
    {
        Record message;
        QString name;
        QString time;
        std::unique_ptr<MarkdownBubbleText> text;
    };
    void relayout(int width) const;
    int rowAt(const QPoint &pos) const;

    std::vector<Card> m_cards;
    mutable std::vector<int> m_tops;
    mutable std::vector<int> m_heights;
    mutable int m_laidOutWidth = -1;
    mutable int m_height = 0;
};

} // namespace vanti::ui
