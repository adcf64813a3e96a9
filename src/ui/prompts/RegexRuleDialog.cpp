/*
 * Edits one regex rule, new or existing, and lets the user try it on sample text before saving.
 * The constructor fills the widgets from a RegexRuleForm, and form() reads them back into one.
 * save() has that form checked and hands the resulting rule to the callback, or shows the error.
 * Testing takes a separate path: testRegex() passes the current texts to the coroutine runTest(),
 * which matches on a worker thread and gives the outcome to showTestOutcome(). Testing needs no
 * saved rule and changes none.
 */
#include "ui/prompts/RegexRuleDialog.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QFontDatabase>
#include <QFrame>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti::ui {

namespace {

// A field's caption, a little apart from the field above it.
QLabel *regexFieldCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setContentsMargins(0, 8, 0, 2);
    return label;
}

// A plain text field showing exactly `lines` lines of its font.
QPlainTextEdit *regexTextField(int lines, const QString &hint, const QString &name, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    // Tab walks through the form instead of typing a tab character into the field.
    field->setTabChangesFocus(true);
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fm(field->font());
    // The metrics come from the font set above, so the order matters. With a line spacing of 18, a
    // document margin of 4 and no contents margins, two lines give 18 * 2 + 8 + 12 = 56 pixels.
    const int margins = int(field->document()->documentMargin() * 2) +
                        field->contentsMargins().top() + field->contentsMargins().bottom() + 12;
    field->setFixedHeight(fm.lineSpacing() * lines + margins);
    return field;
}

} // namespace

// An empty `rule` means a new one. A given rule is copied into m_rule, from which save() later
// takes the id.
RegexRuleDialog::RegexRuleDialog(const std::optional<RegexScript> &rule, SaveCallback onSave,
                                 QWidget *parent)
    : QDialog(parent), m_rule(rule), m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("regexRuleDialog"));
    const QString title = rule ? T::pick("编辑正则规则", "Edit Regex Rule")
                               : T::pick("添加正则规则", "Add Regex Rule");
    setWindowTitle(title);
    resize(680, 780);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageTitleBar(title, this);
    m_save = m_bar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("ruleSaveButton"));
    // Back closes this dialog only, whatever page the editor sits on.
    connect(m_bar, &PageTitleBar::backRequested, this, &QDialog::reject);
    outer->addWidget(m_bar);

    auto *scroll = new QScrollArea(this);
    // Lets the form follow the width of the window, so that the fields stretch with it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 8, 20, 20);
    layout->setSpacing(2);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Both cases fill the widgets from the same form: a new rule starts from the defaults of
    // RegexRuleForm.
    const RegexRuleForm start = rule ? RegexRuleForm::from(*rule) : RegexRuleForm();

    layout->addWidget(regexFieldCaption(T::pick("规则名称", "Rule Name"), content));
    m_name = new QLineEdit(start.name, content);
    m_name->setObjectName(QStringLiteral("ruleName"));
    m_name->setPlaceholderText(T::pick("请输入规则名称", "Enter rule name"));
    layout->addWidget(m_name);

    layout->addWidget(regexFieldCaption(T::pick("查找正则表达式", "Find Regex Pattern"), content));
    m_pattern = regexTextField(2, T::pick("例如: \\d+", "e.g.: \\d+"), QStringLiteral("findRegex"),
                               content);
    m_pattern->setPlainText(start.pattern);
    layout->addWidget(m_pattern);

    layout->addWidget(regexFieldCaption(T::pick("替换字符串", "Replace String"), content));
    m_replacement =
        regexTextField(2,
                       T::pick("例如: [数字] 或使用 $1, $2 引用捕获组",
                               "e.g.: [number] or use $1, $2 to reference capture groups"),
                       QStringLiteral("replaceString"), content);
    m_replacement->setPlainText(start.replacement);
    layout->addWidget(m_replacement);
    auto *help = new QLabel(T::pick("使用 $1, $2, $3... 引用正则表达式中的捕获组",
                                    "Use $1, $2, $3... to reference capture groups in regex"),
                            content);
    help->setWordWrap(true);
    help->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    layout->addWidget(help);

    layout->addWidget(regexFieldCaption(T::pick("分组", "Group"), content));
    m_group = new QLineEdit(start.group, content);
    m_group->setObjectName(QStringLiteral("group"));
    layout->addWidget(m_group);

    auto *depths = new QHBoxLayout;
    depths->setSpacing(16);
    const auto depthColumn = [content, depths](const QString &caption, const QString &text,
                                               const QString &hint, const QString &name) {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(regexFieldCaption(caption, content));
        auto *field = new QLineEdit(text, content);
        field->setObjectName(name);
        field->setPlaceholderText(hint);
        // Only a hint to on-screen keyboards: other text can still be typed, so the depths stay
        // strings until the rule is checked. The placeholders are no values either; a field left
        // empty reads as an empty string.
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        column->addWidget(field);
        depths->addLayout(column, 1);
        return field;
    };
    m_minDepth = depthColumn(T::pick("最小深度", "Minimum Depth"), start.minDepth,
                             QStringLiteral("0"), QStringLiteral("minDepth"));
    m_maxDepth = depthColumn(T::pick("最大深度", "Maximum Depth"), start.maxDepth,
                             QStringLiteral("10"), QStringLiteral("maxDepth"));
    layout->addLayout(depths);

    layout->addWidget(regexFieldCaption(T::pick("位置", "Position"), content));
    m_placement = new QComboBox(content);
    m_placement->setObjectName(QStringLiteral("placement"));
    // Each entry carries its enum value as item data, which form() reads back, so the translated
    // names play no part in it.
    for (const RegexPlacement placement : {RegexPlacement(RegexPlacement::beforeToApi),
                                           RegexPlacement(RegexPlacement::beforeToDatabase)})
        m_placement->addItem(placement.displayName(), int(RegexPlacement::Value(placement)));
    // Relies on the order of the loop above: index 0 is beforeToApi, index 1 beforeToDatabase.
    // Reordering the entries means changing this line too.
    m_placement->setCurrentIndex(start.placement == RegexPlacement::beforeToDatabase ? 1 : 0);
    layout->addWidget(m_placement);

    auto *enableRow = new QHBoxLayout;
    enableRow->setContentsMargins(0, 10, 0, 6);
    auto *enableLabel = new QLabel(T::pick("启用规则", "Enable Rule"), content);
    enableRow->addWidget(enableLabel, 1);
    m_enabled = new ToggleSwitch(content);
    m_enabled->setObjectName(QStringLiteral("ruleEnabled"));
    // The caption is a separate label, so its text is passed on for screen readers.
    m_enabled->setAccessibleName(enableLabel->text());
    m_enabled->setChecked(start.enabled);
    enableRow->addWidget(m_enabled);
    layout->addLayout(enableRow);

    // The test panel.
    const ColorScheme &s = ShellTheme::scheme();
    auto *panel = new QFrame(content);
    panel->setObjectName(QStringLiteral("regexTestPanel"));
    // The selector names the panel because labels and text fields are QFrames as well: a plain
    // QFrame rule would draw the border around each of them.
    panel->setStyleSheet(
        QStringLiteral("QFrame#regexTestPanel { border: 1px solid %1; border-radius: 12px; }")
            .arg(s.outlineVariant.name()));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(14, 12, 14, 14);
    panelLayout->setSpacing(8);
    auto *panelHead = new QHBoxLayout;
    auto *panelIcon = new QLabel(panel);
    panelIcon->setPixmap(ShellTheme::icon(QStringLiteral("play"), s.primary, 20).pixmap(20, 20));
    panelHead->addWidget(panelIcon);
    auto *panelTitle = new QLabel(T::pick("正则测试", "Regex Test"), panel);
    QFont bold = panelTitle->font();
    bold.setBold(true);
    panelTitle->setFont(bold);
    panelHead->addWidget(panelTitle, 1);
    m_testButton = new QPushButton(T::pick("正则测试", "Regex Test"), panel);
    m_testButton->setObjectName(QStringLiteral("testButton"));
    // Keeps Enter in one of the line edits from starting a test.
    m_testButton->setAutoDefault(false);
    panelHead->addWidget(m_testButton);
    panelLayout->addLayout(panelHead);
    m_testInput = regexTextField(3, QString(), QStringLiteral("testInput"), panel);
    panelLayout->addWidget(m_testInput);
    m_testOutput = regexTextField(5, QString(), QStringLiteral("testOutput"), panel);
    m_testOutput->setReadOnly(true);
    panelLayout->addWidget(m_testOutput);
    layout->addSpacing(12);
    layout->addWidget(panel);
    layout->addStretch(1);

    connect(m_save, &QPushButton::clicked, this, &RegexRuleDialog::save);
    connect(m_testButton, &QPushButton::clicked, this, &RegexRuleDialog::testRegex);
    m_name->setFocus();
}

// Takes the texts as typed, without trimming or parsing them; judging them is left to checkRule().
RegexRuleForm RegexRuleDialog::form() const
{
    RegexRuleForm form;
    form.name = m_name->text();
    form.pattern = m_pattern->toPlainText();
    form.replacement = m_replacement->toPlainText();
    form.group = m_group->text();
    form.minDepth = m_minDepth->text();
    form.maxDepth = m_maxDepth->text();
    form.placement = m_placement->currentData().toInt() == int(RegexPlacement::beforeToDatabase)
                         ? RegexPlacement::beforeToDatabase
                         : RegexPlacement::beforeToApi;
    form.enabled = m_enabled->isChecked();
    return form;
}

// A form that fails the check leaves the dialog open with its input untouched, so the user can
// correct it and save again.
void RegexRuleDialog::save()
{
    // An edited rule passes its own id, a new one an empty string.
    const RegexRuleCheck check =
        RegexRuleListState::checkRule(form(), m_rule ? m_rule->id : QString());
    if (!check.rule) {
        ToastUtils::showError(check.error);
        return;
    }
    // The dialog does not close itself here: it hands itself to the callback, which decides
    // whether it closes or stays open.
    if (m_onSave)
        m_onSave(this, *check.rule);
}

// The returned task can be dropped: a QCoro task starts at once and runs on without its handle.
void RegexRuleDialog::testRegex()
{
    runTest(m_pattern->toPlainText(), m_replacement->toPlainText(), m_testInput->toPlainText());
}

// The texts are taken by value because the coroutine outlives the call: references to the caller's
// temporaries would dangle after the first co_await.
QCoro::Task<void> RegexRuleDialog::runTest(QString pattern, QString replacement, QString input)
{
    QPointer<RegexRuleDialog> self(this);
    // Numbers the runs so that only the newest reports. If run 2 starts while run 1 is still
    // matching, m_testRun is 2 when run 1 resumes; 1 != 2, so it leaves the button and output to
    // run 2.
    const int run = ++m_testRun;
    m_testButton->setEnabled(false);
    // Matching may take up to its step budget (a pattern that backtracks without end): it runs
    // off the window's thread, and the dialog takes the outcome only while it is still open.
    QFuture<RegexTestOutcome> testing = QtConcurrent::run([pattern, replacement, input] {
        return RegexRuleListState::testRegex(pattern, replacement, input);
    });
    // The event loop runs during this wait and the dialog can be destroyed in it. From here on
    // members are reached through `self`, and only after the check below.
    const RegexTestOutcome outcome = co_await testing;
    if (!self || run != self->m_testRun)
        co_return;
    self->m_testButton->setEnabled(true);
    self->showTestOutcome(outcome);
    // Emitted last, when the button is enabled again and the outcome is shown. Nothing uses `self`
    // afterwards, so a slot may even delete the dialog.
    Q_EMIT self->testFinished();
}

void RegexRuleDialog::showTestOutcome(const RegexTestOutcome &outcome)
{
    using Kind = RegexTestOutcome::Kind;
    switch (outcome.kind) {
    // Nothing was matched in these two cases, so the output of the previous test stays.
    case Kind::MissingPattern:
    case Kind::MissingInput:
        ToastUtils::showError(outcome.message);
        return;
    case Kind::Failed:
        // Cleared so that an older result does not stand beside the error as if it belonged to
        // this pattern.
        m_testOutput->clear();
        ToastUtils::showError(outcome.message);
        return;
    // Finding no match is a normal result, not an error: its output is shown as well, with an info
    // toast.
    case Kind::NoMatch:
    case Kind::Replaced:
        m_testOutput->setPlainText(outcome.output);
        ToastUtils::showInfo(outcome.message);
        return;
    }
}

} // namespace vanti::ui
