#pragma once

#include "core/chat/ChatPageRules.h"
#include "core/platform/Json.h"

#include <QWidget>

namespace vanti::ui {

// The status-bar fields of the last reply as one line of small white labels in a translucent
// dark frame with round ends, separated by "·", drawn at an opacity. Wider than the room it
// has, the line scrolls sideways with the wheel. Without fields it takes no space.
class ChatStatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit ChatStatusBar(QWidget *parent = nullptr);

    void setFields(const Record &fields);
    void setOpacity(double opacity);
    const QList<ChatPageRules::StatusEntry> &entries() const { return m_entries; }
    // The line as it reads ("name: value · label value").
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QFont textFont() const;
    qreal lineWidth() const;

    QList<ChatPageRules::StatusEntry> m_entries;
    double m_opacity = 0.8;
    qreal m_scroll = 0;
};

} // namespace vanti::ui
