/*
 * Lists the script errors of a page in a rounded panel and works out how large that panel wants to
 * be. setErrors() formats the entries into m_lines, which feeds both the label and the measuring
 * in sizeFor(). The panel does not resize itself, so the owner should ask sizeFor() again after
 * new errors or a change of the frame's width. Copy and Clear only emit signals.
 */
#include "ui/livepages/LivePageErrorPanel.h"

#include "ui/common/ShellTheme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vanti::ui {

namespace {

// The app is dark, so the lines take the lighter red.
const QColor kLineColor(0xEF, 0x9A, 0x9A);

QToolButton *headerButton(const QString &icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(ShellTheme::icon(icon, ShellTheme::scheme().onSurface, 18));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

LivePageErrorPanel::LivePageErrorPanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("livePageErrorPanel"));
    // The background comes from paintEvent(), not from a style sheet.
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 6, 8);
    layout->setSpacing(4);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("JS Errors"), this);
    QFont bold = title->font();
    bold.setPixelSize(14);
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    header->addWidget(title, 1);
    m_copy = headerButton(QStringLiteral("copy"), QStringLiteral("Copy"), this);
    m_copy->setObjectName(QStringLiteral("copyErrors"));
    m_clear = headerButton(QStringLiteral("clear"), QStringLiteral("Clear"), this);
    m_clear->setObjectName(QStringLiteral("clearErrors"));
    header->addWidget(m_copy);
    header->addWidget(m_clear);
    layout->addLayout(header);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("errorLines"));
    // Error messages may contain markup, which is to be shown as it is and not rendered.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont lines = m_text->font();
    lines.setPixelSize(13);
    m_text->setFont(lines);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, kLineColor);
    m_text->setPalette(palette);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_text);
    // Gives the label the width of the viewport, so long lines wrap and only vertical scrolling is
    // needed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns the label's background filling on. With it on, the
    // label would cover the panel's rounded background.
    m_text->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);

    connect(m_copy, &QToolButton::clicked, this, &LivePageErrorPanel::copyRequested);
    connect(m_clear, &QToolButton::clicked, this, &LivePageErrorPanel::clearRequested);
}

// Keeps the first kShownErrors entries: of 60 errors, 50 are shown. An empty list clears the text.
void LivePageErrorPanel::setErrors(const QList<LivePageJsError> &errors)
{
    m_lines.clear();
    for (qsizetype i = 0; i < std::min<qsizetype>(errors.size(), kShownErrors); ++i)
        m_lines << errors[i].format();
    m_text->setText(m_lines.join(QLatin1Char('\n')));
}

QSize LivePageErrorPanel::sizeFor(int frameWidth) const
{
    // Never below kMinWidth, because std::clamp needs its lower bound not to exceed the upper one.
    // A frame of 300 would give 210 and is raised to 260.
    const int maxWidth = std::max(kMinWidth, int(frameWidth * 0.7));
    const QFontMetrics metrics(m_text->font());
    int natural = 0;
    for (const QString &line : m_lines)
        natural = std::max(natural, metrics.horizontalAdvance(line));
    // With a frame of 1000 and a longest line of 400, the width is 432 and the text is measured at
    // 400 again. A text height of 60 then gives 104, raised to the minimum of 120. Longer lines
    // stop at 700 and wrap, which adds to the height up to kMaxHeight; beyond that the area
    // scrolls.
    const int width = std::clamp(natural + 32, kMinWidth, maxWidth);
    const int textHeight = m_text->heightForWidth(width - 32);
    const int height = std::clamp(textHeight + 44, kMinHeight, kMaxHeight);
    return QSize(width, height);
}

void LivePageErrorPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A copy, so changing its alpha leaves the theme's colour alone.
    QColor background = ShellTheme::scheme().surfaceContainerHigh;
    background.setAlphaF(0.97f);
    painter.setPen(QPen(ShellTheme::scheme().outlineVariant, 1));
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace vanti::ui
