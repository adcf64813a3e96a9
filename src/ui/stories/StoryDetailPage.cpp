/*
 * Puts one story on screen and passes the user's actions on to a StoryReaderState that the page
 * creates and owns. The page stacks a talk view over a painted continue button, and both work on
 * that one state. Taps and menu choices go to the state as calls, and its signals come back to
 * repaint the button, rename the bar or scroll the view. A shared StoryGenerator calls back into
 * the page when a generation dialog is wanted. Dialogs and menus open without blocking, so their
 * handlers find a talk again by its identity, not by an index. Signals are connected before the
 * story is opened.
 */
#include "ui/stories/StoryDetailPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/stories/StoryGenerator.h"
#include "core/stories/StoryReaderState.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/stories/StoryGenerationDialog.h"
#include "ui/stories/StoryInfoPage.h"
#include "ui/stories/ThinkingLogDialog.h"
#include "core/stories/StoryExport.h"
#include "ui/stories/StoryTalkView.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
// The offsets in paintEvent() and resizeEvent() are fixed pixels measured for this height, so a
// change here means checking them too.
constexpr int kButtonAreaHeight = 128;
// One breath of the continue label: decoration, not a wait anything depends on.
constexpr int kPulseMs = 2000;

// Shared by the button's own tooltip and the arrow's, so both give the same reason when writing is
// not possible.
QString writeUnavailableText()
{
    return T::pick("AI 续写暂不可用", "AI continuation is not available yet");
}
} // namespace

// ---- StoryContinueButton ----

StoryContinueButton::StoryContinueButton(StoryReaderState *state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("continueButton"));
    setFixedHeight(kButtonAreaHeight);
    setCursor(Qt::PointingHandCursor);
    m_arrow = new QToolButton(this);
    m_arrow->setObjectName(QStringLiteral("continueMenuArrow"));
    m_arrow->setIcon(ShellTheme::icon(QStringLiteral("chevron-up"), QColor(Qt::white), 18));
    m_arrow->setAutoRaise(true);
    m_arrow->setToolTip(T::pick("自定义续写", "Custom continuation"));
    connect(m_arrow, &QToolButton::clicked, this,
            [this] { openCustomMenu(m_arrow->mapToGlobal(QPoint(0, 0))); });

    // Loops without end once started, but nothing starts it here: showEvent() and hideEvent() run
    // and stop it, so a hidden button causes no repaints.
    m_pulse.setStartValue(0.0);
    m_pulse.setEndValue(1.0);
    m_pulse.setDuration(kPulseMs);
    m_pulse.setEasingCurve(QEasingCurve::InOutSine);
    m_pulse.setLoopCount(-1);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // Forwards then backwards: 0 → 1 → 0 over two loops' halves.
        const qreal t = v.toReal();
        // The value arrives with the easing already applied, and this folds it into a rise and a
        // fall within one loop: 0.25 gives 0.5, 0.5 gives 1, and 0.75 gives 0.5 again. Both ends
        // give 0, so the jump from 1 back to 0 at the loop's restart does not show.
        m_phase = t < 0.5 ? t * 2 : (1 - t) * 2;
        update();
    });
    // The signal covers later changes only, so the direct call sets up the first appearance. It
    // has to follow the creation of m_arrow, which refresh() uses.
    connect(m_state, &StoryReaderState::buttonChanged, this, &StoryContinueButton::refresh);
    refresh();
}

// This and the three getters after it ask the state on each call and keep no copy. A repaint is
// therefore enough to show new values, and there is nothing here to get out of step.
QString StoryContinueButton::label() const
{
    return m_state->buttonLabel();
}

QString StoryContinueButton::caption() const
{
    return m_state->caption();
}

QString StoryContinueButton::counter() const
{
    return m_state->counter();
}

bool StoryContinueButton::isTappable() const
{
    return m_state->canTap();
}

// Brings arrow, tooltips, cursor and accessible name in line with the state. The arrow shows only
// at the end of the story, and is greyed while a custom continuation is not possible. The button
// explains itself only when it is at the end and cannot be tapped; during a generation it has no
// tooltip, although it may not be tappable then either. The text itself is read in paintEvent(),
// hence the update().
void StoryContinueButton::refresh()
{
    const auto state = m_state->buttonState();
    m_arrow->setVisible(state == StoryReaderState::ButtonState::AtEnd);
    m_arrow->setEnabled(m_state->canCustomContinue());
    const bool unavailable = state == StoryReaderState::ButtonState::AtEnd && !m_state->canTap();
    setToolTip(unavailable ? writeUnavailableText() : QString());
    m_arrow->setToolTip(m_state->canCustomContinue() ? T::pick("自定义续写", "Custom continuation")
                                                     : writeUnavailableText());
    setCursor(m_state->canTap() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(label());
    update();
}

void StoryContinueButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_pulse.start();
}

void StoryContinueButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nothing to breathe for while nobody sees it.
    m_pulse.stop();
}

void StoryContinueButton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The arrow is in no layout, so it is placed by hand at each resize, with its right edge 16
    // pixels from the widget's. At a width of 600 and a hint of 28 it starts at x = 556, just
    // inside the painted plate, which ends 12 pixels from the edge.
    m_arrow->move(width() - 16 - m_arrow->sizeHint().width(), 28);
}

void StoryContinueButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the fixed height of 128 the plate runs from y = 12 to 116. Given a caption, the label
    // is centred at 44 and its 40-pixel box ends at 64, exactly where the caption's line begins.
    // Without one the label moves down to 52. The counter keeps its line from 90 to 110 in both
    // cases.
    const QRectF area = QRectF(rect()).adjusted(12, 12, -12, -12);
    QPainterPath path;
    path.addRoundedRect(area, 18, 18);
    QColor fill(0, 0, 0, 150);
    painter.fillPath(path, fill);
    const bool enabled = m_state->canTap();
    const auto state = m_state->buttonState();
    const bool busy = state == StoryReaderState::ButtonState::Generating ||
                      state == StoryReaderState::ButtonState::Rewriting;
    QFont labelFont = font();
    labelFont.setPointSizeF(labelFont.pointSizeF() * 1.35);
    labelFont.setBold(true);
    const QString captionText = caption();
    const qreal labelCentre = captionText.isEmpty() ? area.top() + 40 : area.top() + 32;
    // The origin moves to the middle of the label so that scaling grows it evenly around its
    // centre. The restore() afterwards keeps the scale and opacity away from the caption and
    // counter.
    painter.save();
    painter.translate(area.center().x(), labelCentre);
    // A tappable label breathes between 0.7 and 1.0 opacity and grows to 1.2 times its size; at
    // phase 0.5 that is 0.85 and 1.1. A busy label stays at 0.9 and normal size, even if the state
    // can be tapped, and a disabled one stays at 0.45.
    qreal opacity = enabled ? 0.7 + 0.3 * m_phase : 0.45;
    if (busy) {
        opacity = 0.9;
    } else if (enabled) {
        const qreal scale = 1.0 + 0.2 * m_phase;
        painter.scale(scale, scale);
    }
    painter.setOpacity(opacity);
    painter.setFont(labelFont);
    painter.setPen(QColor(Qt::white));
    QString text = label();
    if (busy)
        text = QStringLiteral("◌ ") + text; // a progress mark before the text
    painter.drawText(QRectF(-area.width() / 2, -20, area.width(), 40), Qt::AlignCenter, text);
    painter.restore();

    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    painter.setFont(small);
    painter.setPen(QColor(255, 255, 255, 190));
    if (!captionText.isEmpty())
        painter.drawText(QRectF(area.left(), area.top() + 52, area.width(), 20), Qt::AlignCenter,
                         captionText);
    painter.drawText(QRectF(area.left(), area.bottom() - 26, area.width(), 20), Qt::AlignCenter,
                     counter());
}

void StoryContinueButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release inside the widget, so a press can still be called off by dragging out. There
    // is no canTap() test here: the tap is handed over in any state, and the state decides what it
    // means.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_state->tapContinue();
    QWidget::mouseReleaseEvent(event);
}

void StoryContinueButton::contextMenuEvent(QContextMenuEvent *event)
{
    // Only at the end of the story, when nothing runs; otherwise a right-click does nothing.
    if (m_state->canCustomContinue())
        openCustomMenu(event->globalPos());
}

// Both the arrow and the right-click end here, so the condition is tested again in this one place.
// popup() returns at once, which is why the menu lives on the heap and deletes itself on closing,
// and why the choice is handled in a connected slot.
void StoryContinueButton::openCustomMenu(const QPoint &globalPos)
{
    if (!m_state->canCustomContinue())
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("continueMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *custom = menu->addAction(T::pick("自定义续写…", "Custom continuation…"));
    connect(custom, &QAction::triggered, this, [this] { m_state->customContinue(); });
    menu->popup(globalPos);
}

// ---- StoryDetailPage ----

StoryDetailPage::StoryDetailPage(StoryConfigRef story, QWidget *parent)
    : QWidget(parent), m_state(new StoryReaderState(std::move(story), this)),
      m_generator(std::make_shared<StoryGenerator>())
{
    setObjectName(QStringLiteral("StoryDetailPage"));
    // The generator is shared with the dialogs and may outlive the page. The hooks below therefore
    // hold a guarded pointer and do nothing once the page is gone; a captured `this` would dangle.
    const QPointer<StoryDetailPage> page(this);
    m_generator->dialogs.customContinue = [page] {
        if (page)
            page->showCustomContinueDialog();
    };
    m_generator->dialogs.rewriteFrom = [page](const QString &identity) {
        if (page)
            page->showRewriteDialog(identity);
    };
    m_generator->dialogs.rewriteSingle = [page](const Record &talk, const QString &identity) {
        if (page)
            page->showRewriteSingleDialog(talk, identity);
    };
    // From here the state and the page use the same generator, with its dialog hooks already in
    // place.
    m_state->setGeneration(m_generator);
    // layOutPage() fills in m_bar through the pointer, so the menu button can only be added after
    // it.
    QVBoxLayout *column = PageTitleBar::layOutPage(this, m_state->title(), &m_bar, true);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_menuButton = m_bar->addAction(QStringLiteral("more"), T::pick("更多", "More"));
    m_menuButton->setObjectName(QStringLiteral("storyMenuButton"));
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("storyMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction *settings = menu->addAction(T::pick("故事设置", "Story settings"));
        settings->setObjectName(QStringLiteral("settings"));
        connect(settings, &QAction::triggered, this, [this] { openStoryInfo(); });
        QAction *share = menu->addAction(T::pick("分享故事", "Share story"));
        share->setObjectName(QStringLiteral("share"));
        connect(share, &QAction::triggered, this, [this] { exportStory(); });
        QAction *log = menu->addAction(T::pick("推理日志", "Thinking log"));
        log->setObjectName(QStringLiteral("thinking_log"));
        connect(log, &QAction::triggered, this, [this] { showThinkingLog(); });
        menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });

    m_view = new StoryTalkView(m_state, this);
    // The stretch gives the talk view all the height left over by the bar and the fixed-height
    // button.
    column->addWidget(m_view, 1);
    m_button = new StoryContinueButton(m_state, this);
    column->addWidget(m_button);

    // A plain `this` is enough in these two callbacks, as the view that holds them is a child of
    // the page.
    m_view->onEdit = [this](const QString &identity) { showEditTextDialog(identity); };
    m_view->onDelete = [this](const QString &identity) { confirmDelete(identity); };
    connect(m_state, &StoryReaderState::titleChanged, this,
            [this] { m_bar->setTitle(m_state->title()); });
    // The scroll waits for the next turn of the event loop. With m_view as the timer's context,
    // the call is dropped if the view is destroyed before then.
    connect(m_state, &StoryReaderState::scrollToEndRequested, this, [this] {
        // After the frame that shows the new talk.
        QTimer::singleShot(0, m_view, [view = QPointer<StoryTalkView>(m_view)] {
            if (view)
                view->scrollToEnd();
        });
    });
    // Started last, so that a title change or scroll request raised while the story loads finds
    // its connection in place.
    runDetached(m_state->open(), lcUi, QStringLiteral("打开故事失败: "));
}

// The page's share of m_generator is released first; the state, view and button are children and
// are deleted afterwards by the base class.
StoryDetailPage::~StoryDetailPage() = default;

void StoryDetailPage::paintEvent(QPaintEvent *)
{
    // A dark backdrop in the theme's hue, darker at the top where the bar lies over it.
    QPainter painter(this);
    const ColorScheme &scheme = ShellTheme::scheme();
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(10, 10, 14));
    gradient.setColorAt(0.25, QColor(24, 24, 30));
    QColor hue = scheme.primary.isValid() ? scheme.primary : QColor(80, 80, 120);
    // A factor of 380 divides the brightness by 3.8, so a primary colour of value 190 ends near
    // 50. Only a tint of the theme is left, and the white text on top stays readable.
    hue = hue.darker(380);
    gradient.setColorAt(1, hue);
    painter.fillRect(rect(), gradient);
}

// Opens the editor for one talk and returns without waiting for it. The result is null when the
// identity is no longer in the story, so callers have to check it. The pointer is good only until
// the dialog closes, since it then deletes itself.
QDialog *StoryDetailPage::showEditTextDialog(const QString &identity)
{
    const std::optional<int> found = story::indexOfTalk(story::talks(m_state->storyData()), identity);
    if (!found) {
        m_state->updateTalkText(identity, QString()); // reports that it is gone
        return nullptr;
    }
    const QString current =
        story::talkText(m_state->storyData()["talks"][size_t(*found)]);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("editTalkDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("编辑对话内容", "Edit dialog content"));
    dialog->resize(520, 360);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(PageTitleBar::forDialog(dialog, dialog->windowTitle()));
    auto *line = new QLabel(T::pick("编辑当前对话的文字内容：", "Edit the text of this line:"),
                            dialog);
    line->setWordWrap(true);
    layout->addWidget(line);
    auto *field = new TextareaWithFullScreen(dialog);
    field->setObjectName(QStringLiteral("talkTextField"));
    field->setMaxLines(5);
    field->setHint(T::pick("输入对话内容...", "Please enter dialog content..."));
    field->setText(current);
    field->setAutofocus(true);
    layout->addWidget(field, 1);
    const DialogButtonRow buttons =
        addDialogButtonRow(dialog, layout, T::pick("保存", "Save"), QStringLiteral("saveButton"));
    connect(buttons.primary, &QPushButton::clicked, dialog,
            [this, dialog, field, identity] {
                // The text is read and judged before anything closes, and a refused text leaves
                // the dialog open with the user's input intact. The update goes by identity
                // because the talks may have shifted since the dialog opened, which would make the
                // index found above stale.
                const std::optional<QString> text =
                    StoryReaderState::acceptedEditText(field->text());
                if (!text)
                    return; // stays open
                dialog->accept();
                m_state->updateTalkText(identity, *text);
            });
    dialog->open();
    return dialog;
}

// Looks the talk up first so that the question can quote its text. The deletion itself happens in
// the callback, by identity, once the user agrees; a guarded pointer covers the case that the
// reader has gone in the meantime.
void StoryDetailPage::confirmDelete(const QString &identity)
{
    const std::optional<int> found = story::indexOfTalk(story::talks(m_state->storyData()), identity);
    if (!found) {
        m_state->deleteTalk(identity); // reports that it is gone
        return;
    }
    const QString text = story::talkText(m_state->storyData()["talks"][size_t(*found)]);
    askConfirmation(this, QStringLiteral("deleteTalkConfirm"), T::pick("确认删除", "Confirm Delete"),
                    T::pick("确定要删除这条对话吗？", "Are you sure you want to delete this message?") +
                        QStringLiteral("\n\n\"") + text + QLatin1Char('"'),
                    T::pick("确定", "Confirm"),
                    [state = QPointer<StoryReaderState>(m_state), identity] {
                        if (state)
                            state->deleteTalk(identity);
                    },
                    true);
}

void StoryDetailPage::exportStory()
{
    // Exports the story data as the state holds it now, as a detached task, so the call returns
    // without a result and a failure is reported under the given prefix.
    runDetached(story_export::exportStory(m_state->storyData()), lcUi,
                QStringLiteral("导出失败: "));
}

ThinkingLogDialog *StoryDetailPage::showThinkingLog()
{
    auto *dialog = new ThinkingLogDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

StoryInfoPage *StoryDetailPage::openStoryInfo()
{
    // The settings page gets the story config and the meta part of the data currently loaded. A
    // restart chosen there comes back through the callback, while the reload hangs on the page's
    // destruction and so covers each way of leaving it.
    auto *page = new StoryInfoPage(m_state->story(), story::meta(m_state->storyData()),
                                   [state = QPointer<StoryReaderState>(m_state)] {
                                       if (state)
                                           state->restartStory();
                                   });
    // Whether it saved, restarted or was left: read the story again.
    connect(page, &QObject::destroyed, m_state, [state = QPointer<StoryReaderState>(m_state)] {
        if (state)
            runDetached(state->reload(), lcUi, QStringLiteral("重新读取故事失败: "));
    });
    showSubPage(page, this);
    return page;
}

StoryGenerationDialog *StoryDetailPage::showCustomContinueDialog()
{
    return openGenerationDialog(StoryGenerationDialog::Kind::CustomContinue, QString(), Record());
}

StoryGenerationDialog *StoryDetailPage::showRewriteDialog(const QString &identity)
{
    return openGenerationDialog(StoryGenerationDialog::Kind::RewriteFrom, identity, Record());
}

StoryGenerationDialog *StoryDetailPage::showRewriteSingleDialog(const Record &talk,
                                                                const QString &identity)
{
    return openGenerationDialog(StoryGenerationDialog::Kind::RewriteSingle, identity, talk);
}

// The one place where generation dialogs are made. Arguments that a kind has no use for come in
// empty: the custom continuation passes neither identity nor talk, and the rewrite from a talk
// passes only the identity. The dialog shares ownership of the generator and deletes itself on
// closing, so the returned pointer must not be kept.
StoryGenerationDialog *StoryDetailPage::openGenerationDialog(StoryGenerationDialog::Kind kind,
                                                             const QString &identity,
                                                             const Record &talk)
{
    auto *dialog = new StoryGenerationDialog(kind, m_state, m_generator, identity, talk, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

} // namespace vanti::ui
