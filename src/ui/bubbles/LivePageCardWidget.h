#pragma once

#include "core/livepages/LivePageConfig.h"
#include "core/platform/Json.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QPainter;

namespace vanti::ui {

// The chat card of one live page tag: the page's icon and name in a bordered box, with
// "LivePage · " and the slug under the name. Pressing it remembers the tag's data for the chat
// (LivePageTempData) and opens the page in a LivePageOverlayDialog.
//
// The drawing is the static paint(), which message texts call for the cards they hold; the
// widget is that paint in a box, for places that want a widget.
class LivePageCardWidget : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        LivePageConfig config; // slug, name, icon, showIcon, htmlCode
        Record data;           // the tag's data object
        bool darkStyle = true;
        std::optional<QColor> textColor;
        QString chatId;
        std::optional<Record> chatEnvironment;
        std::optional<Record> apiConfig;
    };

    static constexpr qreal kHeight = 64;

    explicit LivePageCardWidget(Inputs inputs, QWidget *parent = nullptr);
    const Inputs &inputs() const { return m_inputs; }

    QSize sizeHint() const override;

    static void paint(QPainter &painter, const QRectF &box, const LivePageConfig &config,
                      bool darkStyle, const std::optional<QColor> &textColor);
    // The texts of those two cards, in the interface's language.
    static QString loadingText();
    static QString notFoundText(const QString &slug);
    // The card of a page still being looked up, and of a slug no page has.
    static void paintLoading(QPainter &painter, const QRectF &box, bool darkStyle,
                             const std::optional<QColor> &textColor);
    static void paintNotFound(QPainter &painter, const QRectF &box, const QString &slug);
    // What a press on a card does: with a chat id, the data is stored for the chat first;
    // then, when `view` is still there, the page opens over it. Returns at once.
    static void open(Inputs inputs, QWidget *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    static QCoro::Task<void> openPage(Inputs inputs, QPointer<QWidget> view);

    Inputs m_inputs;
};

} // namespace vanti::ui
