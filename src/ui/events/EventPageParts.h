#pragma once

#include <QCoroTask>
#include <QFrame>
#include <QString>
#include <functional>

class QLabel;
class QLayout;

namespace vanti::ui {

// A card of the event pages that reports clicks (and Enter or Space while focused) and asks
// for its menu (right click, the menu key). Books and event lists hold tens of entries, so each
// card is a widget of its own.
class EventCard : public QFrame
{
public:
    std::function<void()> onClick;
    std::function<void(const QPoint &)> onMenu;

    explicit EventCard(QWidget *parent);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

// A word-wrapped label of plain text.
QLabel *wrappedLabel(const QString &text, QWidget *parent);

// Empties a layout that is drawn anew: its widgets leave at once (so that nothing finds them)
// and are deleted once the event that asked for the redraw is over.
void clearLayout(QLayout *layout);

// The typed-word question of the event pages over `parent`: the title, an optional line, the
// instruction (also the field's hint); true when the exact word was confirmed.
QCoro::Task<bool> askTypedWord(QWidget *parent, QString title, QString message,
                               QString instruction, QString word, QString confirmLabel,
                               QString warning);

// Starts a page's step from a click, logged if it fails; `finished` runs when it ends (done,
// declined or failed) while the page lives.
void startPageStep(QWidget *page, QCoro::Task<void> task, std::function<void()> finished);

} // namespace vanti::ui
