/*
 * Holds the state behind the story creation form and turns it into a stored story. load() fills
 * the role configs and has to succeed before create() accepts anything; ticking and removing then
 * edit m_selected, whose order decides the main role. create() checks the form, builds the story
 * data from the cast and hands it to StoryStore. State changes are announced through changed(),
 * and m_alive tells a suspended create() whether the object still exists.
 */
#include "core/stories/StoryCreationState.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryStore.h"

#include <algorithm>

namespace vanti {

namespace {
QString idOf(const Record &role)
{
    const auto it = role.find("id");
    return it == role.end() || it->is_null() ? QString() : json::toText(*it);
}
} // namespace

StoryCreationState::StoryCreationState(QObject *parent) : QObject(parent) {}

// create() may still be waiting for the store at this point. It holds its own reference to the
// flag, so it can read false after the object has gone.
StoryCreationState::~StoryCreationState()
{
    *m_alive = false;
}

QCoro::Task<void> StoryCreationState::load()
{
    // Nothing here suspends, so no check of m_alive is needed. On a failure m_loaded stays false
    // and create() keeps refusing.
    try {
        // The role configs live in the preference store, which is held in memory.
        m_roleConfigs = StorageService().getRoleConfigs();
        m_loaded = true;
        Q_EMIT changed();
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("初始化失败: ", "Initialization failed: ") + describeError(e));
    }
    co_return;
}

bool StoryCreationState::isSelected(const QString &roleId) const
{
    return std::any_of(m_selected.cbegin(), m_selected.cend(),
                       [&](const Record &r) { return idOf(r) == roleId; });
}

void StoryCreationState::setTicked(const Record &roleConfig, bool ticked)
{
    if (ticked)
        m_selected.append(roleConfig);
    else
        m_selected.removeIf([id = idOf(roleConfig)](const Record &r) { return idOf(r) == id; });
    Q_EMIT changed();
}

void StoryCreationState::removeRole(const QString &roleId)
{
    // Removing the first role passes the main part on: with A, B selected, removing A makes B the
    // role that create() marks as main.
    m_selected.removeIf([&](const Record &r) { return idOf(r) == roleId; });
    Q_EMIT changed();
}

QString StoryCreationState::titleError(const QString &title)
{
    return title.trimmed().isEmpty() ? T::pick("请输入故事标题", "Please enter story title")
                                     : QString();
}

QString StoryCreationState::descriptionError(const QString &description)
{
    return description.trimmed().isEmpty()
               ? T::pick("故事描述不能为空", "Story description cannot be empty")
               : QString();
}

QString StoryCreationState::roleName(const Record &role)
{
    const QString name = json::getString(role, "name");
    return name.isEmpty() ? T::pick("未命名角色", "Unnamed Role") : name;
}

QCoro::Task<bool> StoryCreationState::create(Form form)
{
    // m_creating is set before the first suspension, so a second call during a write ends here and
    // one form cannot start two stories at once.
    if (!m_loaded || m_creating)
        co_return false;
    if (!titleError(form.title).isEmpty() || !descriptionError(form.description).isEmpty())
        co_return false;
    if (m_selected.isEmpty()) {
        ToastUtils::showError(T::pick("请至少选择一个", "Please select at least one ") +
                              T::pick("角色", "Role"));
        co_return false;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_creating = true;
    Q_EMIT changed();
    bool written = false;
    try {
        const QString title = form.title.trimmed();
        const QString author = form.author.trimmed();
        const QString description = form.description.trimmed();
        const QString id = QString::number(Clock::nowMs());
        Record roles = Record::array();
        // The cast is copied before the write suspends, so later ticks do not reach this story.
        // Index 0 alone gets ismain true.
        for (int i = 0; i < m_selected.size(); ++i)
            roles.push_back(story::storyRoleFrom(m_selected.at(i), i == 0));
        Record data = story::newStoryData(id, title, author, description, form.prompt, roles,
                                          Clock::nowIso());
        auto config = std::make_shared<Record>(Record::object());
        (*config)["id"] = toStd(id);
        (*config)["title"] = toStd(title);
        (*config)["author"] = toStd(author);
        (*config)["description"] = toStd(description);
        // The object may be destroyed during this wait. Until the flag is read below, only locals
        // may be used.
        co_await StoryStore::instance().write(config, std::move(data));
        written = true;
        if (*alive)
            ToastUtils::showInfo(T::pick("故事创建成功", "Story creation success"));
    } catch (const std::exception &e) {
        if (*alive)
            ToastUtils::showError(T::pick("创建故事失败: ", "Story creation failed: ") +
                                  describeError(e));
    }
    if (!*alive)
        co_return false;
    m_creating = false;
    Q_EMIT changed();
    co_return written;
}

} // namespace vanti
