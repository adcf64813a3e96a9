/*
 * Wraps a plain text field with a label above it and a link below it that opens the same text in a
 * full window editor. Focus events caught by the event filter, together with the read-only flag,
 * decide when the link shows. Typing emits textEdited directly, while setText suppresses it; a
 * full window session writes its text back on closing and emits textEdited at most once. A
 * floating panel that was open is closed for the session and opened again afterwards.
 */
#include "ui/common/TextareaWithFullScreen.h"

#include "core/platform/Bilingual.h"
#include "ui/common/FloatingPanelControl.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/ShellTheme.h"

#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

TextareaWithFullScreen::TextareaWithFullScreen(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The field has the height of its lines: room a column has to spare stays outside, or
    // the label would float away from its field.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_fieldLabel = new QLabel(this);
    m_fieldLabel->hide();
    m_field = new QPlainTextEdit(this);
    m_field->setTabChangesFocus(true);
    m_field->installEventFilter(this);
    m_fieldLabel->setBuddy(m_field);

    m_link = new QToolButton(this);
    m_link->setText(T::pick("全屏输入", "Fullscreen"));
    m_link->setIcon(ShellTheme::icon(QStringLiteral("fullscreen"), palette().color(QPalette::Highlight), 12));
    m_link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_link->setAutoRaise(true);
    m_link->setIconSize(QSize(12, 12));
    m_link->setToolTip(T::pick("全屏编辑 (F11)", "Edit in a full window (F11)"));
    // Pressing the link must not take the focus from the field (that would hide the link).
    m_link->setFocusPolicy(Qt::NoFocus);
    QFont small = m_link->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_link->setFont(small);
    QPalette linkPalette = m_link->palette();
    linkPalette.setColor(QPalette::ButtonText, palette().color(QPalette::Highlight));
    m_link->setPalette(linkPalette);
    // The link keeps its room while hidden: showing it on focus must not move the fields below
    // under the pointer between a click and the next.
    QSizePolicy keepRoom = m_link->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_link->setSizePolicy(keepRoom);
    m_link->hide();

    layout->addWidget(m_fieldLabel);
    layout->addWidget(m_field);
    layout->addWidget(m_link, 0, Qt::AlignRight);

    connect(m_link, &QToolButton::pressed, this, &TextareaWithFullScreen::_showFullscreenDialog);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            Q_EMIT textEdited(m_field->toPlainText());
    });
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F11), m_field);
    // F11 works only while the field itself has the focus, so several of these widgets in one
    // window do not compete for the key.
    shortcut->setContext(Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, &TextareaWithFullScreen::_showFullscreenDialog);
    applyHeight();
}

FullScreenTextEditor *TextareaWithFullScreen::fullscreenEditor() const
{
    return m_editor;
}

QString TextareaWithFullScreen::text() const
{
    return m_field->toPlainText();
}

void TextareaWithFullScreen::setText(const QString &text)
{
    // setPlainText emits textChanged before it returns; the flag keeps that from going out as an
    // edit by the user.
    m_settingText = true;
    m_field->setPlainText(text);
    m_settingText = false;
}

void TextareaWithFullScreen::setLabel(const QString &label)
{
    m_label = label;
    applyDecoration();
}

void TextareaWithFullScreen::setHint(const QString &hint)
{
    m_hint = hint;
    applyDecoration();
}

void TextareaWithFullScreen::setDecoration(const QString &fieldLabel, const QString &fieldHint)
{
    m_decoration = std::make_pair(fieldLabel, fieldHint);
    applyDecoration();
}

// A decoration replaces both texts at once, even with empty ones: an empty decoration label hides
// the label although m_label is set. The full window editor keeps using m_label and m_hint.
void TextareaWithFullScreen::applyDecoration()
{
    const QString label = m_decoration ? m_decoration->first : m_label;
    const QString hint = m_decoration ? m_decoration->second : m_hint;
    m_fieldLabel->setText(label);
    m_fieldLabel->setVisible(!label.isEmpty());
    m_field->setPlaceholderText(hint);
}

void TextareaWithFullScreen::setMaxLines(std::optional<int> lines)
{
    // Zero and negative counts are stored as no value.
    m_maxLines = lines && *lines > 0 ? lines : std::nullopt;
    applyHeight();
}

void TextareaWithFullScreen::applyHeight()
{
    const QFontMetrics metrics(m_field->font());
    const int frame = 2 * m_field->frameWidth();
    const int margins = int(2 * m_field->document()->documentMargin());
    // With 3 lines of 16 px, a frame of 1 px and a document margin of 4 px this is 48 + 2 + 8 = 58
    // px.
    m_field->setFixedHeight(visibleLines() * metrics.lineSpacing() + frame + margins);
}

void TextareaWithFullScreen::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_field->setReadOnly(readOnly);
    // No focus event comes with this change, so the link is brought up to date here.
    _onFocusChange();
}

void TextareaWithFullScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show takes the focus; hiding and showing again leaves it where it is.
    if (m_autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        m_field->setFocus();
    }
}

bool TextareaWithFullScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_hasFocus = event->type() == QEvent::FocusIn;
        _onFocusChange();
    }
    // The event is only observed and goes on to the field, which needs it for its own cursor.
    return QWidget::eventFilter(watched, event);
}

void TextareaWithFullScreen::_onFocusChange()
{
    m_link->setVisible(m_hasFocus && !m_readOnly);
}

void TextareaWithFullScreen::_showFullscreenDialog()
{
    // The link is hidden when read-only, but F11 still arrives, so the flag is tested here. The
    // second test keeps it to one editor at a time.
    if (m_readOnly || m_editor)
        return;
    FloatingPanelControl *panel = FloatingPanelControl::instance();
    const bool panelWasOpen = panel && panel->isPanelOpen();
    if (panelWasOpen)
        panel->setPanelOpen(false);

    const QString openedWith = m_field->toPlainText();
    const QString title = m_label.isEmpty() ? T::pick("全屏输入", "Fullscreen") : m_label;
    m_editor = new FullScreenTextEditor(title, m_hint, openedWith, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    // The text and the panel state at opening travel in the lambda: editorClosing needs them to
    // detect a change and to restore the panel.
    connect(m_editor, &FullScreenTextEditor::closing, this,
            [this, openedWith, panelWasOpen](const QString &text) {
                editorClosing(text, openedWith, panelWasOpen);
            });
    m_editor->open();
}

void TextareaWithFullScreen::editorClosing(const QString &text, const QString &openedWith,
                                           bool panelWasOpen)
{
    setText(text);
    // setPlainText leaves the cursor at the start; at the end, typing can go on where the text
    // stops.
    m_field->moveCursor(QTextCursor::End);
    // setText stayed silent, so a change is announced here: going from "abc" to "abcd" emits once,
    // closing with "abc" unchanged does not.
    if (text != openedWith)
        Q_EMIT textEdited(text);
    if (panelWasOpen) {
        if (FloatingPanelControl *panel = FloatingPanelControl::instance())
            panel->setPanelOpen(true);
    }
}

} // namespace vanti::ui
