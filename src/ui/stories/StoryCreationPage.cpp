/*
 * Builds the form for a new story and submits it. The roles and the loading and creating flags
 * live in StoryCreationState, whose changed signal runs showState() to switch the visible parts
 * and rebuild the role card. The role dialog and the chips' remove buttons only write to that
 * state, while the text stays in the input widgets until createStory() collects it. Field errors
 * stay hidden until the first attempt to create, then follow the typing.
 */
#include "ui/stories/StoryCreationPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/stories/StoryCreationState.h"
#include "ui/chatsettings/SubPage.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitleBar.h"
#include "ui/stories/ClickableCard.h"
#include "ui/common/ShellTheme.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kCreationFormWidth = 640;

// Plain text format matters because role names and descriptions are shown through this too: a name
// such as "<b>A</b>" appears literally instead of being read as markup. Word wrap is on unless the
// caller turns it off.
QLabel *plainLabel(const QString &text, QWidget *parent, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// Starts empty and hidden, so it takes no room in the form until showErrors() gives it a message.
// The colour is read from the scheme once, at creation.
QLabel *errorLabel(QWidget *parent, const QString &name)
{
    QLabel *label = plainLabel(QString(), parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    label->hide();
    return label;
}

} // namespace

StoryCreationPage::StoryCreationPage(std::function<void()> onStoryCreated, QWidget *parent)
    : QWidget(parent), m_state(new StoryCreationState(this)),
      m_onStoryCreated(std::move(onStoryCreated))
{
    setObjectName(QStringLiteral("StoryCreationPage"));
    PageTitleBar *bar = nullptr;
    QVBoxLayout *content =
        PageTitleBar::layOutPage(this, T::pick("创作故事", "Story creation"), &bar);
    // Shares the bar with the create button; showState() shows exactly one of the two, depending
    // on whether a story is being created.
    m_busy = new BusySpinner(bar, 22);
    m_busy->hide();
    bar->addWidget(m_busy);
    m_create = bar->addTextAction(T::pick("创建", "Create"));
    m_create->setObjectName(QStringLiteral("createButton"));
    connect(m_create, &QPushButton::clicked, this, &StoryCreationPage::createStory);

    // The order of the pages is fixed by showState(), which picks them by index: the spinner is
    // added first as 0, the form second as 1.
    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new BusySpinner(loading), 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    m_body->addWidget(loading);
    auto *formHost = new QWidget(m_body);
    auto *hostColumn = new QVBoxLayout(formHost);
    hostColumn->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *form = addFormColumn(formHost, hostColumn, kCreationFormWidth);
    form->setSpacing(6);
    m_body->addWidget(formHost);
    content->addWidget(m_body, 1);

    form->addWidget(plainLabel(T::pick("故事标题", "Story title"), formHost, true));
    m_title = new QLineEdit(formHost);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setPlaceholderText(T::pick("请输入故事标题", "Please enter story title"));
    form->addWidget(m_title);
    m_titleError = errorLabel(formHost, QStringLiteral("titleError"));
    form->addWidget(m_titleError);
    form->addSpacing(8);

    form->addWidget(plainLabel(T::pick("作者（可选）", "Author (Optional)"), formHost, true));
    m_author = new QLineEdit(formHost);
    m_author->setObjectName(QStringLiteral("authorField"));
    m_author->setPlaceholderText(T::pick("请输入作者名称", "Please enter author name"));
    form->addWidget(m_author);
    form->addSpacing(8);

    form->addWidget(plainLabel(T::pick("故事描述", "Story description"), formHost, true));
    m_description = new QPlainTextEdit(formHost);
    m_description->setObjectName(QStringLiteral("descriptionField"));
    m_description->setPlaceholderText(T::pick("请输入故事描述", "Please enter story description"));
    // Room for about three lines plus 16 pixels for the frame and margins: with a line spacing of
    // 20 that is 20 * 3 + 16 = 76. The prompt field below does the same with ten lines, giving
    // 216.
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 3 + 16);
    form->addWidget(m_description);
    m_descriptionError = errorLabel(formHost, QStringLiteral("descriptionError"));
    form->addWidget(m_descriptionError);
    form->addSpacing(8);

    form->addWidget(plainLabel(T::pick("选择角色", "Select role"), formHost, true));
    m_roleCard = new ClickableCard([this] { showRoleSelectionDialog(); }, formHost);
    m_roleCard->setObjectName(QStringLiteral("roleCard"));
    m_roleCard->setAccessibleName(T::pick("选择角色", "Select role"));
    // This layout lasts as long as the card; rebuildRoleCard() empties and refills it, so nothing
    // else should keep pointers to the widgets inside.
    m_roleCardLayout = new QVBoxLayout(m_roleCard);
    m_roleCardLayout->setContentsMargins(16, 12, 16, 12);
    form->addWidget(m_roleCard);
    form->addSpacing(8);

    form->addWidget(plainLabel(T::pick("故事提示词（可选）", "Story prompt (Optional)"), formHost,
                               true));
    m_prompt = new QPlainTextEdit(formHost);
    m_prompt->setObjectName(QStringLiteral("promptField"));
    m_prompt->setPlaceholderText(
        T::pick("请输入故事提示词，用于指导AI生成和续写故事内容",
                "Enter a story prompt to guide the AI as it writes and continues the story"));
    m_prompt->setFixedHeight(m_prompt->fontMetrics().lineSpacing() * 10 + 16);
    form->addWidget(m_prompt);
    form->addStretch(1);

    // Both connections are harmless before the first submit, as showErrors() returns early until
    // then. Afterwards a message disappears as soon as its field becomes valid.
    connect(m_title, &QLineEdit::textChanged, this, &StoryCreationPage::showErrors);
    connect(m_description, &QPlainTextEdit::textChanged, this, &StoryCreationPage::showErrors);
    connect(m_state, &StoryCreationState::changed, this, &StoryCreationPage::showState);
    // Called once by hand to set the starting view without waiting for a signal. It needs the
    // stack, the bar's widgets and the role card's layout, so it must come after they are built.
    // Loading starts last, with the signal already connected, so that a change it reports reaches
    // the page.
    showState();
    runDetached(m_state->load(), lcUi, QStringLiteral("初始化失败: "));
}

StoryCreationPage::~StoryCreationPage() = default;

// Brings all parts that depend on the state up to date, whatever the change was, so the role card
// is rebuilt even when only the creating flag changed. The text fields are not touched and keep
// what was typed.
void StoryCreationPage::showState()
{
    m_body->setCurrentIndex(m_state->loaded() ? 1 : 0);
    m_create->setVisible(!m_state->creating());
    m_busy->setVisible(m_state->creating());
    rebuildRoleCard();
}

void StoryCreationPage::showErrors()
{
    if (!m_submitted)
        return;
    // An empty string means the field is valid, so the text decides both the message and whether
    // the label is shown.
    const QString title = StoryCreationState::titleError(m_title->text());
    m_titleError->setText(title);
    m_titleError->setVisible(!title.isEmpty());
    const QString description =
        StoryCreationState::descriptionError(m_description->toPlainText());
    m_descriptionError->setText(description);
    m_descriptionError->setVisible(!description.isEmpty());
}

void StoryCreationPage::rebuildRoleCard()
{
    // takeAt() hands the item to this loop, which goes on until the layout is empty. Widgets are
    // deleted later rather than at once because this can run inside the click of a chip's remove
    // button, when removing the role changes the state: that button must outlive its own signal.
    while (QLayoutItem *item = m_roleCardLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        else if (QLayout *l = item->layout())
            delete l;
        delete item;
    }
    const ColorScheme &scheme = ShellTheme::scheme();
    const QList<Record> &selected = m_state->selectedRoles();
    auto *head = new QWidget(m_roleCard);
    auto *row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(head);
    icon->setPixmap(ShellTheme::icon(selected.isEmpty() ? QStringLiteral("add")
                                                        : QStringLiteral("check_circle"),
                                     scheme.primary, 22)
                        .pixmap(22, 22));
    row->addWidget(icon);
    // With three roles selected this reads "Selected 3 roles"; with none it becomes the invitation
    // to click, matching the "add" icon.
    QLabel *text = plainLabel(
        selected.isEmpty()
            ? T::pick("点击选择角色", "Click to select role")
            : T::pick("已选择 ", "Selected ") + QString::number(selected.size()) +
                  T::pick(" 个角色", " roles"),
        head);
    text->setObjectName(QStringLiteral("roleSummary"));
    row->addWidget(text, 1);
    if (!selected.isEmpty()) {
        auto *end = new QLabel(head);
        end->setPixmap(
            ShellTheme::icon(QStringLiteral("chevron-right"), scheme.onSurfaceVariant, 20)
                .pixmap(20, 20));
        row->addWidget(end);
    }
    m_roleCardLayout->addWidget(head);
    // Without a selection the card is just its head row; the chips below would be an empty strip
    // with a margin.
    if (selected.isEmpty())
        return;
    auto *chips = new QWidget(m_roleCard);
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 6, 0, 0);
    for (const Record &role : selected) {
        auto *chip = new QFrame(chips);
        chip->setObjectName(QStringLiteral("roleChip"));
        chip->setStyleSheet(QStringLiteral("QFrame#roleChip { background: %1; border-radius: 14px; }")
                                .arg(scheme.surfaceContainerHigh.name()));
        auto *chipLayout = new QHBoxLayout(chip);
        chipLayout->setContentsMargins(4, 2, 4, 2);
        chipLayout->setSpacing(6);
        chipLayout->addWidget(
            new AvatarWidget(json::getString(role, "avatar"), 24, false, false, chip));
        QLabel *name = plainLabel(StoryCreationState::roleName(role), chip);
        // Undoes the wrapping set by plainLabel(), so that a name with spaces stays on one line in
        // its chip.
        name->setWordWrap(false);
        chipLayout->addWidget(name);
        auto *remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("removeRole"));
        remove->setAutoRaise(true);
        remove->setIcon(ShellTheme::icon(QStringLiteral("close"), scheme.onSurfaceVariant, 16));
        remove->setToolTip(T::pick("移除", "Remove"));
        // The lambda keeps its own copy of the id, as the record belongs to the state's list,
        // which removing a role alters. The dialog turns ids into text in the same way, so both
        // address a role by the same key.
        const QString id = json::toText(role.value("id", Record()));
        connect(remove, &QToolButton::clicked, this, [this, id] { m_state->removeRole(id); });
        chipLayout->addWidget(remove);
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    m_roleCardLayout->addWidget(chips);
}

// Returns while the dialog is still open, since open() does not wait for an answer. The dialog
// deletes itself on closing, so a caller may use the pointer only until then. The rows are built
// from the roles known at this moment and are not refreshed if the list changes later.
QDialog *StoryCreationPage::showRoleSelectionDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("roleSelectionDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("选择角色", "Select role"));
    dialog->resize(460, 520);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 16, 20, 12);
    QLabel *title = plainLabel(T::pick("选择角色", "Select role"), dialog, true);
    column->addWidget(title);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(400);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    if (m_state->roleConfigs().isEmpty()) {
        QLabel *empty =
            plainLabel(T::pick("暂无角色，请先创建角色", "No role, please create role first"), list);
        empty->setObjectName(QStringLiteral("noRoles"));
        empty->setAlignment(Qt::AlignCenter);
        // Together with the stretch added after the loop, this centres the message vertically.
        // When there are roles only the later stretch exists, which keeps the rows at the top.
        rows->addStretch(1);
        rows->addWidget(empty);
    }
    const ColorScheme &scheme = ShellTheme::scheme();
    for (const Record &role : m_state->roleConfigs()) {
        auto *rowWidget = new QWidget(list);
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 6, 0, 6);
        row->addWidget(new AvatarWidget(json::getString(role, "avatar"), 40, false, false,
                                        rowWidget));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(plainLabel(StoryCreationState::roleName(role), rowWidget, true));
        const QString desp = json::getString(role, "desp");
        if (!desp.isEmpty()) {
            QLabel *sub = plainLabel(desp, rowWidget);
            sub->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
            // Limits the description to about two lines: with a line spacing of 18 the limit is 18
            // * 2 + 2 = 38 pixels, and longer text is cut off.
            sub->setMaximumHeight(sub->fontMetrics().lineSpacing() * 2 + 2);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        auto *box = new QCheckBox(rowWidget);
        box->setObjectName(QStringLiteral("roleTick"));
        const QString id = json::toText(role.value("id", Record()));
        box->setProperty("roleId", id);
        box->setAccessibleName(StoryCreationState::roleName(role));
        // Set before the signal is connected, so that showing an existing selection does not
        // report it back to the state as a new tick. The lambda below holds a copy of the whole
        // record, because setTicked() takes the role itself and not just its id.
        box->setChecked(m_state->isSelected(id));
        // Ticks change the selection at once, whichever way the dialog is closed.
        connect(box, &QCheckBox::toggled, this,
                [this, role](bool ticked) { m_state->setTicked(role, ticked); });
        row->addWidget(box);
        rows->addWidget(rowWidget);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    DialogButtonRow buttons = addDialogButtonRow(dialog, column, T::pick("确定", "Confirm"),
                                                 QStringLiteral("confirmButton"));
    // Confirming only closes the dialog; there is no result to collect here.
    connect(buttons.primary, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

// Ignored until the state has loaded. The form is handed on whatever showErrors() finds: the
// result of create() decides, and false leaves the page open with its text.
void StoryCreationPage::createStory()
{
    if (!m_state->loaded())
        return;
    // Must be set before the call below, which does nothing while it is false. It is never reset,
    // so from here on the errors follow each edit.
    m_submitted = true;
    showErrors();
    QPointer<StoryCreationPage> self(this);
    // The lambda captures nothing and takes its data as parameters by value: a coroutine copies
    // those into its frame, whereas captures would stay in the lambda object, which is gone once
    // createStory() returns while the coroutine may still be waiting.
    auto creating = [](QPointer<StoryCreationPage> self,
                       StoryCreationState::Form form) -> QCoro::Task<void> {
        const bool written = co_await self->m_state->create(std::move(form));
        // The page can be closed during the wait, so the pointer is checked again before any
        // member is used.
        if (!written || !self)
            co_return;
        // The callback runs while the page is still there; closing it comes last.
        if (self->m_onStoryCreated)
            self->m_onStoryCreated();
        closeSubPage(self);
    };
    // The fields are read now, so later typing does not change what is written. All four values
    // are strings, so a swapped order would still compile: title, author, description, prompt.
    runDetached(creating(self, {m_title->text(), m_author->text(), m_description->toPlainText(),
                                m_prompt->toPlainText()}),
                lcUi, QStringLiteral("创建故事失败: "));
}

} // namespace vanti::ui
