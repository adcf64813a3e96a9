/*
 * Shows a character's moments as one painted feed with a translucent app bar over its top.
 * MomentsPageState holds the data and runs the changes; model and delegate turn it into rows, and
 * the state's signals bring the outcome back to the page. Mouse events on the viewport pass
 * through eventFilter, which handles text selection itself and sends other clicks to activate. The
 * comment input is a real widget laid over a gap in its row, so it must be placed again whenever
 * rows move. Sharing measures the whole feed first and then paints it band by band into a picture
 * file. Slow work runs in detached tasks, which check that the page still lives.
 */
#include "ui/moments/CharacterMomentsPage.h"

#include "core/moments/MomentsFeedRules.h"
#include "core/moments/MomentsPageState.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/FileNameUtils.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"
#include "ui/moments/CommentActionDialog.h"
#include "ui/moments/ImageSelectorDialog.h"
#include "ui/moments/MomentPictureEditors.h"
#include "ui/moments/MomentsFeedModel.h"
#include "ui/moments/MomentsFeedView.h"
#include "ui/moments/MomentsSettingsPage.h"
#include "ui/moments/PictureViewer.h"
#include "ui/share/LongScreenshot.h"
#include "ui/share/ScreenshotShareToast.h"
#include "ui/stories/ThinkingLogDialog.h"

#include <QApplication>
#include <QCoroTimer>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace vanti::ui {

using Hit = MomentsFeedDelegate::Hit;

namespace {

// The feed fills the whole page and the bar lies over its top 64 pixels, so this height takes no
// room from the feed.
constexpr int kAppBarHeight = 64;

// The strip behind the app bar: black at 80 % at its top edge, clear at its bottom edge, so
// the white title stays legible on any picture.
class AppBarShade : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient shade(0, 0, 0, height());
        // An alpha of 204 out of 255 is the 80 %.
        shade.setColorAt(0, QColor(0, 0, 0, 204));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), shade);
    }
};

// Read anew for each editor, so one opened after the settings were changed gets the new values.
MomentsPictureSearch searchOf(const MomentsPageState &state)
{
    return {state.settings().enableImageGeneration, state.settings().unsplashAccessKey};
}

} // namespace

// The order matters: the state comes first because model and delegate are given a pointer to it,
// the view needs both of them, and the state starts last, when its signals are connected.
CharacterMomentsPage::CharacterMomentsPage(Record roleConfig, RoleChanged onRoleChanged, QWidget *parent)
    : QWidget(parent), m_state(std::make_unique<MomentsPageState>(std::move(roleConfig))),
      m_onRoleChanged(std::move(onRoleChanged))
{
    setObjectName(QStringLiteral("characterMomentsPage"));
    setWindowTitle(MomentsFeedRules::title(m_state->currentRoleConfig()));
    setAutoFillBackground(true);

    m_model = new MomentsFeedModel(m_state.get(), this);
    m_delegate = new MomentsFeedDelegate(m_state.get(), m_model, this);
    // Only the rows in view are laid out, a long moment only in the part that is seen: a long
    // feed shows its first screen at once.
    m_feed = new MomentsFeedView(m_model, m_delegate, this);
    m_feed->setObjectName(QStringLiteral("momentsFeed"));
    // Without tracking, the viewport would get mouse moves only while a button is held.
    m_feed->viewport()->setMouseTracking(true);
    // The filter sees the viewport's events before the view does and can keep them from it.
    m_feed->viewport()->installEventFilter(this);
    // A picture that arrives late only causes a repaint here; no row is measured again.
    connect(m_delegate, &MomentsFeedDelegate::pictureArrived, m_feed->viewport(), qOverload<>(&QWidget::update));
    connect(&AvatarImages::instance(), &AvatarImages::updated, m_feed->viewport(), qOverload<>(&QWidget::update));
    // The input is a child of the viewport and does not scroll with the painted rows, so each
    // scroll step has to move it.
    connect(m_feed->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeCommentInput(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &CharacterMomentsPage::relayout);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &CharacterMomentsPage::relayout);

    buildAppBar();

    // The one real editor: the open comment input.
    m_input = new QFrame(m_feed->viewport());
    m_input->setObjectName(QStringLiteral("commentInput"));
    const auto &s = ShellTheme::scheme();
    // The text field is a QFrame as well; selecting by object name keeps the background and round
    // corners on the outer frame alone.
    m_input->setStyleSheet(QStringLiteral("QFrame#commentInput { background: %1; border-radius: 8px; }")
                               .arg(s.surfaceContainerHigh.name()));
    auto *inputColumn = new QVBoxLayout(m_input);
    inputColumn->setContentsMargins(8, 6, 8, 6);
    inputColumn->setSpacing(4);
    m_inputField = new QPlainTextEdit(m_input);
    m_inputField->setObjectName(QStringLiteral("commentField"));
    m_inputField->setPlaceholderText(T::pick("写评论...", "Write comment..."));
    m_inputField->setFrameShape(QFrame::NoFrame);
    // Three lines of text and 12 pixels for the margins: a line spacing of 16 gives a height of
    // 60. A longer comment scrolls inside.
    m_inputField->setFixedHeight(QFontMetrics(m_inputField->font()).lineSpacing() * 3 + 12);
    inputColumn->addWidget(m_inputField);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelComment = new QPushButton(T::pick("取消", "Cancel"), m_input);
    m_cancelComment->setObjectName(QStringLiteral("cancelCommentButton"));
    m_cancelComment->setFlat(true);
    m_publish = new QPushButton(T::pick("发表", "Publish"), m_input);
    m_publish->setObjectName(QStringLiteral("publishButton"));
    m_publish->setProperty("primary", true);
    buttons->addWidget(m_cancelComment);
    buttons->addWidget(m_publish);
    inputColumn->addLayout(buttons);
    m_input->hide();
    // Every edit is stored as the draft of the open moment, so the state has the current text at
    // any time. An empty m_inputMoment means that no input is open, and the edit is dropped.
    connect(m_inputField, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_inputMoment.isEmpty())
            m_state->setCommentDraft(m_inputMoment, m_inputField->toPlainText());
    });
    // Only tells the state; the input is hidden in commentingChanged, when the state reports that
    // no moment is open.
    connect(m_cancelComment, &QPushButton::clicked, this, [this] {
        if (!m_inputMoment.isEmpty())
            m_state->cancelComment(m_inputMoment);
    });
    // Passes only the moment's id: the text to publish is the draft that textChanged has kept up
    // to date in the state.
    connect(m_publish, &QPushButton::clicked, this, [this] {
        if (!m_inputMoment.isEmpty())
            runDetached(m_state->_submitComment(m_inputMoment), lcUi, QStringLiteral("Publishing a comment failed:"));
    });
    connect(m_state.get(), &MomentsPageState::commentingChanged, this, &CharacterMomentsPage::commentingChanged);
    // The comparison ends the circle between field and state, since setting the text emits
    // textChanged, which writes the draft again. It also spares the user's typing, because
    // setPlainText would throw the cursor back to the start.
    connect(m_state.get(), &MomentsPageState::commentDraftChanged, this, [this](const QString &id) {
        if (id == m_inputMoment && m_inputField->toPlainText() != m_state->commentDraft(id))
            m_inputField->setPlainText(m_state->commentDraft(id));
    });
    // The row's height may change with the reply state. The delegate's stored layout has to go
    // first, or the view would ask for the size and get the old one. A moment that is not in the
    // feed has no row to announce.
    connect(m_state.get(), &MomentsPageState::replyingChanged, this, [this](const QString &id) {
        m_delegate->invalidate(id);
        const int row = m_model->rowOfMoment(id);
        if (row >= 0)
            Q_EMIT m_delegate->sizeHintChanged(m_model->index(row));
    });
    // The share button shows as busy for as long as the state says a share is running.
    connect(m_state.get(), &MomentsPageState::flagsChanged, this, [this] {
        m_bar->setActionBusy(m_shareButton, m_state->isSharing());
    });
    connect(m_state.get(), &MomentsPageState::currentRoleConfigChanged, this, [this] {
        m_bar->setTitle(MomentsFeedRules::title(m_state->currentRoleConfig()));
        m_feed->viewport()->update();
    });

    // The moments' texts are painted, not widgets of their own, so the page has to offer the copy
    // shortcut for them. Without a selection the clipboard is left as it is.
    auto *copy = new QShortcut(QKeySequence::Copy, this);
    connect(copy, &QShortcut::activated, this, [this] {
        MarkdownBubbleText *text = textOfMoment(m_selectedMoment);
        if (text && text->hasSelection())
            QApplication::clipboard()->setText(text->selectedText());
    });
    auto *refresh = new QShortcut(QKeySequence::Refresh, this);
    connect(refresh, &QShortcut::activated, this, [this] {
        runDetached(m_state->_generateNewMoments(), lcUi, QStringLiteral("Generating moments failed:"));
    });

    // Comes last so that no change the start brings about is missed by the connections above.
    m_state->start();
}

// The members, m_state among them, are destroyed before the QWidget base deletes the child
// widgets. Anything a child could still send must therefore be cut off here, while the state
// exists.
CharacterMomentsPage::~CharacterMomentsPage()
{
    // The input's signals reach a closed state no more while the children go.
    m_inputMoment.clear();
    m_inputField->disconnect(this);
    m_state->close();
}

// Must run before a character's moments are opened through RolePages. The parent is not used
// because the navigator takes the page; each opening builds a new page with a state of its own.
void CharacterMomentsPage::install()
{
    RolePages::setMomentsOpener([](QWidget *parent, const Record &role, RoleChanged onRoleChanged) {
        Q_UNUSED(parent);
        AppNavigator::pushOrShow(new CharacterMomentsPage(role, std::move(onRoleChanged)), QSize(900, 760));
    });
}

void CharacterMomentsPage::buildAppBar()
{
    m_appBar = new AppBarShade(this);
    m_appBar->setObjectName(QStringLiteral("momentsAppBar"));
    auto *layout = new QVBoxLayout(m_appBar);
    layout->setContentsMargins(0, 0, 0, 0);
    m_bar = new PageTitleBar(MomentsFeedRules::title(m_state->currentRoleConfig()), m_appBar);
    m_bar->setTransparent(true);
    layout->addWidget(m_bar);
    layout->addStretch(1);
    m_shareButton = m_bar->addAction(QStringLiteral("share"), T::pick("分享朋友圈截图", "Share moments screenshot"));
    m_shareButton->setObjectName(QStringLiteral("shareButton"));
    m_menuButton = m_bar->addAction(QStringLiteral("more"), T::pick("更多", "More"));
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    connect(m_menuButton, &QToolButton::clicked, this, &CharacterMomentsPage::showMenu);
    connect(m_shareButton, &QToolButton::clicked, this, [this] {
        runDetached(_shareScreenshot(), lcUi, QStringLiteral("Sharing the moments screenshot failed:"));
    });
    // The bar overlaps the feed, so it has to be above it in the stacking order to be seen and
    // clicked.
    m_appBar->raise();
}

// Geometry is set by hand because the bar overlaps the feed, which a box layout would not do. The
// input comes last, as its place follows from the feed's.
void CharacterMomentsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_feed->setGeometry(rect());
    m_appBar->setGeometry(0, 0, width(), kAppBarHeight);
    placeCommentInput();
}

// The popup returns at once and the menu deletes itself when closed. Each action carries its id
// and leaves the work to openMenuEntry, which can be called without a menu too.
void CharacterMomentsPage::showMenu()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QPair<QString, QString>> entries{
        {QStringLiteral("settings"), T::pick("朋友圈设置", "Moments settings")},
        {QStringLiteral("edit_header"), T::pick("编辑背景图", "Edit background image")},
        {QStringLiteral("thinking_log"), T::pick("推理日志", "Thinking log")},
    };
    for (const auto &[value, label] : entries) {
        QAction *action = menu->addAction(label);
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] { openMenuEntry(value); });
    }
    menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

// Returns the page or dialog it opened, or null for an id it does not know.
QWidget *CharacterMomentsPage::openMenuEntry(const QString &value)
{
    if (value == QLatin1String("settings"))
        return _showMomentsSettings();
    if (value == QLatin1String("edit_header"))
        return _editHeaderImage();
    if (value == QLatin1String("thinking_log"))
        return _showThinkingLog();
    return nullptr;
}

MomentsSettingsPage *CharacterMomentsPage::_showMomentsSettings()
{
    const Record &role = m_state->currentRoleConfig();
    MomentsSettingsPage::Inputs inputs;
    inputs.settings = m_state->settings();
    // The first of id, name and "unknown" that is not empty becomes the key: a role without an id
    // but named "Ann" gets "Ann".
    QString key = json::getString(role, "id");
    if (key.isEmpty())
        key = json::getString(role, "name");
    if (key.isEmpty())
        key = QStringLiteral("unknown");
    inputs.roleKey = key;
    inputs.roleName = json::getString(role, "name");
    if (inputs.roleName.isEmpty())
        inputs.roleName = T::pick("该角色", "TheRole");
    // The settings page stands on its own and may outlive this one. Its callbacks therefore hold
    // the state by a QPointer, which turns null with it, and then do nothing.
    QPointer<MomentsPageState> state(m_state.get());
    inputs.onSave = [state](MomentsPageState::Settings settings) {
        if (state)
            runDetached(state->applySettings(std::move(settings)), lcUi, QStringLiteral("Saving the moments settings failed:"));
    };
    inputs.onClearAll = [state] {
        if (state)
            runDetached(state->_clearAllMoments(), lcUi, QStringLiteral("Clearing the moments failed:"));
    };
    return MomentsSettingsPage::open(std::move(inputs));
}

ThinkingLogDialog *CharacterMomentsPage::_showThinkingLog()
{
    // The texts are filled in by position, so their order has to follow the fields of Texts.
    ThinkingLogDialog::Texts texts{
        T::pick("朋友圈推理日志", "Moments logs"),
        T::pick("朋友圈生成和评论推理过程", "Reasoning behind moment posts and comments"),
        T::pick("条日志", " logs"),
        T::pick("没有推理日志记录，\n请发送消息后再查看",
                "No thinking log, please send message first"),
        T::pick("确定要清空所有推理日志吗？", "Confirm clear thinking log"),
        T::pick("清空", "Clear")};
    auto *dialog = new ThinkingLogDialog(this, texts);
    dialog->setObjectName(QStringLiteral("momentsThinkingLog"));
    // The dialog deletes itself when closed, so the returned pointer is good only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

ImageSelectorDialog *CharacterMomentsPage::_editHeaderImage()
{
    // An empty header image is passed as nullopt, which tells the editor that there is none yet.
    const QString current = json::getString(m_state->currentRoleConfig(), "headerImage");
    auto *page = new ImageSelectorDialog(MomentPictureEditors::headerImage(
        current.isEmpty() ? std::nullopt : std::optional<QString>(current), searchOf(*m_state)));
    QPointer<CharacterMomentsPage> self(this);
    // No value means that nothing was chosen, and the header stays. An empty string is still a
    // value and is passed on.
    connect(page, &ImageSelectorDialog::finished, this, [self](const std::optional<QString> &choice) {
        if (self && choice)
            runDetached(self->m_state->updateHeaderImage(*choice, self->m_onRoleChanged), lcUi,
                        QStringLiteral("Updating the header image failed:"));
    });
    AppNavigator::pushOrShow(page, QSize(900, 720));
    return page;
}

// Null when the id is empty or its moment is not in the feed, so callers must check. The result
// should not be kept across calls.
MarkdownBubbleText *CharacterMomentsPage::textOfMoment(const QString &momentId) const
{
    // Looked up each time: a moment's layout is made again when it changes.
    const int row = momentId.isEmpty() ? -1 : m_model->rowOfMoment(momentId);
    return row < 0 ? nullptr : m_delegate->textOf(m_model->index(row), m_feed->viewport()->width());
}

// Empty for a row that carries no moment; callers use that to tell such rows from moments.
QString CharacterMomentsPage::momentIdAt(int row) const
{
    return m_model->index(row).data(MomentsFeedModel::MomentIdRole).toString();
}

bool CharacterMomentsPage::spinnersTurning() const
{
    return static_cast<const MomentsFeedView *>(m_feed)->ticking();
}

// In viewport coordinates with scrolling included: a row scrolled partly out at the top has a
// negative top.
QRect CharacterMomentsPage::rowRect(int row) const
{
    return m_feed->visualRect(m_model->index(row));
}

// Carries out a click on a row. The position counts from the row's top left corner, as hitTest
// expects: with the row's top at -200 in the viewport, a click at 50 comes in as 250.
void CharacterMomentsPage::activate(int row, const QPoint &pos)
{
    const QModelIndex index = m_model->index(row);
    if (!index.isValid())
        return;
    const MomentsFeedDelegate::HitResult hit = m_delegate->hitTest(index, pos, m_feed->viewport()->width());
    const QString momentId = momentIdAt(row);
    switch (hit.hit) {
    case Hit::Refresh:
        // A click while moments are being generated is ignored, so this does not start a second
        // run.
        if (!m_state->isGenerating())
            runDetached(m_state->_generateNewMoments(), lcUi, QStringLiteral("Generating moments failed:"));
        break;
    case Hit::LoadMore:
        runDetached(m_state->_loadMore(), lcUi, QStringLiteral("Loading more moments failed:"));
        break;
    case Hit::Like:
        runDetached(m_state->_toggleLike(momentId), lcUi, QStringLiteral("Toggling a like failed:"));
        break;
    case Hit::Comment:
        m_state->toggleCommentInput(momentId);
        break;
    case Hit::Picture:
        openPictures(momentId, hit.index);
        break;
    case Hit::More:
        // The position is in row coordinates; the row's corner brings it back to the viewport, and
        // mapToGlobal to the screen.
        if (QMenu *menu = momentMenu(momentId))
            menu->popup(m_feed->viewport()->mapToGlobal(rowRect(row).topLeft() + pos));
        break;
    case Hit::CommentLine:
        // The visible way to a comment's actions (a right-click opens them too).
        _showCommentActions(momentId, hit.index);
        break;
    // A press on text has been dealt with in eventFilter, where it selects or follows a link, so
    // there is nothing left to do.
    case Hit::Text:
    case Hit::None:
        break;
    }
}

void CharacterMomentsPage::openPictures(const QString &momentId, int index)
{
    const int row = m_model->rowOfMoment(momentId);
    // The role gives the moment's place in the state's list, which need not equal its row. For a
    // missing moment the index is invalid and its data converts to 0, a legal place, so the row
    // has to be tested as well.
    const int i = m_model->index(row).data(MomentsFeedModel::MomentIndexRole).toInt();
    if (row < 0 || i < 0 || i >= m_state->moments().size())
        return;
    const QStringList urls = json::getStringList(m_state->moments()[i], "images");
    PictureViewer *viewer = PictureViewer::open(this, urls, index, searchOf(*m_state).ready());
    QPointer<CharacterMomentsPage> self(this);
    // The editor gets the pictures as they were when the viewer opened, but the search settings as
    // they are when editing is asked for. The moment is named by its id, which holds even if rows
    // have moved meanwhile.
    connect(viewer, &PictureViewer::editRequested, this, [self, momentId, urls] {
        if (!self)
            return;
        auto *page = new ImageSelectorDialog(MomentPictureEditors::momentImage(urls, searchOf(*self->m_state)));
        connect(page, &ImageSelectorDialog::finished, self, [self, momentId](const std::optional<QString> &choice) {
            if (self && choice)
                runDetached(self->m_state->updateMomentImage(momentId, *choice), lcUi,
                            QStringLiteral("Changing a moment's picture failed:"));
        });
        AppNavigator::pushOrShow(page, QSize(900, 720));
    });
}

// Builds the menu without showing it; the caller pops it up, and closing deletes it. An empty id
// gives null, so a row that is no moment has no menu.
QMenu *CharacterMomentsPage::momentMenu(const QString &momentId)
{
    if (momentId.isEmpty())
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("momentMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit")), &QAction::triggered,
            this, [this, momentId] { _editMoment(momentId); });
    connect(menu->addAction(ShellTheme::icon(QStringLiteral("delete")), T::pick("删除", "Delete")),
            &QAction::triggered, this, [this, momentId] { _confirmDeleteMoment(momentId); });
    return menu;
}

void CharacterMomentsPage::_editMoment(const QString &momentId)
{
    // Stays empty when no moment has the id; the editor then opens blank.
    QString content;
    for (const Record &moment : m_state->moments())
        if (json::getString(moment, "id") == momentId)
            content = json::getString(moment, "content");
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("momentEditor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("编辑动态", "Edit moment"));
    dialog->resize(560, 300);
    auto *column = new QVBoxLayout(dialog);
    auto *field = new QPlainTextEdit(content, dialog);
    field->setObjectName(QStringLiteral("momentEditField"));
    field->setPlaceholderText(T::pick("请输入动态内容...", "Please enter moment content..."));
    column->addWidget(field, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(T::pick("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *save = new QPushButton(T::pick("保存", "Save"), dialog);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setProperty("primary", true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Cancel closes the editor without touching the state, so the edited text is dropped.
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this, dialog, field, momentId] {
        // The save runs on by itself; the editor closes whatever its outcome.
        runDetached(m_state->_saveEditedMoment(momentId, field->toPlainText()), lcUi,
                    QStringLiteral("Saving a moment failed:"));
        // Closing has to come after the field was read, since the dialog deletes itself and the
        // field with it.
        dialog->accept();
    });
    dialog->open();
}

void CharacterMomentsPage::_confirmDeleteMoment(const QString &momentId)
{
    // The box only opens here and the deletion waits for its answer. The state may be gone by
    // then, hence the weak pointer.
    QPointer<MomentsPageState> state(m_state.get());
    openConfirmBox(this, QStringLiteral("deleteMomentConfirm"),
                   T::pick("确认删除", "Confirm Delete"),
                   T::pick("确定要删除这条动态吗？", "Delete this moment?"),
                   T::pick("取消", "Cancel"), T::pick("删除", "Delete"), [state, momentId] {
                       if (state)
                           runDetached(state->_deleteMoment(momentId), lcUi, QStringLiteral("Deleting a moment failed:"));
                   });
}

// Finds the comment by its position in the moment, but the actions work with the id the dialog
// gives them. A comment that is added or removed while the dialog is open thus does not shift the
// target.
CommentActionDialog *CharacterMomentsPage::_showCommentActions(const QString &momentId, int commentIndex)
{
    Record comment;
    for (const Record &moment : m_state->moments()) {
        if (json::getString(moment, "id") != momentId)
            continue;
        const Record comments = json::valueOrNull(moment, "comments");
        // The sign is tested before the cast, because a negative index would turn into a huge
        // unsigned one.
        if (comments.is_array() && commentIndex >= 0 && size_t(commentIndex) < comments.size())
            comment = comments[size_t(commentIndex)];
    }
    // Still no object when the moment or the comment was not found; no dialog is opened then and
    // the caller gets null.
    if (!comment.is_object())
        return nullptr;
    QPointer<MomentsPageState> state(m_state.get());
    CommentActionDialog::Actions actions;
    actions.remove = [state, momentId](qint64 id) {
        if (state)
            runDetached(state->_deleteComment(momentId, id), lcUi, QStringLiteral("Deleting a comment failed:"));
    };
    actions.saveEdit = [state, momentId](qint64 id, const QString &text) {
        if (state)
            runDetached(state->_saveEditedComment(momentId, id, text), lcUi, QStringLiteral("Editing a comment failed:"));
    };
    actions.regenerate = [state, momentId](qint64 id) {
        if (state)
            runDetached(state->regenerateComment(momentId, id), lcUi, QStringLiteral("Rewriting a comment failed:"));
    };
    auto *dialog = new CommentActionDialog(comment, json::getString(m_state->currentRoleConfig(), "name"),
                                           std::move(actions), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// Moves the comment input to the moment the state now has open, or hides it. The rows are
// announced as changed first, so that the input is placed by the new layout.
void CharacterMomentsPage::commentingChanged()
{
    const std::optional<QString> &open = m_state->commentingMomentId();
    const QString previous = m_inputMoment;
    m_inputMoment = open.value_or(QString());
    // Both rows change their height: the one that had the input closes its gap, and the one that
    // gets it opens one. On the first opening the previous id is empty and is skipped.
    for (const QString &id : {previous, m_inputMoment}) {
        if (id.isEmpty())
            continue;
        m_delegate->invalidate(id);
        const int row = m_model->rowOfMoment(id);
        if (row >= 0)
            Q_EMIT m_delegate->sizeHintChanged(m_model->index(row));
    }
    if (m_inputMoment.isEmpty()) {
        m_input->hide();
        return;
    }
    {
        // Filling in the stored draft is no edit by the user; without the blocker, textChanged
        // would write it straight back to the state.
        const QSignalBlocker quiet(m_inputField);
        m_inputField->setPlainText(m_state->commentDraft(m_inputMoment));
    }
    placeCommentInput();
    m_input->show();
    // The keyboard goes to the field at once, so the user can type without another click.
    m_inputField->setFocus();
}

void CharacterMomentsPage::relayout()
{
    // The view has taken the new rows (with what is seen kept in place): the input follows.
    placeCommentInput();
}

// Rounded up so that the picture does not lose the last part of a pixel row: 1200.25 becomes 1201.
// The share calls it after measureFeed, when every row has its real height.
int CharacterMomentsPage::feedHeight() const
{
    return int(std::ceil(m_feed->column().contentHeight()));
}

// Returns false when the page was destroyed on the way; the caller must then leave all members
// alone.
QCoro::Task<bool> CharacterMomentsPage::measureFeed()
{
    QPointer<CharacterMomentsPage> self(this);
    // Every row laid out once, band by band (a long moment's parts built and let go again as
    // the bands pass), with a turn of the event loop between, so that a long feed does not
    // hold the window; what is seen stays in place.
    MessageColumn &column = m_feed->column();
    // Taken once, before the first band, and restored after each one. The view is thus back in
    // place before the event loop gets its turn and can repaint.
    const MessageColumn::Anchor seen = column.captureAnchor();
    // Three picture strips high. Strips are counted in picture pixels and the feed in logical
    // ones, hence the division by the pixel ratio.
    const qreal band = 3 * LongScreenshot::kStripRows / LongScreenshot::kPixelRatio;
    // The height is read again on every turn, because laying out a band can change it.
    for (qreal top = 0; top < column.contentHeight(); top += band) {
        column.layoutBand(top, top + band);
        column.restoreAnchor(seen);
        auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(turn);
        // The page may have been closed during the pause, and the column reference dies with its
        // view, so this test has to come before the loop uses it again.
        if (!self)
            co_return false;
    }
    m_feed->viewport()->update();
    co_return true;
}

// Paints the part of the feed inside the band, in feed coordinates from the first row's top,
// whatever the view is scrolled to. The clip matters because rows are painted whole: one from 1400
// to 1700 is cut off at the end of a band from 1000 to 1500, and the next band paints its rest.
void CharacterMomentsPage::paintFeed(QPainter &painter, const QRectF &band)
{
    const int width = m_feed->viewport()->width();
    painter.fillRect(band, ShellTheme::scheme().surface);
    painter.setClipRect(band);
    MessageColumn &column = m_feed->column();
    // Each band builds the parts it draws (every height is known: nothing moves).
    column.layoutBand(band.top(), band.bottom());
    // Only the rectangle is filled in below, so the rows are painted without a hover or focus
    // state from the screen.
    QStyleOptionViewItem option;
    // rowAt can give a negative number when it finds no row; the painting then starts at the first
    // one.
    for (int row = std::max(0, column.rowAt(band.top())); row < column.count(); ++row) {
        const qreal top = column.rowTop(row);
        if (top >= band.bottom())
            break;
        // Grows outwards to whole pixels: a row at 10.5 with a height of 20 becomes 10 to 31.
        option.rect = QRectF(0, top, width, column.rowHeight(row)).toAlignedRect();
        m_delegate->paint(&painter, option, m_model->index(row));
    }
}

// Runs in steps that must keep their order: mark as busy, measure every row, capture to a file,
// share the file. The page can be closed during each wait, so self is tested after it before a
// member is touched.
QCoro::Task<void> CharacterMomentsPage::_shareScreenshot()
{
    // A second click while a share is running does nothing.
    if (m_state->isSharing())
        co_return;
    QPointer<CharacterMomentsPage> self(this);
    m_state->setSharing(true);
    ToastUtils::showInfo(T::pick("正在生成截图，请稍候...", "Generating screenshot, please wait..."));
    // One turn of the event loop, so the toast and the busy share button are drawn before the
    // first strip takes the thread. The capture paints the feed's rows itself, not the
    // screen, so nothing on screen has to settle first; and the picture is whole on disk when
    // the capture ends, so the share needs no pause either.
    auto shown = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await shown;
    if (!self)
        co_return;
    try {
        QString name = json::getString(m_state->currentRoleConfig(), "name");
        if (name.isEmpty())
            name = T::pick("角色", "Role");
        // The role's name is cleaned for use in a file name, while the share text below keeps it
        // as written. The time in milliseconds keeps the files of successive shares apart.
        const QString path = QDir(AppPaths::temporaryDir())
                                 .filePath(QStringLiteral("vanti_moments_") + FileNameUtils::sanitizeFileName(name)
                                           + QStringLiteral("_") + QString::number(Clock::now().toMSecsSinceEpoch())
                                           + QStringLiteral(".png"));
        qCInfo(lcUi).noquote() << QStringLiteral("当前截图的屏幕宽度: ") + QString::number(m_feed->viewport()->width());
        auto measuring = measureFeed();
        // Must be finished before the size is worked out below: the picture's height is fixed when
        // the capture starts.
        const bool measured = co_await std::move(measuring);
        if (!self || !measured)
            co_return;
        auto capturing = LongScreenshot::captureBands(
            QSizeF(m_feed->viewport()->width(), feedHeight()),
            [self](QPainter &painter, const QRectF &band) {
                // If the page has gone, the band stays unpainted; the second callback tells the
                // capture whether the page is still there.
                if (self)
                    self->paintFeed(painter, band);
            },
            path, [self] { return !self.isNull(); });
        const bool captured = co_await std::move(capturing);
        if (!self)
            co_return;
        // A failed capture is reported and nothing is shared; the busy flag is still cleared at
        // the end.
        if (!captured) {
            ToastUtils::showError(T::pick("截图失败", "Screenshot failed"));
        } else {
            ShareOptions options;
            options.subject = T::pick("Vanti 对话截图", "Vanti screenshot");
            options.text = T::pick(QStringLiteral("来自 Vanti 的") + name + QStringLiteral("朋友圈"),
                                   QStringLiteral("Screenshot from Vanti: ") + name);
            auto sharing = ShareUtils::shareFiles({ShareFile::fromFile(path)}, options);
            const ShareResult result = co_await std::move(sharing);
            qCInfo(lcUi).noquote() << QStringLiteral("朋友圈截图分享完成: ") + path;
            if (self) {
                // Only a share the user completed is reported as shared.
                reportScreenshotShare(
                    result.status, path,
                    T::pick("朋友圈截图已保存并分享", "Moments screenshot saved and shared"));
            }
        }
    } catch (const std::exception &e) {
        // Ends here for an exception from measuring, capturing or sharing alike. With the page
        // gone there is nobody to tell, and the error is dropped.
        if (self)
            ToastUtils::showError(T::pick("截图失败: ", "Screenshot failed: ") + exceptionText(e));
    }
    // Reached after success, failure and exception. The early returns after the flag was set are
    // taken only when the page is gone, so a living page does not stay busy.
    if (self)
        m_state->setSharing(false);
}

// Lays the input over the gap the delegate keeps for it in the open moment's row. The gap is given
// from the row's corner: at 60, 400 in a row whose top is at -120, the input goes to 60, 280 in
// the viewport. It has to run after everything that moves or resizes rows.
void CharacterMomentsPage::placeCommentInput()
{
    if (m_inputMoment.isEmpty() || !m_input)
        return;
    const int row = m_model->rowOfMoment(m_inputMoment);
    // The moment is not in the feed at present. The input is only hidden, and m_inputMoment stays,
    // so it can return with the row.
    if (row < 0) {
        m_input->hide();
        return;
    }
    const QRect rowBox = rowRect(row);
    const QRect inner = m_delegate->commentInputRect(m_model->index(row), m_feed->viewport()->width());
    // The row has no room set aside for the input, so there is nowhere to put it.
    if (!inner.isValid()) {
        m_input->hide();
        return;
    }
    m_input->setGeometry(inner.translated(rowBox.topLeft()));
    m_input->show();
}

// Returning true keeps an event from the view; everything else goes on to it. All positions arrive
// in viewport coordinates and are turned into row coordinates before the delegate sees them.
bool CharacterMomentsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_feed->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
        // Rows are as wide as the viewport; the view lays them out again itself (Adjust).
        m_delegate->setFeedWidth(m_feed->viewport()->width());
        // The filter runs before the view has handled the resize, so the rows still have their old
        // places. The queued call comes after that.
        QMetaObject::invokeMethod(this, &CharacterMomentsPage::placeCommentInput, Qt::QueuedConnection);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        // A press on a moment's text selects in it (and follows its links); the moment keeps
        // the mouse until the press ends.
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            const QModelIndex index = m_feed->indexAt(pos);
            // Each left press starts afresh, even if the release of an earlier one did not arrive.
            m_pressingText = false;
            const QString momentId = index.isValid() ? momentIdAt(index.row()) : QString();
            if (!momentId.isEmpty()) {
                const QPoint inRow = pos - rowRect(index.row()).topLeft();
                const int width = m_feed->viewport()->width();
                if (m_delegate->hitTest(index, inRow, width).hit == Hit::Text) {
                    // Only one moment in the feed has a selection at a time: a press in another
                    // clears the old one, and Copy then has a single source. A press in the same
                    // moment leaves it to press().
                    if (MarkdownBubbleText *previous = textOfMoment(m_selectedMoment); previous && m_selectedMoment != momentId)
                        previous->clearSelection();
                    m_selectedMoment = momentId;
                    m_pressingText = true;
                    // Two steps lead from row to text coordinates: the row's corner is already
                    // taken off, and the corner of the text within the row follows here.
                    m_delegate->textOf(index, width)->press(inRow - m_delegate->textRect(index, width).topLeft());
                    m_feed->viewport()->update();
                    return true;
                }
            }
            // A press on anything but text does nothing yet: the controls act on release.
            break;
        }
        if (m_pressingText) {
            const int row = m_model->rowOfMoment(m_selectedMoment);
            MarkdownBubbleText *text = textOfMoment(m_selectedMoment);
            // The moment may have left the feed while the button was down. The press is given up,
            // and the event is still kept from the view.
            if (!text) {
                m_pressingText = false;
                return true;
            }
            const int width = m_feed->viewport()->width();
            // Worked out anew for each event, because the feed may scroll during the drag and
            // shift the row under the pointer.
            const QPointF inText = pos - rowRect(row).topLeft() - m_delegate->textRect(m_model->index(row), width).topLeft();
            if (event->type() == QEvent::MouseMove) {
                text->drag(inText);
            } else {
                // Only the release tells a click from a selection: a link is opened when the text
                // reports one, not when it is pressed.
                const MarkdownBubbleText::Action action = text->release(inText);
                m_pressingText = false;
                if (action.kind == MarkdownBubbleText::Action::Link)
                    MarkdownBubbleText::launchUrl(action.link);
            }
            m_feed->viewport()->update();
            return true;
        }
        // Mouse moves and other buttons go on to the view; only a left release carries out a
        // click.
        if (event->type() != QEvent::MouseButtonRelease || mouse->button() != Qt::LeftButton)
            break;
        const QModelIndex index = m_feed->indexAt(pos);
        if (index.isValid())
            activate(index.row(), pos - rowRect(index.row()).topLeft());
        break;
    }
    case QEvent::ContextMenu: {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        const QModelIndex index = m_feed->indexAt(menuEvent->pos());
        const QString momentId = index.isValid() ? momentIdAt(index.row()) : QString();
        if (!momentId.isEmpty()) {
            // A comment line gets its own actions before the moment's menu is considered. If its
            // dialog cannot be opened, the event still ends here.
            const auto hit = m_delegate->hitTest(index, menuEvent->pos() - rowRect(index.row()).topLeft(),
                                                 m_feed->viewport()->width());
            if (hit.hit == Hit::CommentLine) {
                _showCommentActions(momentId, hit.index);
                return true;
            }
        }
        // With no moment under the pointer the menu is null, and the event goes on to the view.
        if (QMenu *menu = momentMenu(momentId)) {
            menu->popup(menuEvent->globalPos());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vanti::ui
