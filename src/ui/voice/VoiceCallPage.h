#pragma once

#include "core/platform/Json.h"
#include "core/voice/VoiceCallSession.h"

#include <QWidget>
#include <memory>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace vanti::ui {

class AvatarWidget;
class BackgroundImage;
class PageTitleBar;

// The voice call with a chat's role: its blurred background, the avatar in a pulsing ring, the
// name, the call's status and subtitle, and the round buttons of the state (answer while it
// rings, interrupt while it answers, hang up always; all disabled while the call is busy).
// The back button, Alt+Left and Esc leave at any time; leaving ends the call.
class VoiceCallPage : public QWidget
{
    Q_OBJECT
public:
    VoiceCallPage(Record chatRecord, Record apiConfig, VoiceCallSession::Options options = {},
                  QWidget *parent = nullptr);
    ~VoiceCallPage() override;

    // Installs the page as the chat screen's voice call.
    static void install();

    VoiceCallSession &session() const { return *m_session; }
    QToolButton *answerButton() const { return m_answer; }
    QToolButton *interruptButton() const { return m_interrupt; }
    QToolButton *hangUpButton() const { return m_hangUp; }
    PageTitleBar *titleBar() const { return m_bar; }
    // Leaves the page (as its back button does).
    void leave();

Q_SIGNALS:
    // The page is being left: the call is over.
    void left();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showSession();
    QToolButton *makeRoundButton(const QString &name, const QString &icon, const QColor &color,
                                 const QString &toolTip);

    std::unique_ptr<VoiceCallSession> m_session;
    BackgroundImage *m_background = nullptr;
    QWidget *m_shade = nullptr;
    QWidget *m_ring = nullptr;
    AvatarWidget *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_subtitle = nullptr;
    QToolButton *m_answer = nullptr;
    QToolButton *m_interrupt = nullptr;
    QToolButton *m_hangUp = nullptr;
    PageTitleBar *m_bar = nullptr;
    QVariantAnimation *m_pulse = nullptr;
    bool m_ringtoneStarted = false;
    bool m_leaving = false;
};

} // namespace vanti::ui
