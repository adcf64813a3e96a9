/*
 * Shows a voice call and leaves the call itself to the VoiceCallSession that the page owns. Button
 * clicks go straight to the session, and its changed signal brings showSession, which redraws
 * texts and buttons from the session's state. From back to front lie a flat dark fill, the blurred
 * background picture, the shade and the content. The back button, the keys and the session's
 * closeRequested all end in leave(), which disposes the session before the page is popped or
 * closed.
 */
#include "ui/voice/VoiceCallPage.h"

#include "core/ai/ContextRows.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/ChatPages.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vanti::ui {

namespace {

constexpr double kCallAvatarSize = 160;
constexpr int kButtonSize = 64;

// The dark gradient between the background picture and the page's content, over a 10 % black
// layer that dims the picture.
class CallShade : public QWidget
{
public:
    explicit CallShade(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // The even layer has alpha 26 of 255, about 10 %. The gradient adds about 43 % at the top, 16
    // % halfway and 71 % at the bottom, where the buttons are.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 26));
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0.0, QColor(0, 0, 0, 110));
        gradient.setColorAt(0.5, QColor(0, 0, 0, 40));
        gradient.setColorAt(1.0, QColor(0, 0, 0, 180));
        painter.fillRect(rect(), gradient);
    }
};

// The white ring around the avatar; its opacity and width follow the pulse (0..1).
class PulseRing : public QWidget
{
public:
    explicit PulseRing(QWidget *parent) : QWidget(parent)
    {
        // Room for the ring at its widest plus a margin: 160 + 2 * 15 + 8 = 198. The ring reaches
        // 190 across, which leaves 4 pixels on each side.
        const int side = int(kCallAvatarSize) + 2 * 15 + 8;
        setFixedSize(side, side);
    }
    void setPhase(double phase)
    {
        m_phase = phase;
        update();
    }

protected:
    // The phase interpolates both values: at 0 the ring is 8 wide with an opacity of 0.2, at 1 it
    // is 15 wide with 0.1, so it fades as it grows.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = 8 + (15 - 8) * m_phase;
        const double opacity = 0.2 + (0.1 - 0.2) * m_phase;
        QPen pen(QColor(255, 255, 255, int(opacity * 255)));
        pen.setWidthF(width);
        painter.setPen(pen);
        // A pen is centred on its path, so half the width is added to keep the inner edge on the
        // avatar's rim: at width 15 the path lies at 87.5 and the stroke covers 80 to 95.
        const double radius = kCallAvatarSize / 2 + width / 2;
        painter.drawEllipse(QRectF(rect()).center(), radius, radius);
    }

private:
    double m_phase = 0;
};

} // namespace

// The signals are connected before start() is called, so a change reported while the session
// starts reaches showSession, which has already filled the widgets once by then.
VoiceCallPage::VoiceCallPage(Record chatRecord, Record apiConfig, VoiceCallSession::Options options,
                             QWidget *parent)
    : QWidget(parent),
      m_session(std::make_unique<VoiceCallSession>(std::move(chatRecord), std::move(apiConfig),
                                                   std::move(options)))
{
    setObjectName(QStringLiteral("voiceCallPage"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);
    // Read back from the session, because the chatRecord parameter has been moved from.
    const Record &record = m_session->chatRecord();
    // Null if mapAt finds no role; the page then sets no background picture and gives the avatar
    // an empty path.
    const Record *role = context_rows::mapAt(record, "role");

    m_background = new BackgroundImage(this);
    m_background->setObjectName(QStringLiteral("callBackground"));
    m_background->setBlur(5);
    if (role)
        m_background->setImagePath(context_rows::textAt(*role, "background"));
    // Neither the picture nor the shade is in the layout; resizeEvent gives them their size and
    // their place in the stack.
    m_shade = new CallShade(this);

    QVBoxLayout *column = PageTitleBar::layOutPage(this, QString(), &m_bar, true);
    column->addStretch(2);

    auto *ringRow = new QHBoxLayout;
    ringRow->addStretch();
    auto *ring = new PulseRing(this);
    ring->setObjectName(QStringLiteral("pulseRing"));
    m_ring = ring;
    m_avatar = new AvatarWidget(role ? context_rows::textAt(*role, "avatar") : QString(),
                                kCallAvatarSize, false, true, ring);
    // The ring has no layout, so its child is centred by hand, with half the difference of the
    // sizes as the offset.
    m_avatar->move((ring->width() - m_avatar->width()) / 2, (ring->height() - m_avatar->height()) / 2);
    ringRow->addWidget(ring);
    ringRow->addStretch();
    column->addLayout(ringRow);
    column->addSpacing(24);

    m_name = PlainText::label(m_session->roleName(), this);
    m_name->setObjectName(QStringLiteral("roleName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: bold;"));
    column->addWidget(m_name);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("callStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.8); font-size: 16px;"));
    column->addSpacing(8);
    column->addWidget(m_status);

    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("callSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(QStringLiteral(
        "color: white; font-size: 18px; padding: 12px 20px; border-radius: 12px;"
        "background: rgba(0,0,0,0.35);"));
    column->addSpacing(16);
    column->addWidget(m_subtitle);
    column->addStretch(3);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(48);
    buttons->addStretch();
    m_hangUp = makeRoundButton(QStringLiteral("hangUpButton"), QStringLiteral("call_end"),
                               QColor(0xE5, 0x39, 0x35), T::pick("挂断", "Hang up"));
    m_interrupt = makeRoundButton(QStringLiteral("interruptButton"), QStringLiteral("mic"),
                                  QColor(0x1E, 0x88, 0xE5), T::pick("打断", "Interrupt"));
    m_answer = makeRoundButton(QStringLiteral("answerButton"), QStringLiteral("phone"),
                               QColor(0x43, 0xA0, 0x47), T::pick("接听", "Answer"));
    buttons->addWidget(m_hangUp);
    buttons->addWidget(m_interrupt);
    buttons->addWidget(m_answer);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addSpacing(40);

    connect(m_hangUp, &QToolButton::clicked, m_session.get(), &VoiceCallSession::hangUp);
    connect(m_interrupt, &QToolButton::clicked, m_session.get(), &VoiceCallSession::interrupt);
    connect(m_answer, &QToolButton::clicked, m_session.get(), &VoiceCallSession::answer);
    connect(m_session.get(), &VoiceCallSession::changed, this, &VoiceCallPage::showSession);
    connect(m_session.get(), &VoiceCallSession::closeRequested, this, &VoiceCallPage::leave);
    // The back button (and Alt+Left through it) leaves at any time, even while the call's own
    // buttons are disabled.
    connect(m_bar, &PageTitleBar::backRequested, this, &VoiceCallPage::leave);

    // Goes from 0 to 1 and back within one loop, so the endless repeat has no jump where it starts
    // over.
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.0);
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setEndValue(0.0);
    m_pulse->setDuration(2000); // 1 s out, 1 s back
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, ring,
            [ring](const QVariant &value) { ring->setPhase(value.toDouble()); });
    m_pulse->start();

    showSession();
    // The settings and the detector are made while the call rings.
    runDetached(m_session->start(), lcVoice, QStringLiteral("Starting the call failed:"));
}

// Covers a page destroyed without going through leave(). After leave() this disposes the same
// session a second time.
VoiceCallPage::~VoiceCallPage()
{
    m_session->dispose();
}

void VoiceCallPage::install()
{
    ChatPages::setVoiceCallOpener([](const Record &record, const Record &apiConfig) {
        AppNavigator::pushOrShow(new VoiceCallPage(record, apiConfig), QSize(480, 760));
    });
}

// The corner radius is half the fixed size, 32 of 64, which makes a circle. The button has an icon
// but no text, so the tooltip also serves as the accessible name.
QToolButton *VoiceCallPage::makeRoundButton(const QString &name, const QString &icon,
                                            const QColor &color, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setIcon(ShellTheme::icon(icon, Qt::white, 30));
    button->setIconSize(QSize(30, 30));
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                                         "QToolButton:hover { background: %3; }"
                                         "QToolButton:disabled { background: %4; }")
                              .arg(color.name())
                              .arg(kButtonSize / 2)
                              .arg(color.lighter(115).name())
                              .arg(color.darker(170).name()));
    return button;
}

// Takes everything from the session and keeps no state of its own, so it can run after any change.
// Hang up stays visible in all states, but is disabled with the other two while the session is
// processing.
void VoiceCallPage::showSession()
{
    const VoiceCallSession &s = *m_session;
    m_status->setText(s.statusText());
    PlainText::set(m_subtitle, s.subtitle());
    // Hidden when empty, as the label's padding and background would otherwise leave an empty dark
    // box.
    m_subtitle->setVisible(!s.subtitle().isEmpty());
    m_answer->setVisible(s.state() == CallState::Waiting);
    m_interrupt->setVisible(s.state() == CallState::Answering);
    for (QToolButton *button : {m_answer, m_interrupt, m_hangUp})
        button->setEnabled(!s.isProcessing());
}

// m_leaving is set before the session is disposed and left() is emitted, so a call that comes back
// here from either returns at once.
void VoiceCallPage::leave()
{
    if (m_leaving)
        return;
    m_leaving = true;
    // The call ends at once, even while the buttons are disabled.
    m_session->dispose();
    Q_EMIT left();
    // Pops only while this page is on top, so that a page opened over it is not removed instead.
    // Without a navigator it closes itself if it is a window; embedded in another widget, it just
    // emits left().
    if (AppNavigator *navigator = AppNavigator::of(this)) {
        if (navigator->top() == this)
            navigator->pop();
    } else if (isWindow()) {
        close();
    }
}

void VoiceCallPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x12, 0x12, 0x14));
}

void VoiceCallPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    m_shade->setGeometry(rect());
    // The picture goes to the very bottom and the shade directly beneath the bar. The ring, the
    // texts and the buttons are created after the bar and so stay above the shade.
    m_background->lower();
    m_shade->stackUnder(m_bar);
}

// Left counts with Alt as the sole modifier; keys not handled here go on to QWidget.
void VoiceCallPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape ||
        (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier)) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A page that is hidden and shown again gets another show event; the flag keeps the ringtone to
// the first.
void VoiceCallPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_ringtoneStarted)
        return;
    m_ringtoneStarted = true;
    // After the first frame: the page is on screen before it rings.
    QTimer::singleShot(0, this, [this] { m_session->playRingtone(); });
}

} // namespace vanti::ui
