/*
 * Lays out the chat input area and keeps its widgets in step with two sources: the state handed in
 * through setState() and the text in the field. Both lead to rebuild(), which asks ChatInputRules
 * what may be shown and enabled, updates the buttons and the notice, and then refreshes the
 * thumbnails and the suggestions. User actions change nothing in the state here; they go out
 * through the callbacks, and the owner answers with a new state. The last shown images and
 * suggestions are remembered, so a rebuild on each keystroke does not recreate those widgets. In
 * concise mode one quick button, whose current action is shared through ConciseQuickButton, stands
 * in for the three ordinary ones.
 */
#include "ui/chat/ChatInputBox.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToastClearance.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace vanti::ui {

// Marks the Cancel button in the result of _askNewTopicTitle(), where an empty optional already
// means "no title given".
const QString ChatInputBox::kCancelled = QStringLiteral("__CANCEL__");

namespace {

// What AvatarImages should load for an image reference: inline data and web addresses as
// they are, anything else as a local file.
QString imageSource(const QString &reference)
{
    if (reference.startsWith(QLatin1String("data:image/")) || reference.startsWith(QLatin1String("http")))
        return reference;
    if (reference.startsWith(QLatin1String("file://")))
        return reference;
    return QUrl::fromLocalFile(reference).toString();
}

// One 80 by 80 thumbnail, cropped to fill; grey with an error mark when it cannot be shown.
class InputThumbnail : public QWidget
{
public:
    InputThumbnail(const QString &reference, QWidget *parent)
        : QWidget(parent), m_source(imageSource(reference))
    {
        setFixedSize(ChatInputBox::kThumbnailSide, ChatInputBox::kThumbnailSide);
        // The picture may arrive after the first paint. The signal names the source that changed,
        // so it is compared with the same string that paintEvent() asks for, and other thumbnails
        // do not repaint. With this widget as the context, the connection ends when a rebuild
        // deletes the thumbnail.
        connect(&AvatarImages::instance(), &AvatarImages::updated, this,
                [this](const QString &avatar) {
                    if (avatar == m_source)
                        update();
                });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const AvatarPicture picture = AvatarImages::instance().picture(m_source);
        if (picture.state == AvatarPicture::State::Ready) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(rect(), picture.image);
            return;
        }
        painter.fillRect(rect(), QColor(0x9e, 0x9e, 0x9e));
        // Grey without a mark means the picture is neither ready nor failed yet. The 24 px mark is
        // centred: 28 + 24 + 28 = 80.
        if (picture.state == AvatarPicture::State::Fallback)
            painter.drawPixmap(QRect(28, 28, 24, 24),
                               ShellTheme::icon(QStringLiteral("error"), Qt::white).pixmap(24));
    }

private:
    QString m_source;
};

// One suggested reply: a click sends it, a right-click (the desktop's long press) puts it into
// the field for editing.
class SuggestionCard : public QLabel
{
public:
    SuggestionCard(const QString &text, std::function<void(bool)> onPick, QWidget *parent)
        : QLabel(text, parent), m_onPick(std::move(onPick))
    {
        setObjectName(QStringLiteral("suggestionCard"));
        // A suggestion is the AI's text, shown as it was written.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QLabel#suggestionCard { color: white; font-size: 16px;"
                                     " background: rgba(255, 255, 255, 30); border-radius: 8px;"
                                     " padding: 6px 10px; }"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The mouse stays with the card from press to release, so a release can land outside it;
        // that calls the pick off. The argument is true for a right-click, meaning edit instead of
        // send.
        if (rect().contains(event->position().toPoint()) && m_onPick)
            m_onPick(event->button() == Qt::RightButton);
    }

private:
    std::function<void(bool)> m_onPick;
};

} // namespace

ChatInputBox::ChatInputBox(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("chatInputBox"));
    ToastClearance::keepClear(this);
    setStyleSheet(QStringLiteral(
        "QFrame#chatInputBox { background: rgba(0, 0, 0, 90); }"
        "QPlainTextEdit#chatInput { background: transparent; color: white; border: none; }"
        // Read-only: dimmed text on a faint ground, so that typing into it is not expected.
        "QPlainTextEdit#chatInput[readOnly=\"true\"] { background: rgba(255, 255, 255, 20);"
        " color: rgba(255, 255, 255, 120); border-radius: 6px; }"
        "QLabel#inputNoticeText { color: rgba(255, 255, 255, 200); background: transparent; }"
        "QToolButton { border: none; background: transparent; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 10);
    column->setSpacing(6);

    // Why the field cannot be edited: a small spinner and a line.
    m_notice = new QWidget(this);
    m_notice->setObjectName(QStringLiteral("inputNotice"));
    auto *noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(4, 0, 4, 0);
    noticeRow->setSpacing(8);
    noticeRow->addWidget(new BusySpinner(m_notice, 14), 0, Qt::AlignVCenter);
    m_noticeText = new QLabel(m_notice);
    m_noticeText->setObjectName(QStringLiteral("inputNoticeText"));
    m_noticeText->setTextFormat(Qt::PlainText);
    m_noticeText->setWordWrap(true);
    noticeRow->addWidget(m_noticeText, 1);
    m_notice->hide();
    column->addWidget(m_notice);

    auto *thumbScroll = new QScrollArea(this);
    thumbScroll->setObjectName(QStringLiteral("imagePreviews"));
    thumbScroll->setFrameShape(QFrame::NoFrame);
    thumbScroll->setFixedHeight(kThumbnailSide);
    thumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbScroll->setWidgetResizable(true);
    thumbScroll->setStyleSheet(QStringLiteral("background: transparent;"));
    m_thumbnails = thumbScroll;
    auto *thumbInner = new QWidget(thumbScroll);
    m_thumbnailRow = new QHBoxLayout(thumbInner);
    m_thumbnailRow->setContentsMargins(0, 0, 0, 0);
    m_thumbnailRow->setSpacing(8);
    // This stretch stays the last item of the row and pushes the thumbnails to the left.
    // rebuildThumbnails() counts on it: it clears the row down to one item and inserts in front of
    // it.
    m_thumbnailRow->addStretch(1);
    thumbScroll->setWidget(thumbInner);
    thumbScroll->hide();
    column->addWidget(thumbScroll);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(4);
    m_newTopic = barButton(QStringLiteral("newTopicButton"), QStringLiteral("add"));
    // The plain button passes no title. Only the concise quick button asks for one first, in
    // runQuickAction().
    connect(m_newTopic, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onNewTopic)
            m_callbacks.onNewTopic(std::nullopt);
    });
    m_regenerate = barButton(QStringLiteral("regenerateButton"), QStringLiteral("refresh"));
    connect(m_regenerate, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onRegenerate)
            m_callbacks.onRegenerate();
    });
    m_image = barButton(QStringLiteral("imageButton"), QStringLiteral("image"));
    connect(m_image, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onSelectImages)
            m_callbacks.onSelectImages();
    });
    m_quick = barButton(QStringLiteral("quickButton"), QStringLiteral("more"));
    m_quick->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_quick, &QToolButton::clicked, this,
            [this] { runQuickAction(ConciseQuickButton::instance().id()); });
    // A right-click moves on to the next action among those available now; the rebuild then shows
    // its icon and tooltip.
    connect(m_quick, &QToolButton::customContextMenuRequested, this, [this] {
        ConciseQuickButton::instance().cycle(
            ChatInputRules::availableQuickIds(ChatInputRules::availability(inputs())));
        rebuild();
    });
    // The order of this list is the order on screen. Bottom alignment keeps the buttons at the
    // foot of the bar while the field grows upwards beside them.
    for (QToolButton *button : {m_newTopic, m_regenerate, m_image, m_quick})
        bar->addWidget(button, 0, Qt::AlignBottom);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("chatInput"));
    // Tab moves the focus on instead of being typed into the message.
    m_field->setTabChangesFocus(true);
    QFont font = m_field->font();
    font.setPixelSize(15);
    m_field->setFont(font);
    // Lets eventFilter() see the key presses before the field does, which the send shortcut needs.
    m_field->installEventFilter(this);
    // The height follows the text first, then the owner hears of the change. The rebuild comes
    // last, so that the buttons reflect the new text and any state the owner has set from within
    // the callback.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitField();
        if (m_callbacks.onTextChanged)
            m_callbacks.onTextChanged(m_field->toPlainText());
        rebuild();
    });
    bar->addWidget(m_field, 1);

    m_send = barButton(QStringLiteral("sendButton"), QStringLiteral("forward"));
    connect(m_send, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onSend)
            m_callbacks.onSend();
    });
    m_suggest = barButton(QStringLiteral("suggestButton"), QStringLiteral("lightbulb"));
    connect(m_suggest, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onGenerateSuggestions)
            m_callbacks.onGenerateSuggestions();
    });
    bar->addWidget(m_send, 0, Qt::AlignBottom);
    bar->addWidget(m_suggest, 0, Qt::AlignBottom);
    column->addLayout(bar);

    auto *suggestScroll = new QScrollArea(this);
    suggestScroll->setObjectName(QStringLiteral("suggestionArea"));
    suggestScroll->setFrameShape(QFrame::NoFrame);
    suggestScroll->setWidgetResizable(true);
    suggestScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    suggestScroll->setStyleSheet(QStringLiteral("background: transparent;"));
    // Closed at the start: no height here and no opacity below, matching m_suggestionsOpen being
    // false. rebuildSuggestions() animates both from these values on the first opening.
    suggestScroll->setMaximumHeight(0);
    auto *suggestInner = new QWidget(suggestScroll);
    m_suggestionColumn = new QVBoxLayout(suggestInner);
    m_suggestionColumn->setContentsMargins(0, 0, 0, 0);
    m_suggestionColumn->setSpacing(6);
    // The effect sits on the inner widget, not on the scroll area; rebuildSuggestions() fetches it
    // from there to animate the fade.
    auto *fade = new QGraphicsOpacityEffect(suggestInner);
    fade->setOpacity(0.0);
    suggestInner->setGraphicsEffect(fade);
    suggestScroll->setWidget(suggestInner);
    m_suggestionArea = suggestScroll;
    column->addWidget(suggestScroll);

    // These three touch the field, the buttons and the notice, so they run only once all of those
    // exist.
    fitField();
    relabel();
    rebuild();
}

QToolButton *ChatInputBox::barButton(const QString &objectName, const QString &icon)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    // The dimmed form of the theme's icon is the half-opaque white of a disabled button.
    button->setIcon(ShellTheme::icon(icon, Qt::white));
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    return button;
}

// The field is the authority on the text and the image list on the count: whatever the caller put
// into these two members of the state is overwritten. Rules should be asked with this result and
// not with m_state.inputs, which may hold an outdated text.
ChatInputRules::Inputs ChatInputBox::inputs() const
{
    ChatInputRules::Inputs in = m_state.inputs;
    in.text = m_field->toPlainText();
    in.imageCount = int(m_state.selectedImages.size());
    return in;
}

// Takes over everything except the text: the field keeps its content, and state.inputs.text has no
// effect. To change the text, the owner writes to field().
void ChatInputBox::setState(const State &state)
{
    m_state = state;
    rebuild();
}

QString ChatInputBox::noticeText() const
{
    // isHidden() tells whether the notice itself was hidden, so the answer is right even while the
    // window is not on screen; isVisible() would be false then.
    return m_notice->isHidden() ? QString() : m_noticeText->text();
}

// Runs after every state change and every edit of the text, so it must stay cheap and repeatable.
// It takes one snapshot of the inputs and derives the field, the bar and the send side from it.
void ChatInputBox::rebuild()
{
    const ChatInputRules::Inputs in = inputs();
    const bool editable = ChatInputRules::fieldState(in) == ChatInputRules::FieldState::Editable;
    // Equal values mean a mismatch: a read-only field that should be editable, or the reverse.
    // Only then is the style applied again, which would otherwise happen on every keystroke.
    if (m_field->isReadOnly() == editable) {
        m_field->setReadOnly(!editable);
        // The look follows the read-only property only when the style sheet is applied again.
        m_field->style()->unpolish(m_field);
        m_field->style()->polish(m_field);
        m_field->viewport()->setCursor(editable ? Qt::IBeamCursor : Qt::ForbiddenCursor);
    }
    m_noticeText->setText(ChatInputRules::fieldNotice(in));
    m_notice->setVisible(!editable);
    const bool concise = m_state.conciseInputMode;
    const ChatInputRules::Bar bar = ChatInputRules::ordinaryBar(in);
    // Present and enabled are separate answers: a button that does not apply disappears, one that
    // is only blocked for now stays and is dimmed. Concise mode hides all three regardless.
    m_newTopic->setVisible(!concise && bar.newTopic.present);
    m_newTopic->setEnabled(bar.newTopic.enabled);
    m_regenerate->setVisible(!concise && bar.regenerate.present);
    m_regenerate->setEnabled(bar.regenerate.enabled);
    m_image->setVisible(!concise && bar.image.present);
    m_image->setEnabled(bar.image.enabled);

    m_quick->setVisible(concise);
    if (concise) {
        ConciseQuickButton &quick = ConciseQuickButton::instance();
        // The stored choice has to be loaded before id() is read below. The call is repeated on
        // each concise rebuild and gets the actions available at that moment.
        quick.loadOnce(ChatInputRules::availableQuickIds(ChatInputRules::availability(in)));
        const QString id = quick.id();
        static const QHash<QString, QString> icons{
            {ChatInputRules::kImage, QStringLiteral("image")},
            {ChatInputRules::kNewTopic, QStringLiteral("add")},
            {ChatInputRules::kRegenerate, QStringLiteral("refresh")},
            {ChatInputRules::kSuggestions, QStringLiteral("lightbulb")}};
        // An id outside the table gets the "more" icon, in line with runQuickAction(), which opens
        // the menu for such an id.
        m_quick->setIcon(ShellTheme::icon(icons.value(id, QStringLiteral("more")), Qt::white));
        m_quick->setToolTip(ChatInputRules::labelForId(id));
        // While a reply is produced neither a click nor a right-click does anything.
        m_quick->setEnabled(!in.isLoading);
    }

    // Send and suggestions share one place, and exactly one of them shows. In concise mode that is
    // always send, since the suggestions are reached through the quick button there.
    const bool suggestionsButton = !concise && bar.right == ChatInputRules::RightButton::Suggestions;
    m_suggest->setVisible(suggestionsButton);
    m_suggest->setEnabled(suggestionsButton && bar.rightEnabled);
    m_send->setVisible(!suggestionsButton);
    m_send->setEnabled(ChatInputRules::sendEnabled(in));

    rebuildThumbnails();
    rebuildSuggestions();
}

void ChatInputBox::rebuildThumbnails()
{
    // Typing rebuilds the box too; without this check the thumbnails would be destroyed and
    // created again for each character.
    if (m_shownImages == m_state.selectedImages)
        return;
    m_shownImages = m_state.selectedImages;
    // Stops at one item to spare the trailing stretch. Deleting a thumbnail also deletes its
    // remove button, which is its child.
    while (m_thumbnailRow->count() > 1) {
        QLayoutItem *item = m_thumbnailRow->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < m_shownImages.size(); ++i) {
        auto *thumb = new InputThumbnail(m_shownImages.at(i), m_thumbnailRow->parentWidget());
        thumb->setObjectName(QStringLiteral("imageThumbnail"));
        auto *remove = new QToolButton(thumb);
        remove->setObjectName(QStringLiteral("removeImageButton"));
        remove->setIcon(ShellTheme::icon(QStringLiteral("close"), Qt::white, 14));
        remove->setIconSize(QSize(14, 14));
        remove->setFixedSize(20, 20);
        remove->setStyleSheet(QStringLiteral("QToolButton { background: #e53935; border-radius: 10px; }"));
        // Top right corner: 80 - 20 puts the button at x = 60. Its radius of 10 on a side of 20
        // makes it a circle.
        remove->move(kThumbnailSide - 20, 0);
        // The captured index is the position in the owner's list. It stays valid because any
        // change to that list replaces the whole row, and with it these handlers.
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (m_callbacks.onRemoveImage)
                m_callbacks.onRemoveImage(i);
        });
        // Index i is always in front of the stretch, so the row keeps the order of the list.
        m_thumbnailRow->insertWidget(i, thumb);
    }
    m_thumbnails->setVisible(!m_shownImages.isEmpty());
}

void ChatInputBox::rebuildSuggestions()
{
    const bool generating = m_state.inputs.isGeneratingSuggestions;
    // The generating flag is compared as well, because it changes what an empty entry looks like.
    // With the entries "Hi" and "", a running generation shows a card and a spinner; once it ends,
    // the same list must be rebuilt to show the card alone.
    if (m_shownSuggestions != m_state.suggestedReplies || m_shownSuggestionsGenerating != generating) {
        m_shownSuggestions = m_state.suggestedReplies;
        m_shownSuggestionsGenerating = generating;
        // Unlike the thumbnail row, this column is emptied completely, stretch included, which is
        // why a new stretch is added after the loop.
        while (QLayoutItem *item = m_suggestionColumn->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString &text : m_shownSuggestions) {
            if (!text.isEmpty()) {
                m_suggestionColumn->addWidget(new SuggestionCard(
                    text,
                    [this, text](bool edit) {
                        // The order matters: onSend carries no text, so the owner must have taken
                        // over the suggestion before it is told to send. With edit set, the second
                        // step is left out and the text waits in the field.
                        if (m_callbacks.onSelectSuggestedReply)
                            m_callbacks.onSelectSuggestedReply(text, edit);
                        if (!edit && m_callbacks.onSend)
                            m_callbacks.onSend();
                    },
                    m_suggestionColumn->parentWidget()));
            } else if (generating) {
                // An empty slot spins only while a generation runs: after a blank reply it
                // stays empty instead of spinning for ever.
                auto *spinner = new BusySpinner(m_suggestionColumn->parentWidget(), 20);
                spinner->setObjectName(QStringLiteral("suggestionSpinner"));
                m_suggestionColumn->addWidget(spinner, 0, Qt::AlignLeft);
            }
        }
        m_suggestionColumn->addStretch(1);
    }
    // The area grows and its content fades in (or the reverse) together, from wherever a
    // motion still under way has brought them.
    const bool open = m_state.showSuggestedReplies;
    // Only a change between open and closed starts a motion. New suggestions arriving while the
    // area is open replace the cards without moving it.
    if (open == m_suggestionsOpen)
        return;
    m_suggestionsOpen = open;
    // Two motions must not write the same properties at once. Stopping also disposes of the old
    // group, as it was started with DeleteWhenStopped; the QPointer turns null by itself once a
    // group is gone.
    if (m_suggestionMotion)
        m_suggestionMotion->stop();
    auto *motion = new QParallelAnimationGroup(this);
    // No start value is set here or for the fade, so Qt takes the property's current value when
    // the motion starts. Closing at a height of 70 therefore runs from 70 to 0.
    auto *height = new QPropertyAnimation(m_suggestionArea, "maximumHeight", motion);
    height->setEndValue(open ? kSuggestionAreaHeight : 0);
    // The cast relies on the constructor having stored a QScrollArea in m_suggestionArea, and the
    // call after it on the opacity effect set on its inner widget there.
    auto *fade = new QPropertyAnimation(
        static_cast<QScrollArea *>(m_suggestionArea)->widget()->graphicsEffect(), "opacity",
        motion);
    fade->setEndValue(open ? 1.0 : 0.0);
    for (QPropertyAnimation *part : {height, fade}) {
        part->setDuration(Intervals::current().motionMs);
        part->setEasingCurve(QEasingCurve::InOutCubic);
        motion->addAnimation(part);
    }
    m_suggestionMotion = motion;
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatInputBox::fitField()
{
    // One line at first, growing to five lines and at most 150 px, then scrolling.
    const int lineHeight = m_field->fontMetrics().lineSpacing();
    // Counts lines as displayed, so a wrapped paragraph counts more than once. A block that has
    // not been laid out yet reports none and counts as one.
    int lines = 0;
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    const bool scrolls = lines > kMaxFieldLines;
    // Seven lines, for example, are cut to five, and the scroll bar is allowed to appear because
    // scrolls was worked out before the cut.
    lines = std::clamp(lines, 1, kMaxFieldLines);
    const QMargins margins = m_field->contentsMargins();
    const int frame = 2 * int(std::ceil(m_field->document()->documentMargin())) + margins.top()
                      + margins.bottom() + 4;
    m_field->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // With a line of 18 px and a frame of 12 px, three lines give 3 * 18 + 12 = 66 px. The cap of
    // 150 takes effect only with larger fonts: at 30 px, five lines would need 162.
    m_field->setFixedHeight(std::min(kMaxFieldHeight, lineHeight * lines + frame));
}

// Holds the texts that depend on the language, so that the constructor and changeEvent() set them
// in the same way. Text added to the bar later belongs here, or it keeps the old language after a
// switch.
void ChatInputBox::relabel()
{
    m_field->setPlaceholderText(T::pick("输入消息...", "Input message..."));
    m_newTopic->setToolTip(ChatInputRules::labelForId(ChatInputRules::kNewTopic));
    m_regenerate->setToolTip(ChatInputRules::labelForId(ChatInputRules::kRegenerate));
    m_image->setToolTip(ChatInputRules::labelForId(ChatInputRules::kImage));
    m_suggest->setToolTip(ChatInputRules::labelForId(ChatInputRules::kSuggestions));
    m_send->setToolTip(T::pick("发送", "Send"));
    m_quick->setToolTip(ChatInputRules::labelForId(ConciseQuickButton::instance().id()));
}

void ChatInputBox::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        relabel();
        // The notice is worded by the rules from the current inputs, so it is fetched again here
        // instead of waiting for the next rebuild.
        m_noticeText->setText(ChatInputRules::fieldNotice(inputs()));
    }
    QFrame::changeEvent(event);
}

bool ChatInputBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Both the main and the keypad Enter count. Qt reports Command as Control on macOS and the
        // Control key there as Meta, so accepting both covers either key.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            && ChatInputRules::shortcutSends(inputs())) {
            if (m_callbacks.onSend)
                m_callbacks.onSend();
            // The key press is swallowed, so the shortcut leaves no mark in the text. A plain
            // Enter, or a shortcut the rules refuse, goes on to the field as usual.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void ChatInputBox::runQuickAction(const QString &id)
{
    if (id == ChatInputRules::kImage) {
        if (m_callbacks.onSelectImages)
            m_callbacks.onSelectImages();
    } else if (id == ChatInputRules::kNewTopic) {
        // Blocks until the dialog is closed. An empty optional is unequal to kCancelled, so
        // confirming without a title still reaches onNewTopic, with no title; only the Cancel
        // button ends here.
        const std::optional<QString> title = _askNewTopicTitle(this);
        if (title != kCancelled && m_callbacks.onNewTopic)
            m_callbacks.onNewTopic(title);
    } else if (id == ChatInputRules::kRegenerate) {
        if (m_callbacks.onRegenerate)
            m_callbacks.onRegenerate();
    } else if (id == ChatInputRules::kSuggestions) {
        if (m_callbacks.onGenerateSuggestions)
            m_callbacks.onGenerateSuggestions();
    } else {
        openMoreMenu();
    }
}

void ChatInputBox::openMoreMenu()
{
    const ChatInputRules::Inputs in = inputs();
    const ChatInputRules::Availability a = ChatInputRules::availability(in);
    // The menu lives on the heap because popup() returns at once, unlike exec(); it deletes itself
    // when it closes.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("moreMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each action runs after the menu has closed.
    auto add = [&](const QString &id, bool enabled, std::function<void()> action) {
        QAction *item = menu->addAction(ChatInputRules::labelForId(id));
        item->setData(id);
        item->setEnabled(enabled);
        // The receiver is the box and not the menu, so the queued call does not depend on the
        // menu, and Qt drops it if the box is destroyed first. An unset callback makes the entry
        // do nothing.
        connect(item, &QAction::triggered, this, [action = std::move(action)] {
            if (action)
                action();
        }, Qt::QueuedConnection);
    };
    // Images and new topic are left out when they do not apply at all; an entry that is only
    // unavailable for the moment is listed but disabled. Regenerate and suggestions are listed in
    // either case.
    if (in.hasVisionModel)
        add(ChatInputRules::kImage, !in.isLoading, m_callbacks.onSelectImages);
    if (in.allowNewTopic && in.messageCount > 0)
        add(ChatInputRules::kNewTopic, a.newTopic, [this] {
            if (m_callbacks.onNewTopic)
                m_callbacks.onNewTopic(std::nullopt);
        });
    add(ChatInputRules::kRegenerate, a.regenerate, m_callbacks.onRegenerate);
    add(ChatInputRules::kSuggestions, a.suggestions, m_callbacks.onGenerateSuggestions);
    menu->popup(m_quick->mapToGlobal(QPoint(0, 0)));
}

std::optional<QString> ChatInputBox::_askNewTopicTitle(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("newTopicTitleDialog"));
    dialog.setWindowTitle(T::pick("新话题标题", "New topic title"));
    auto *column = new QVBoxLayout(&dialog);
    auto *field = new QLineEdit(&dialog);
    field->setObjectName(QStringLiteral("titleField"));
    field->setPlaceholderText(T::pick("请输入标题（可留空）", "Please enter topic title( can be empty )"));
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *go = buttons->addButton(T::pick("继续", "Continue"), QDialogButtonBox::AcceptRole);
    go->setObjectName(QStringLiteral("continueButton"));
    go->setDefault(true);
    column->addWidget(buttons);
    bool cancelled = false;
    // The flag separates the Cancel button from Escape or the window's close button, which also
    // reject the dialog but leave it false. It is read only after exec() has returned, when the
    // click has been fully handled.
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] { cancelled = true; });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    field->setFocus();
    if (dialog.exec() == QDialog::Accepted) {
        // A title of spaces only becomes empty after trimming and counts as no title; " Trip "
        // comes back as "Trip".
        const QString title = field->text().trimmed();
        if (title.isEmpty())
            return std::nullopt;
        return title;
    }
    if (cancelled)
        return kCancelled;
    return std::nullopt;
}

} // namespace vanti::ui
