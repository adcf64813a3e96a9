#pragma once

#include <QStringList>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

namespace vanti::ui {

// The alternate greetings of the chat's role, offered while the conversation is empty: one
// dark card per greeting in a scrolling column, 60 px per piece of greeting and at most 300 px
// high. It grows and shrinks over 300 ms (ease-out-quart) and fades over 400 ms; a click on a
// card picks that greeting.
class ChatGreetingPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ChatGreetingPanel(QWidget *parent = nullptr);

    // Shown only with greetings; the height and the opacity animate to the new state.
    void setState(bool show, const QStringList &greetings);
    bool isShown() const { return m_shown; }
    // The height the panel is heading for.
    int targetHeight() const { return m_target; }
    const QStringList &greetings() const { return m_greetings; }
    // Ends the running animations at their end values (tests, screenshots).
    void finishAnimations();

Q_SIGNALS:
    void picked(const QString &greeting);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildCards();

    QStringList m_greetings;
    bool m_shown = false;
    int m_target = 0;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_cards = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QPropertyAnimation *m_heightAnimation = nullptr;
    QPropertyAnimation *m_opacityAnimation = nullptr;
};

} // namespace vanti::ui
