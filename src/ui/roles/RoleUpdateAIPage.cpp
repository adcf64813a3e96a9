/*
 * Sends a role with a typed change request to a model and shows the answer as a coloured
 * comparison with the role it was given. The received role is kept unchanged beside the latest
 * answer, so each request and each comparison starts from the same text. One flag decides between
 * the placeholder and the comparison with its accept and discard buttons; _generateDiff() brings
 * the widgets in line with it and must run after the flag or the answer changes. The role arrives
 * through the route arguments, and accepting hands the answer back as the route result.
 */
#include "ui/roles/RoleUpdateAIPage.h"

#include "core/ai/templates/CustomPrompts.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/TextDiff.h"
#include "core/platform/VantiError.h"
#include "core/roles/RoleAIRequests.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Shared by routeArguments() and the route factory, so the writer and the reader of the map use
// the same key.
constexpr char kRoleDataArgument[] = "roleData";

// The three run styles of the comparison: unchanged in the body colour, deletions dark red on
// pale red, insertions dark green on pale green.
QTextCharFormat runFormat(TextDiff::Kind kind)
{
    QTextCharFormat format;
    switch (kind) {
    case TextDiff::Kind::Equal:
        // No background is set here, so unchanged text shows on the view's own.
        format.setForeground(ShellTheme::scheme().onSurface);
        break;
    case TextDiff::Kind::Delete:
        format.setForeground(QColor(0xB7, 0x1C, 0x1C));
        format.setBackground(QColor(0xFF, 0xEB, 0xEE));
        break;
    case TextDiff::Kind::Insert:
        format.setForeground(QColor(0x1B, 0x5E, 0x20));
        format.setBackground(QColor(0xE8, 0xF5, 0xE9));
        break;
    }
    return format;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    // Starts from the label's own font, so only the weight differs from normal text.
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace

const QString RoleUpdateAIPage::routeName = QStringLiteral("/role_update_ai");

QVariantMap RoleUpdateAIPage::routeArguments(const Record &roleData)
{
    return {{QString::fromLatin1(kRoleDataArgument), QVariant::fromValue(roleData)}};
}

// Gives nothing in three cases: the page closed without a result, the result is of another type,
// or the JSON in it is not an object. A caller can take an empty return as "leave the role as it
// is".
std::optional<Record> RoleUpdateAIPage::resultMap(const std::optional<QVariant> &result)
{
    if (!result || !result->canConvert<Record>())
        return std::nullopt;
    Record map = result->value<Record>();
    if (!map.is_object())
        return std::nullopt;
    return map;
}

void RoleUpdateAIPage::installRoute()
{
    AppNavigator::registerRoute(routeName, [](const QVariantMap &arguments) -> QWidget * {
        const QVariant given = arguments.value(QString::fromLatin1(kRoleDataArgument));
        // A missing argument or one of another type becomes an empty object, as does JSON that is
        // no object, so the page can rely on having a map.
        Record role = given.canConvert<Record>() ? given.value<Record>() : Record::object();
        if (!role.is_object())
            role = Record::object();
        return new RoleUpdateAIPage(std::move(role));
    });
}

// The order matters: members are initialised as declared, m_initial first, so it copies the role
// before m_modified moves it away. Swapping the declarations would fill m_initial from a
// moved-from value.
RoleUpdateAIPage::RoleUpdateAIPage(Record roleData, QWidget *parent)
    : QWidget(parent), m_initial(roleData), m_modified(std::move(roleData))
{
    setObjectName(QStringLiteral("roleUpdateAIPage"));
    buildUi();
    // Read once per page; prompts changed while the page is open are not picked up.
    _loadCustomPrompts();
}

void RoleUpdateAIPage::buildUi()
{
    // A plain child widget paints no background by itself; this fills it with the Window colour
    // set below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ShellTheme::scheme().surface);
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().onSurface);
    setPalette(palette);

    PageTitleBar *bar = nullptr;
    QVBoxLayout *page = PageTitleBar::layOutPage(this, T::pick("智能修改角色", "AI update role"), &bar);
    bar->setLeading(PageTitleBar::Leading::Close);
    QVBoxLayout *column = addReadableColumn(page, this, 900);
    column->setSpacing(10);

    column->addWidget(heading(T::pick("描述你想要的修改：", "Describe the modification you want:"), this));
    m_description = new TextareaWithFullScreen(this);
    m_description->setObjectName(QStringLiteral("modifyDescription"));
    m_description->setLabel(T::pick("修改描述", "Modify description"));
    m_description->setHint(T::pick("例如：将角色的性格改为更加开朗活泼，增加一些幽默感...",
                                   "For example: make the role more cheerful and add some humour..."));
    m_description->setMaxLines(3);
    column->addWidget(m_description);

    auto *submitRow = new QHBoxLayout;
    m_submit = new QPushButton(ShellTheme::icon(QStringLiteral("auto_fix"), ShellTheme::scheme().onPrimary),
                               T::pick("提交修改", "Submit modification"), this);
    m_submit->setObjectName(QStringLiteral("submitModification"));
    m_submit->setProperty("primary", true);
    m_submit->setMinimumHeight(40);
    // The ring shows inside the button while a request runs.
    m_spinner = new BusySpinner(m_submit, 18);
    m_spinner->hide();
    // A layout on the button places the ring at its left edge, while the button goes on painting
    // its own text. The stretch keeps the ring from moving to the middle.
    auto *inButton = new QHBoxLayout(m_submit);
    inButton->setContentsMargins(14, 0, 0, 0);
    inButton->addWidget(m_spinner);
    inButton->addStretch(1);
    submitRow->addWidget(m_submit, 1);
    column->addLayout(submitRow);
    // A click handler cannot await, so the coroutine is started detached, with the log category
    // and text to use if it fails.
    connect(m_submit, &QPushButton::clicked, this, [this] {
        runDetached(_submitModification(), lcRoles, QStringLiteral("AI role update failed:"));
    });

    m_decisionBar = new QWidget(this);
    auto *decisions = new QHBoxLayout(m_decisionBar);
    decisions->setContentsMargins(0, 0, 0, 0);
    m_discard = new QPushButton(ShellTheme::icon(QStringLiteral("close")),
                                T::pick("放弃修改", "Discard modification"), m_decisionBar);
    m_discard->setObjectName(QStringLiteral("discardModification"));
    m_accept = new QPushButton(ShellTheme::icon(QStringLiteral("check_circle"), ShellTheme::scheme().onPrimary),
                               T::pick("接受修改", "Accept modification"), m_decisionBar);
    m_accept->setObjectName(QStringLiteral("acceptModification"));
    m_accept->setProperty("primary", true);
    decisions->addWidget(m_discard, 1);
    decisions->addWidget(m_accept, 1);
    // Hidden until there is an answer to decide on; _generateDiff() shows it.
    m_decisionBar->hide();
    column->addWidget(m_decisionBar);
    connect(m_discard, &QPushButton::clicked, this, &RoleUpdateAIPage::_discardChanges);
    connect(m_accept, &QPushButton::clicked, this, &RoleUpdateAIPage::_acceptChanges);

    // The page added first becomes the current one, so the placeholder is what the user sees at
    // the start.
    m_body = new QStackedWidget(this);
    m_placeholder = new QWidget(m_body);
    auto *placeholder = new QVBoxLayout(m_placeholder);
    placeholder->addStretch(1);
    auto *wand = new QLabel(m_placeholder);
    wand->setPixmap(ShellTheme::icon(QStringLiteral("auto_fix"), ShellTheme::scheme().onSurfaceVariant, 64).pixmap(64, 64));
    wand->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(wand);
    auto *hint = new QLabel(T::pick("输入修改描述并提交，\nAI将帮你智能修改角色设定",
                                    "Input the modification description and submit, AI will help "
                                    "you modify the role settings"),
                            m_placeholder);
    hint->setObjectName(QStringLiteral("placeholderText"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    placeholder->addWidget(hint);
    // Twice the stretch of the top puts the hint above the middle: of 300 spare pixels, 100 go
    // above and 200 below.
    placeholder->addStretch(2);
    m_body->addWidget(m_placeholder);

    m_comparison = new QWidget(m_body);
    auto *comparison = new QVBoxLayout(m_comparison);
    comparison->setContentsMargins(0, 0, 0, 0);
    comparison->addWidget(heading(T::pick("修改对比：", "Modify comparison:"), m_comparison));
    m_diffView = new QTextEdit(m_comparison);
    m_diffView->setObjectName(QStringLiteral("comparisonText"));
    // The text is for reading only. Accepting returns m_modified, not what stands in this view.
    m_diffView->setReadOnly(true);
    m_diffView->setLineWrapMode(QTextEdit::WidgetWidth);
    // A fixed-width font keeps the indentation of the JSON in line.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    m_diffView->setFont(mono);
    m_diffView->setStyleSheet(QStringLiteral("QTextEdit { border: 1px solid %1; border-radius: 8px; "
                                             "background: %2; padding: 6px; }")
                                  .arg(ShellTheme::scheme().outlineVariant.name(),
                                       ShellTheme::scheme().surface.name()));
    comparison->addWidget(m_diffView, 1);
    m_body->addWidget(m_comparison);
    column->addWidget(m_body, 1);
}

// A failed read is logged and leaves an empty object, so the page still opens and works without
// custom prompts.
void RoleUpdateAIPage::_loadCustomPrompts()
{
    try {
        m_customPrompts = StorageService().getCustomPrompts();
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << "Failed to load custom prompts: " + describeError(e);
        m_customPrompts = Record::object();
    }
}

QString RoleUpdateAIPage::processPromptTemplate(const QString &templateText) const
{
    // The override takes the place of the template, and receives the template so that its
    // placeholder can bring it back in. Without an override the text is returned unchanged.
    if (const auto custom = CustomPrompts::overrideOf(m_customPrompts,
                                                      QStringLiteral("roleUpdateAISystemPrompt")))
        return CustomPrompts::expandOriginal(*custom, templateText);
    return templateText;
}

// Sets the flag that _submitModification() checks together with what the button shows, so the two
// cannot disagree. The icon is removed while busy because the ring takes its place at the left.
void RoleUpdateAIPage::setBusy(bool busy)
{
    m_busy = busy;
    m_submit->setEnabled(!busy);
    m_submit->setText(busy ? T::pick("处理中...", "Processing...")
                           : T::pick("提交修改", "Submit modification"));
    m_spinner->setVisible(busy);
    if (busy)
        m_submit->setIcon(QIcon());
    else
        m_submit->setIcon(ShellTheme::icon(QStringLiteral("auto_fix"), ShellTheme::scheme().onPrimary));
}

QCoro::Task<void> RoleUpdateAIPage::_submitModification()
{
    // The disabled button stops a second click; this stops a direct call while a request is
    // running.
    if (m_busy)
        co_return;
    // Trimmed first, so a description of spaces alone is refused like an empty one.
    const QString description = m_description->text().trimmed();
    if (description.isEmpty()) {
        ToastUtils::showWarning(T::pick("请输入修改描述", "Please input modify description"));
        co_return;
    }
    setBusy(true);
    // The page can be closed while the request runs. This pointer lives in the coroutine's frame
    // and becomes null when the page is destroyed.
    QPointer<RoleUpdateAIPage> self(this);
    // The error is only noted in the catch block; showing it waits until the page is known to
    // exist.
    QString failure;
    std::optional<Record> answer;
    try {
        const QList<Record> configs = StorageService().getApiConfigs();
        // The role sent is the one received, so a second request does not build on the first
        // answer. The configs and the description are locals of the coroutine and last through the
        // wait.
        QCoro::Task<Record> asking =
            RoleAIRequests::requestRoleUpdate(configs, m_customPrompts, m_initial, description);
        answer = co_await asking;
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    // From the await up to this check only locals may be used, since the members are gone with the
    // page.
    if (!self)
        co_return;
    // Only success replaces the answer. After a failure an earlier answer and its comparison stay
    // on screen and can still be accepted.
    if (answer) {
        m_modified = std::move(*answer);
        m_comparing = true;
        _generateDiff();
    } else {
        qCWarning(lcRoles).noquote() << "AI modification failed:" << failure;
        ToastUtils::showError(T::pick("修改失败: ", "AI modification failed: ") + failure);
    }
    // Reached after success and failure alike, so the button comes back and the user can try
    // again.
    setBusy(false);
}

// Called after a new answer and after a discard. It sets the visible page from m_comparing and
// rebuilds the text from nothing, so no run of an earlier comparison remains.
void RoleUpdateAIPage::_generateDiff()
{
    m_decisionBar->setVisible(m_comparing);
    m_body->setCurrentWidget(m_comparing ? m_comparison : m_placeholder);
    m_diffView->clear();
    if (!m_comparing)
        return;
    // Always against the role as the page received it, never an earlier answer.
    const QList<TextDiff::Run> runs =
        TextDiff::compute(json::dumpPretty(m_initial), json::dumpPretty(m_modified));
    QTextCursor cursor(m_diffView->document());
    // Deleted and inserted runs are both written in order, so the view shows the two versions
    // merged: removed text stays readable beside what replaced it.
    for (const TextDiff::Run &run : runs)
        cursor.insertText(run.text, runFormat(run.kind));
    // The runs were inserted through a separate cursor; this puts the view's own at the start, so
    // reading begins at the top.
    m_diffView->moveCursor(QTextCursor::Start);
}

// Before a first answer m_modified still equals the received role, so a call at that point would
// return the role unchanged.
void RoleUpdateAIPage::_acceptChanges()
{
    AppNavigator::popWithResult(this, QVariant::fromValue(m_modified));
}

// Drops the answer and returns to the placeholder. The description stays in its field, so it can
// be reworded and sent again.
void RoleUpdateAIPage::_discardChanges()
{
    m_modified = m_initial;
    m_comparing = false;
    _generateDiff();
}

} // namespace vanti::ui
