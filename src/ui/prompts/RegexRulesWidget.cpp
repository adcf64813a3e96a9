/*
 * Runs the panel that shows the regex rules and changes them. m_state holds the panel's copy of
 * the list and the group selection, and refreshList() draws the group bar, the tiles or the empty
 * note from it. Each change is computed as a whole new list and goes through commit(), which may
 * ask first, to apply(), which hands it to the host, shows it and then calls the auto-save.
 * Dialogs and menus return at once and finish later in callbacks, so these look their rule up
 * again by value before acting.
 */
#include "ui/prompts/RegexRulesWidget.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/RegexQuestionDialog.h"
#include "ui/prompts/RegexRuleDialog.h"
#include "ui/prompts/RegexRuleTileList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

QLabel *regexPanelTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

RegexRulesWidget::RegexRulesWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("regexRulesWidget"));
    // Order matters: refresh() uses the widgets that buildUi() creates.
    buildUi();
    refresh();
}

RegexRulesWidget::~RegexRulesWidget() = default;

void RegexRulesWidget::buildUi()
{
    const ColorScheme &s = ShellTheme::scheme();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setPixmap(ShellTheme::icon(QStringLiteral("terminal"), s.primary, 22).pixmap(22, 22));
    header->addWidget(icon);
    const QString title = T::pick("正则处理设置", "Regex Processing Settings");
    header->addWidget(regexPanelTitle(title, this), 1);
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("regexEnabled"));
    m_switch->setAccessibleName(title);
    header->addWidget(m_switch);
    layout->addLayout(header);

    auto *description = new QLabel(
        T::pick(
            "启用后可以对消息内容进行正则表达式处理，支持在发送到API前或保存到数据库前进行文本替换",
            "When enabled, message content can be processed with regular expressions, "
            "supporting text replacement before sending to API or saving to database"),
        this);
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: %1;").arg(s.onSurfaceVariant.name()));
    layout->addWidget(description);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("regexRulesBody"));
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 4, 0, 0);
    body->setSpacing(8);

    m_warning = new QLabel(
        T::pick("已保存的正则规则无法读取，在您修改列表之前将原样保留。",
                "The stored regex rules could not be read; they are kept as they are until you "
                "change the list."),
        m_body);
    m_warning->setObjectName(QStringLiteral("unreadableWarning"));
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet(QStringLiteral("color: %1;").arg(s.error.name()));
    body->addWidget(m_warning);

    // Sets only the margins. Groups and handlers follow when refreshList() first builds the bar.
    GroupSelector::Config config;
    config.insets = QMargins(0, 0, 0, 0);
    m_groups = new GroupSelector(std::move(config), m_body);
    m_groups->setObjectName(QStringLiteral("regexGroupSelector"));
    body->addWidget(m_groups);

    auto *listHead = new QHBoxLayout;
    listHead->addWidget(regexPanelTitle(T::pick("正则规则列表", "Regex Rules List"), m_body), 1);
    m_addRule = new QPushButton(ShellTheme::icon(QStringLiteral("add"), s.onPrimary, 18),
                                T::pick("添加规则", "Add Rule"), m_body);
    m_addRule->setObjectName(QStringLiteral("addRuleButton"));
    m_addRule->setProperty("primary", true);
    // In a dialog a push button is an auto-default one, so Enter in an input could press it and
    // open the menu.
    m_addRule->setAutoDefault(false);
    // The 30 pixels on the right keep the label clear of the arrow, which ends 10 pixels from the
    // edge and is 14 wide: 24 pixels, with 6 to spare.
    m_addRule->setStyleSheet(
        QStringLiteral("QPushButton#addRuleButton { padding-right: 30px; }"
                       "QPushButton#addRuleButton::menu-indicator {"
                       " image: url(:/common/assets/icons/chevron-down.svg);"
                       " subcontrol-origin: padding; subcontrol-position: center right;"
                       " right: 10px; width: 14px; height: 14px; }"));
    // setMenu() doesn't take ownership, so the menu gets the button as its parent to be deleted
    // with it.
    m_addMenu = new QMenu(m_addRule);
    m_addMenu->setObjectName(QStringLiteral("addRuleMenu"));
    QAction *create = m_addMenu->addAction(ShellTheme::icon(QStringLiteral("add")),
                                           T::pick("创建规则", "Create Rule"));
    // The data names the entry whatever language its text is in.
    create->setData(QStringLiteral("create"));
    QAction *import =
        m_addMenu->addAction(ShellTheme::icon(QStringLiteral("upload")), T::pick("导入", "Import"));
    import->setData(QStringLiteral("import"));
    m_addRule->setMenu(m_addMenu);
    connect(create, &QAction::triggered, this, [this] { _showRegexScriptDialog(); });
    connect(import, &QAction::triggered, this, [this] { _showImportDialog(); });
    listHead->addWidget(m_addRule);
    body->addLayout(listHead);

    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("emptyRules"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setMinimumHeight(72);
    m_empty->setStyleSheet(
        QStringLiteral("QLabel#emptyRules { color: %1; border: 1px solid %2; border-radius: 10px;"
                       " padding: 16px; }")
            .arg(s.onSurfaceVariant.name(), s.outlineVariant.name()));
    body->addWidget(m_empty);

    m_tiles = new RegexRuleTileList(m_body);
    body->addWidget(m_tiles);
    layout->addWidget(m_body);

    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        // Passes on only a real change. The panel is brought up to date first and the host is told
        // last.
        if (on == m_enabled)
            return;
        m_enabled = on;
        refresh();
        if (m_onEnabledChanged)
            m_onEnabledChanged(on);
    });
    connect(m_tiles, &RegexRuleTileList::switchToggled, this, &RegexRulesWidget::setTileEnabled);
    connect(m_tiles, &RegexRuleTileList::menuRequested, this, &RegexRulesWidget::showTileMenu);
    connect(m_tiles, &RegexRuleTileList::editRequested, this, &RegexRulesWidget::editTile);
    connect(m_tiles, &RegexRuleTileList::deleteRequested, this,
            &RegexRulesWidget::confirmDeleteTile);
    connect(m_tiles, &RegexRuleTileList::groupBadgeClicked, this, &RegexRulesWidget::selectGroup);
}

// ---- What the host sets ----

void RegexRulesWidget::setRules(const QList<RegexScript> &rules)
{
    // Counts the lists set by the host, so that apply() can tell whether the host answered a
    // change with a list of its own.
    ++m_hostSets;
    adopt(rules);
}

// Shows a list without counting it as set by the host; apply() uses it for the panel's own
// changes.
void RegexRulesWidget::adopt(const QList<RegexScript> &rules)
{
    m_state.setRules(rules);
    refreshList();
}

void RegexRulesWidget::setRegexEnabled(bool enabled)
{
    m_enabled = enabled;
    // Without the blocker the switch would report this change as the user's. As m_enabled is
    // already set, the handler would stop anyway; the blocker also keeps other listeners quiet.
    const QSignalBlocker quiet(m_switch);
    m_switch->setChecked(enabled);
    refresh();
}

void RegexRulesWidget::setStoredListUnreadable(bool unreadable)
{
    m_unreadable = unreadable;
    // An earlier consent doesn't carry over: after each call the next change of an unreadable list
    // asks again.
    m_replaceConfirmed = false;
    refresh();
}

// ---- Showing ----

void RegexRulesWidget::refresh()
{
    m_body->setVisible(m_enabled);
    // The warning goes once the user has agreed to replace the stored rules.
    m_warning->setVisible(m_unreadable && !m_replaceConfirmed);
    refreshList();
}

void RegexRulesWidget::refreshList()
{
    const QStringList groups = m_state.groups();
    // The bar is configured again only when the groups or the selection differ from what it shows.
    // Other changes, such as a rule's new text, reach the tiles alone.
    if (!m_groupBarBuilt || groups != m_shownGroups ||
        m_state.selectedGroup() != m_shownSelection) {
        m_groupBarBuilt = true;
        m_shownGroups = groups;
        m_shownSelection = m_state.selectedGroup();
        GroupSelector::Config config;
        config.groups = m_state.groupSet();
        config.selectedGroup = m_state.selectedGroup();
        config.insets = QMargins(0, 0, 0, 0);
        config.onGroupSelected = [this](const QString &group) { selectGroup(group); };
        config.onEnableAll = [this] { setGroupEnabled(true); };
        config.onDisableAll = [this] { setGroupEnabled(false); };
        config.onExport = [this] { _exportCurrentGroup(); };
        config.onImport = [this] { _importRegexRules(); };
        m_groups->setConfig(std::move(config));
    }
    m_groups->setVisible(m_state.showsGroupBar());

    const QList<int> &shown = m_state.shownIndexes();
    // Tile rows count only the shown rules, while changes need positions in the full list. With
    // rules 1 and 3 shown, row 1 stands for rule 3, so each row carries the position it acts on.
    QList<int> positions;
    positions.reserve(shown.size());
    for (int index : shown)
        positions << m_state.tilePosition(index);
    // Inside a single group the badge would repeat the same name on each tile, so it is asked for
    // only under All.
    m_tiles->setTiles(m_state.shownRules(), positions, m_state.isAllSelected());
    m_tiles->setVisible(!shown.isEmpty());
    m_empty->setVisible(shown.isEmpty());
    if (shown.isEmpty())
        m_empty->setText(m_state.isAllSelected()
                             ? T::pick("暂无正则规则，点击\"添加规则\"创建",
                                       "No regex rules yet, click Add Rule to create")
                             : T::pick("当前分组没有正则规则", "Current group has no regex rules"));
}

void RegexRulesWidget::_updateGroups()
{
    m_state.updateGroups();
    refreshList();
}

void RegexRulesWidget::selectGroup(const QString &group)
{
    // Reached from the group bar and from a tile's group badge; nothing is redrawn unless the
    // state reports a change.
    if (m_state.selectGroup(group))
        refreshList();
}

// ---- Changes ----

void RegexRulesWidget::commit(QList<RegexScript> next, std::function<void()> between,
                              std::function<void()> after)
{
    // The gate before each change. While the stored list is unreadable and the user hasn't agreed
    // to replace it, the change waits for the answer. On a refusal nothing runs: the host gets no
    // list, the tiles stay as they are, and a rule editor that asked to save stays open.
    if (m_unreadable && !m_replaceConfirmed) {
        RegexQuestionDialog::Texts texts;
        texts.title = T::pick("替换无法读取的规则", "Replace Unreadable Rules");
        texts.lines = {
            T::pick("已保存的正则规则无法读取。", "The stored regex rules could not be read."),
            T::pick("修改列表后，它们将被此处的规则替换。是否继续？",
                    "Changing the list replaces them with the rules shown here. Continue?")};
        texts.confirmLabel = T::pick("继续", "Continue");
        auto *dialog = RegexQuestionDialog::create(texts, "replaceUnreadableDialog", this);
        // open() returns at once, so the new list and both callbacks move into the handler and
        // live there until the answer. With the panel as context, the handler doesn't run once the
        // panel is gone.
        connect(
            dialog, &QDialog::accepted, this,
            [this, next = std::move(next), between = std::move(between), after = std::move(after)] {
                // Set before apply(), so that this change and the following ones pass without the
                // question until the host reports the stored list's state again.
                m_replaceConfirmed = true;
                m_warning->setVisible(false);
                apply(next, between, after);
            });
        dialog->open();
        return;
    }
    apply(next, between, after);
}

// Carries out one change in a fixed order: the host gets the list, the panel shows it, "between"
// runs, the host's auto-save runs, then "after". Any of these callbacks may delete the panel, so
// the pointer is checked after each before a member is touched again.
void RegexRulesWidget::apply(const QList<RegexScript> &next, const std::function<void()> &between,
                             const std::function<void()> &after)
{
    QPointer<RegexRulesWidget> self(this);
    // If the count is 4 here and the host calls setRules() from its callback, it becomes 5 and the
    // host's list stays on show. If it is still 4, the panel takes over the list it sent.
    const int hostSets = m_hostSets;
    if (m_onChanged)
        m_onChanged(next);
    if (!self)
        return;
    // A host that keeps the list in its own state without setting it back: the panel shows
    // the list it handed over, as the host's rebuild would.
    if (m_hostSets == hostSets)
        adopt(next);
    // Runs with the new list on show but not yet auto-saved; the rule editor closes and the delete
    // toast appears at this point.
    if (between)
        between();
    if (!self)
        return;
    if (m_onAutoSave)
        m_onAutoSave();
    if (!self)
        return;
    if (after)
        after();
}

void RegexRulesWidget::setTileEnabled(int row, bool enabled)
{
    // A row without a rule gives -1 and is ignored. The tile itself isn't changed here: it is
    // drawn anew with the next list, so a refused change leaves its switch as it was.
    const int position = m_tiles->positionAt(row);
    if (position < 0)
        return;
    commit(m_state.withRuleEnabled(position, enabled));
}

void RegexRulesWidget::setGroupEnabled(bool enabled)
{
    // Computes one list for the whole group, so the host gets a single change and a single
    // auto-save, however many rules it holds.
    commit(m_state.withGroupEnabled(enabled));
}

void RegexRulesWidget::showTileMenu(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= m_tiles->count())
        return;
    // At most one tile menu is open. Closing the old one also deletes it, through
    // WA_DeleteOnClose.
    if (m_tileMenu)
        m_tileMenu->close();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("regexTileMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A copy rather than the row: popup() returns at once, and the tiles may be set anew while the
    // menu is open, which would make the row mean another rule.
    const RegexScript rule = m_tiles->ruleAt(row);
    QAction *edit =
        menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"));
    edit->setData(QStringLiteral("edit"));
    QAction *remove =
        menu->addAction(ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error),
                        T::pick("删除", "Delete"));
    remove->setData(QStringLiteral("delete"));
    // The rule is looked up again when the entry is chosen: the tile acts on the first rule
    // equal to it.
    connect(edit, &QAction::triggered, this, [this, rule] {
        // Gives -1 when the rule was changed or removed in the meantime, and the entry then does
        // nothing.
        const int index = int(m_state.rules().indexOf(rule));
        if (index >= 0)
            _editRegexScript(index);
    });
    connect(remove, &QAction::triggered, this, [this, rule] { confirmDeleteRule(rule); });
    m_tileMenu = menu;
    menu->popup(globalPos);
}

void RegexRulesWidget::editTile(int row)
{
    // Opens the editor for the rule's position in the full list, as the row counts only the shown
    // rules.
    const int position = m_tiles->positionAt(row);
    if (position >= 0)
        _editRegexScript(position);
}

void RegexRulesWidget::confirmDeleteTile(int row)
{
    if (row >= 0 && row < m_tiles->count())
        confirmDeleteRule(m_tiles->ruleAt(row));
}

void RegexRulesWidget::confirmDeleteRule(const RegexScript &rule)
{
    // The question keeps a copy of the rule and searches for it only once accepted, so a list that
    // changed meanwhile can't lead to another rule being deleted. Of two equal rules the first one
    // goes; if none is left, nothing happens.
    RegexQuestionDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.lines = {
        T::pick(QStringLiteral("确定要删除 ") + rule.scriptName + QStringLiteral(" 吗？"),
                QStringLiteral("Are you sure you want to delete ") + rule.scriptName +
                    QStringLiteral("?"))};
    texts.confirmLabel = T::pick("删除", "Delete");
    texts.destructive = true;
    auto *dialog = RegexQuestionDialog::create(texts, "confirmDeleteDialog", this);
    connect(dialog, &QDialog::accepted, this, [this, rule] {
        const int index = int(m_state.rules().indexOf(rule));
        if (index >= 0)
            _deleteRegexScript(index);
    });
    dialog->open();
}

void RegexRulesWidget::_deleteRegexScript(int index)
{
    // An index outside the list is ignored, so neither the host nor the toast is reached.
    if (index < 0 || index >= m_state.rules().size())
        return;
    // The toast is passed as the "between" step, so it appears only when the deletion went through
    // and not when the user refused to replace an unreadable list.
    commit(m_state.withoutRule(index),
           [] { ToastUtils::showInfo(T::pick("正则规则已删除", "Regex rule deleted")); });
}

void RegexRulesWidget::_editRegexScript(int index)
{
    if (index >= 0 && index < m_state.rules().size())
        _showRegexScriptDialog(index);
}

RegexRuleDialog *RegexRulesWidget::_showRegexScriptDialog(std::optional<int> index)
{
    std::optional<RegexScript> original;
    // With no index, or one outside the list, the dialog opens for a new rule. Resetting the index
    // keeps it and the original in step: both are set or neither is, which the save handler relies
    // on when it reads *index.
    if (index && *index >= 0 && *index < m_state.rules().size())
        original = m_state.rules().at(*index);
    else
        index.reset();
    auto onSave = [this, original, index](RegexRuleDialog *dialog, const RegexScript &rule) {
        std::optional<int> position;
        // The list may have changed while the editor was open. The old index is tried first, so
        // that of two equal rules the one opened is replaced. Otherwise the rule is searched for:
        // opened at 2, with an earlier one deleted since, it is found at 1. If it is gone, the
        // position stays empty, as for a new rule.
        if (original) {
            // The rule it was opened for, where it is now (the first equal one).
            const int now =
                *index < m_state.rules().size() && m_state.rules().at(*index) == *original
                    ? *index
                    : int(m_state.rules().indexOf(*original));
            if (now >= 0)
                position = now;
        }
        // The save may have to wait for the question about unreadable rules, and the editor
        // deletes itself on closing, so the pointer is checked before use. It is accepted only
        // when the change goes through; until then the inputs stay.
        QPointer<RegexRuleDialog> open(dialog);
        commit(m_state.withSavedRule(rule, position), [open] {
            if (open)
                open->accept();
        });
    };
    auto *dialog = new RegexRuleDialog(original, std::move(onSave), this);
    // The dialog deletes itself when closed, so the returned pointer is good only while it is
    // open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

} // namespace vanti::ui
