#include "ui/prompts/RegexRulesWidget.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Ids.h"
#include "core/platform/Regex.h"
#include "ui/common/ToggleSwitch.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
bool compiles(const QString &pattern)
{
    try {
        (void)Regex::user(pattern);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

RegexRulesWidget::RegexRulesWidget(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(T::pick("正则规则", "Regex Rules"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    m_enabled = new ToggleSwitch(this);
    m_enabled->setText(T::pick("启用", "Enabled"));
    m_enabled->setObjectName(QStringLiteral("regexEnabled"));
    header->addWidget(title, 1);
    header->addWidget(m_enabled);
    layout->addLayout(header);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("regexRules"));
    m_list->setMaximumHeight(160);
    layout->addWidget(m_list);

    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(T::pick("添加规则", "Add rule"), this);
    add->setObjectName(QStringLiteral("addRule"));
    m_edit = new QPushButton(T::pick("编辑", "Edit"), this);
    m_edit->setObjectName(QStringLiteral("editRule"));
    m_remove = new QPushButton(T::pick("删除", "Delete"), this);
    m_remove->setObjectName(QStringLiteral("deleteRule"));
    for (QPushButton *b : {add, m_edit, m_remove}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing && m_onEnabledChanged)
            m_onEnabledChanged(on);
    });
    connect(add, &QPushButton::clicked, this, [this] { editRule(-1); });
    connect(m_edit, &QPushButton::clicked, this, [this] { editRule(m_list->currentRow()); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) { editRule(m_list->row(item)); });
    connect(m_remove, &QPushButton::clicked, this, [this] { removeRule(m_list->currentRow()); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_edit->setEnabled(row >= 0);
        m_remove->setEnabled(row >= 0);
    });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (m_refreshing)
            return;
        // Applied from the event loop: the change rebuilds the list, which would delete the
        // item while it is still reporting its own change.
        const int row = m_list->row(item);
        const bool on = item->checkState() == Qt::Checked;
        QMetaObject::invokeMethod(this, [this, row, on] { setRuleEnabled(row, on); }, Qt::QueuedConnection);
    });
    refresh();
}

void RegexRulesWidget::setRules(const QList<RegexScript> &rules)
{
    m_rules = rules;
    refresh();
}

void RegexRulesWidget::setRegexEnabled(bool enabled)
{
    m_refreshing = true;
    m_enabled->setChecked(enabled);
    m_refreshing = false;
}

bool RegexRulesWidget::regexEnabled() const
{
    return m_enabled->isChecked();
}

void RegexRulesWidget::addRule(const QString &pattern, const QString &replacement)
{
    RegexScript rule;
    rule.id = newUuid();
    rule.scriptName = pattern;
    rule.findRegex = pattern;
    rule.replaceString = replacement;
    m_rules.append(rule);
    changed();
}

void RegexRulesWidget::updateRule(int index, const QString &pattern, const QString &replacement)
{
    if (index < 0 || index >= m_rules.size())
        return;
    m_rules[index].findRegex = pattern;
    m_rules[index].replaceString = replacement;
    if (m_rules[index].scriptName.isEmpty())
        m_rules[index].scriptName = pattern;
    changed();
}

void RegexRulesWidget::removeRule(int index)
{
    if (index < 0 || index >= m_rules.size())
        return;
    m_rules.removeAt(index);
    changed();
}

void RegexRulesWidget::setRuleEnabled(int index, bool enabled)
{
    if (index < 0 || index >= m_rules.size() || m_rules[index].enabled == enabled)
        return;
    m_rules[index] = m_rules[index].copyWith(enabled);
    changed();
}

void RegexRulesWidget::changed()
{
    refresh();
    if (m_onRulesChanged)
        m_onRulesChanged(m_rules);
    if (m_onAutoSave)
        m_onAutoSave();
}

void RegexRulesWidget::refresh()
{
    m_refreshing = true;
    const int current = m_list->currentRow();
    m_list->clear();
    for (const RegexScript &rule : std::as_const(m_rules)) {
        auto *item = new QListWidgetItem(rule.findRegex + QStringLiteral("  →  ") + rule.replaceString, m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(rule.scriptName);
    }
    m_list->setCurrentRow(qMin(current, static_cast<int>(m_rules.size()) - 1));
    m_edit->setEnabled(m_list->currentRow() >= 0);
    m_remove->setEnabled(m_list->currentRow() >= 0);
    m_refreshing = false;
}

void RegexRulesWidget::editRule(int index)
{
    const bool adding = index < 0 || index >= m_rules.size();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("regexRuleEditor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(adding ? T::pick("添加规则", "Add rule") : T::pick("编辑规则", "Edit rule"));
    auto *form = new QFormLayout(dialog);
    auto *pattern = new QLineEdit(adding ? QString() : m_rules[index].findRegex, dialog);
    pattern->setObjectName(QStringLiteral("pattern"));
    auto *replacement = new QLineEdit(adding ? QString() : m_rules[index].replaceString, dialog);
    replacement->setObjectName(QStringLiteral("replacement"));
    auto *problem = new QLabel(dialog);
    problem->setStyleSheet(QStringLiteral("color: #c62828;"));
    problem->setVisible(false);
    form->addRow(T::pick("查找（正则）", "Find (regex)"), pattern);
    form->addRow(T::pick("替换为", "Replace with"), replacement);
    form->addRow(problem);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(T::pick("确定", "Confirm"));
    buttons->button(QDialogButtonBox::Cancel)->setText(T::pick("取消", "Cancel"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [=, this] {
        if (pattern->text().isEmpty() || !compiles(pattern->text())) {
            problem->setText(T::pick("无效的正则表达式", "Invalid regular expression"));
            problem->setVisible(true);
            return;
        }
        dialog->accept();
        if (adding)
            addRule(pattern->text(), replacement->text());
        else
            updateRule(index, pattern->text(), replacement->text());
    });
    dialog->open();
}

} // namespace vanti::ui
