// The role editor's actions: Save with its checks and question, automatic saves, the menu,
// the knowledge book load and the greeting operations.
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ErrorHooks.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/ConfirmBox.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace vanti::ui {

namespace {

// One registry serves all editors in the process. As a function-local static it is built on first
// use, so registering does not depend on the order in which static objects are initialised.
QList<RoleConfigDialog::MenuEntry> &registeredEntries()
{
    static QList<RoleConfigDialog::MenuEntry> entries;
    return entries;
}

// Where a value stands in the menu: the known entries in their fixed order, others after.
int menuRank(const QString &value)
{
    static const QStringList order = {QStringLiteral("translate"),   QStringLiteral("import"),
                                      QStringLiteral("export_json"), QStringLiteral("export_png"),
                                      QStringLiteral("export_avatar_png"), QStringLiteral("ai_update")};
    // An unknown value gives -1 and ranks 6, one past the last known entry; "translate" ranks 0
    // and "ai_update" ranks 5.
    const qsizetype at = order.indexOf(value);
    return at < 0 ? int(order.size()) : int(at);
}

} // namespace

// ---- Menu ----

void RoleConfigDialog::registerMenuEntry(MenuEntry entry)
{
    QList<MenuEntry> &entries = registeredEntries();
    // Registering a value again replaces the earlier entry instead of listing it twice. This must
    // come before the append, which moves from entry.
    entries.removeIf([&](const MenuEntry &e) { return e.value == entry.value; });
    entries.append(std::move(entry));
    // The sort is stable so that values outside the fixed order, which share rank 6, keep the
    // order they were registered in.
    std::stable_sort(entries.begin(), entries.end(), [](const MenuEntry &a, const MenuEntry &b) {
        return menuRank(a.value) < menuRank(b.value);
    });
}

void RoleConfigDialog::clearMenuEntriesForTests()
{
    registeredEntries().clear();
    clearOpenHooksForTests();
}

QList<RoleConfigDialog::MenuEntry> RoleConfigDialog::offeredMenuEntries() const
{
    QList<MenuEntry> out;
    for (const MenuEntry &entry : registeredEntries())
        if (!entry.onlyWhenEditing || m_state->isEditing())
            out.append(entry);
    return out;
}

QList<QPair<QString, QString>> RoleConfigDialog::menuEntries() const
{
    QList<QPair<QString, QString>> out;
    for (const MenuEntry &entry : offeredMenuEntries())
        out.append({entry.value, entry.label ? entry.label() : entry.value});
    return out;
}

void RoleConfigDialog::pickMenuEntry(const QString &value)
{
    // The loop runs over a copy, so a callback that registers or clears entries cannot destroy the
    // one being run. A value that is not on offer, such as an editing-only entry while a new role
    // is made, does nothing.
    for (const MenuEntry &entry : offeredMenuEntries()) {
        if (entry.value == value) {
            if (entry.run)
                entry.run(*this);
            return;
        }
    }
}

// ---- Saving ----

void RoleConfigDialog::handOver(RoleSaveKind kind)
{
    const Record config = m_state->buildConfig();
    if (m_onSave)
        m_onSave(config, kind);
}

void RoleConfigDialog::_autoSaveConfig()
{
    if (!m_state->canAutoSave())
        return;
    // The save callback is the owner's code and may delete the editor, so the pointer is tested
    // before isVisible() touches a member.
    QPointer<RoleConfigDialog> self(this);
    handOver(RoleSaveKind::AutoSave);
    if (self && isVisible())
        ToastUtils::showInfo(T::pick("配置保存成功", "Configuration saved successfully"));
}

QCoro::Task<void> RoleConfigDialog::_handleSubmit()
{
    if (m_saving)
        co_return;
    const RoleEditorState::Validation result = m_state->validate(m_knowledge->isOpen());
    // Shown before the avatar check, so that field errors are marked even when a missing avatar
    // ends the submit.
    showValidation(result);
    if (!m_state->hasAvatar()) {
        ToastUtils::showWarning(T::pick("请选择头像图片", "Please select avatar image"));
        co_return;
    }
    if (!result.ok())
        co_return;

    QList<Record> stored;
    try {
        stored = StorageService().getRoleConfigs();
    } catch (...) {
        // The editor stays open with everything the user typed.
        ErrorHooks::handleUncaught(ErrorHooks::describe(std::current_exception()));
        co_return;
    }

    RoleSaveKind kind = RoleSaveKind::Save;
    if (m_state->needsOverwriteQuestion(stored)) {
        // Set while the question is open, so a second Save returns at the top instead of asking
        // twice.
        m_saving = true;
        QPointer<RoleConfigDialog> self(this);
        const QString name = m_state->text(QStringLiteral("name"));
        QCoro::Task<bool> asking = askConfirm(
            this, QStringLiteral("overwriteQuestion"), T::pick("角色已存在", "Role already exists"),
            T::pick(QStringLiteral("已存在名为 ") + name + QStringLiteral(" 的角色，是否覆盖？"),
                    QStringLiteral("Role ") + name +
                        QStringLiteral(" already exists, do you want to overwrite it?")),
            T::pick("覆盖", "Overwrite"));
        const bool overwrite = co_await asking;
        // The editor can be destroyed while the question waits. From here on no member may be
        // touched until this test has passed.
        if (!self)
            co_return;
        // Released before the answer is looked at, so that after a refusal the user can rename the
        // role and save again.
        m_saving = false;
        if (!overwrite)
            co_return;
        kind = RoleSaveKind::Overwrite;
    }
    // Not cleared again on this path: once the config is handed over, another submit on this
    // editor must not hand it over a second time.
    m_saving = true;
    QPointer<RoleConfigDialog> self(this);
    handOver(kind);
    if (self)
        accept();
}

// ---- Knowledge books ----

void RoleConfigDialog::_loadKnowledgeBooks()
{
    runDetached(loadKnowledgeBooks(), lcRoles,
                QStringLiteral("Loading the knowledge books failed:"));
}

QCoro::Task<void> RoleConfigDialog::loadKnowledgeBooks()
{
    QPointer<RoleConfigDialog> self(this);
    QList<Record> books;
    QString failure;
    try {
        auto loading = RoleEditorState::loadUsableKnowledgeBooks();
        books = co_await std::move(loading);
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    // The load may outlast the editor. The books and the failure text live in the coroutine, so
    // nothing of the dialog is read before this test.
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        m_state->setAvailableKnowledgeBooks(std::move(books));
        rebuildKnowledgeBooks();
    } else {
        qCWarning(lcRoles) << "loading the knowledge books failed:" << failure;
        ToastUtils::showError(T::pick("加载知识库失败: ", "Load knowledge books failed: ") +
                              failure);
    }
    // Emitted after a failure as well, so a listener learns that loading has ended, not that there
    // are books.
    Q_EMIT knowledgeBooksLoaded();
}

// ---- Greetings ----

void RoleConfigDialog::_addAlternateGreeting(const QString &text)
{
    // The state holds the greetings and the widgets are rebuilt from it. The four operations here
    // keep this order, since a rebuild before the change would show the old list.
    m_state->addAlternateGreeting(text);
    rebuildGreetings();
}

void RoleConfigDialog::_removeAlternateGreeting(int index)
{
    m_state->removeAlternateGreeting(index);
    rebuildGreetings();
}

void RoleConfigDialog::_setAlternateGreetingsFromList(const QStringList &greetings)
{
    m_state->setAlternateGreetingsFromList(greetings);
    rebuildGreetings();
}

void RoleConfigDialog::_setAlternateGreetingsFromString(const QString &text)
{
    m_state->setAlternateGreetingsFromString(text);
    rebuildGreetings();
}

} // namespace vanti::ui
