/*
 * Lets the user browse manual prompts by group and switch them on or off. The state sits behind
 * m_state, and the widgets are only a view of it: the handlers change the state first and then
 * repaint or rebuild the view. buildUi creates the widgets once; refresh fills them from the
 * state. When the picker is given a storage instead of a lent state, _initData reads the prompts
 * after the constructor has returned, sets m_loaded and emits loaded.
 */
#include "ui/prompts/InjectedPromptsManager.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/storage/StorageService.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/ShellTheme.h"
#include "ui/prompts/InjectedPromptListModel.h"
#include "ui/prompts/ManualPromptDelegate.h"
#include "ui/prompts/PromptListView.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace vanti::ui {

InjectedPromptsManager::InjectedPromptsManager(const QStringList &enabledPromptIds,
                                               ChangeCallback onChanged,
                                               std::shared_ptr<StorageService> storage,
                                               QWidget *parent)
    : QWidget(parent), m_ownState(enabledPromptIds, std::move(onChanged))
{
    buildUi();
    // The coroutine starts here, suspends at its first co_await and finishes from the event loop,
    // even though `loading` is destroyed when the constructor ends.
    auto loading = _initData(storage ? std::move(storage) : std::make_shared<StorageService>());
    Q_UNUSED(loading);
}

InjectedPromptsManager::InjectedPromptsManager(ManualPromptGroups &external, QWidget *parent)
    : QWidget(parent), m_state(&external)
{
    buildUi();
    // The lent state is used as it is, with nothing to read, so waitUntilLoaded returns at once.
    // It must outlive this widget, which keeps only a pointer to it.
    m_loaded = true;
}

void InjectedPromptsManager::buildUi()
{
    setObjectName(QStringLiteral("injectedPromptsManager"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_empty = new QLabel(T::pick("没有可用的手动启用提示词", "No available manual prompts"), this);
    m_empty->setObjectName(QStringLiteral("emptyLabel"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    layout->addWidget(m_empty, 1);

    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    layout->addWidget(m_content, 1);

    // The group menu acts on the chosen group.
    m_groupMenu = new QToolButton;
    // Made without a parent: refresh hands it to the group bar through the config, and the
    // destructor deletes it if it has no parent by then.
    m_groupMenu->setObjectName(QStringLiteral("groupMenuButton"));
    m_groupMenu->setIcon(ShellTheme::icon(QStringLiteral("more")));
    m_groupMenu->setIconSize(QSize(22, 22));
    m_groupMenu->setToolTip(T::pick("整组开关", "Switch the whole group"));
    m_groupMenu->setAccessibleName(m_groupMenu->toolTip());
    m_groupMenu->setAutoRaise(true);
    m_groupMenu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_groupMenu);
    for (const auto &[value, label] : groupMenuEntries()) {
        const bool enable = value == u"enable";
        QAction *action = menu->addAction(
            ShellTheme::icon(enable ? QStringLiteral("check_circle") : QStringLiteral("cancel")),
            label);
        // The action keeps the untranslated value, by which changeEvent finds it again whatever
        // language the label is in.
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, enable] { switchWholeGroup(enable); });
    }
    m_groupMenu->setMenu(menu);

    m_groups = new GroupSelector({}, m_content);
    m_groups->setObjectName(QStringLiteral("pickerGroups"));
    content->addWidget(m_groups);

    m_model = new InjectedPromptListModel(this);
    m_list = new PromptListView(m_content);
    m_list->setObjectName(QStringLiteral("manualPromptList"));
    m_delegate = new ManualPromptDelegate(*m_state, m_list);
    m_list->setRowDelegate(m_delegate);
    m_list->setModel(m_model);
    m_list->setSpacePart(PromptRowPart::Switch);
    m_list->setAccessibleName(T::pick("手动启用提示词", "Manual prompts"));
    content->addWidget(m_list, 1);
    connect(m_list, &PromptListView::partClicked, this,
            [this](int row, PromptRowPart part, const QPoint &) {
                const QString id = m_model->idAt(row);
                if (part == PromptRowPart::Switch)
                    setPromptEnabled(id, !m_state->isEnabled(id));
                else if (part == PromptRowPart::Row || part == PromptRowPart::Fold)
                    toggleExpanded(id);
            });

    // Comes last, as refresh uses the delegate, the list, the model and the group bar.
    refresh();
}

InjectedPromptsManager::~InjectedPromptsManager()
{
    // The menu button belongs to the group bar only while the bar shows it.
    if (m_groupMenu && !m_groupMenu->parent())
        delete m_groupMenu;
}

void InjectedPromptsManager::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A language change that arrives before buildUi has made the list has nothing to relabel yet.
    if (event->type() != QEvent::LanguageChange || !m_list)
        return;
    // The group menu's entries and the All chip in the new language; the choice stays.
    for (QAction *action : m_groupMenu->menu()->actions())
        for (const auto &[value, label] : groupMenuEntries())
            if (action->data().toString() == value)
                action->setText(label);
    refresh();
}

QList<QPair<QString, QString>> InjectedPromptsManager::groupMenuEntries()
{
    return {{QStringLiteral("enable"), T::pick("全部启用", "Enable all")},
            {QStringLiteral("disable"), T::pick("全部停用", "Disable all")}};
}

QCoro::Task<void> InjectedPromptsManager::_initData(std::shared_ptr<StorageService> storage)
{
    // Taken before the first suspension, while the widget still exists. The storage needs no such
    // guard, because the coroutine holds a shared pointer to it.
    QPointer<InjectedPromptsManager> self(this);
    // The page shows first; the list follows.
    auto shown = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await shown;
    QList<Record> prompts;
    try {
        // Stores the list back when a legacy value was replaced, also when the picker has been
        // closed meanwhile.
        prompts = InjectedPrompt::loadMigrated(*storage);
    } catch (const std::exception &e) {
        // A failed read goes on with an empty list, so loaded is still emitted and waitUntilLoaded
        // can end.
        qCWarning(lcUi) << "Injected prompts could not be read:" << describeError(e);
    }
    if (!self)
        co_return;
    m_state->setLibrary(prompts);
    m_loaded = true;
    refresh();
    Q_EMIT loaded();
}

QCoro::Task<void> InjectedPromptsManager::waitUntilLoaded()
{
    // The load emits its signal once, so waiting for it afterwards would never end; the flag
    // covers that case.
    if (!m_loaded) {
        const auto done = co_await qCoro(this, &InjectedPromptsManager::loaded);
        Q_UNUSED(done);
    }
}

void InjectedPromptsManager::refresh()
{
    // Heights measured earlier may no longer fit the rows that are set below.
    m_delegate->clearSizeCache();
    const bool empty = m_state->manualPrompts().isEmpty();
    m_empty->setVisible(empty);
    m_content->setVisible(!empty);

    GroupSelector::Config config;
    config.orderedGroups = m_state->groups();
    config.selectedGroup = m_state->selectedGroup();
    config.onGroupSelected = [this](const QString &group) { selectGroup(group); };
    config.menuButton = m_groupMenu;
    m_groups->setConfig(std::move(config));

    // Setting the prompts resets the model, which can lose the scroll position. The layout is done
    // at once so that the bar has its new range before the value goes back; a value too large for
    // a shorter list is cut to the bar's maximum, say 300 to 120.
    const int scroll = m_list->verticalScrollBar()->value();
    m_model->setPrompts(m_state->currentGroupPrompts());
    m_list->doItemsLayout();
    m_list->verticalScrollBar()->setValue(scroll);
}

void InjectedPromptsManager::setPromptEnabled(const QString &id, bool enabled)
{
    m_state->setPromptEnabled(id, enabled);
    // Only a repaint: the rows are not rebuilt, so the scroll position stays.
    m_list->viewport()->update();
}

void InjectedPromptsManager::switchWholeGroup(bool enable)
{
    m_state->switchWholeGroup(enable);
    m_list->viewport()->update();
}

void InjectedPromptsManager::selectGroup(const QString &group)
{
    // Rebuilds only when the state answers true; otherwise the list stays as it is.
    if (m_state->selectGroup(group))
        refresh();
}

void InjectedPromptsManager::toggleExpanded(const QString &id)
{
    // The state changes first, so that the new height is measured from it. A prompt outside the
    // shown group has no row: its state still flips, and the view is left alone.
    m_state->toggleExpanded(id);
    const int row = m_model->rowOf(id);
    if (row < 0)
        return;
    Q_EMIT m_delegate->sizeHintChanged(m_model->index(row, 0));
    m_model->promptChanged(id);
}

} // namespace vanti::ui
