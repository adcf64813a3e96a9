/*
 * Holds the editable settings of one story, namely its texts, API config, context size and cast,
 * and writes them back into the story. The constructor fills in the meta texts at once; load()
 * then decodes the story text on a worker for the rest and finally sets m_loaded, without which
 * save() refuses to run. The role functions change only the cast in memory, and save() merges
 * everything into a freshly decoded story text. Coroutines keep a copy of the m_alive flag, so
 * they can tell after a wait whether this object still exists.
 */
#include "core/stories/StoryInfoState.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "core/stories/StoryStore.h"

namespace vanti {

namespace {

// Meta that is no object and a missing key both give an empty string, so a story without meta
// opens with blank fields.
QString metaText(const Record &meta, const char *key)
{
    return meta.is_object() && meta.contains(key) ? json::toText(meta[key]) : QString();
}

// The story text decoded on a worker: nullopt when there is none, an error when it is no JSON
// object.
QCoro::Task<std::optional<Record>> decodeContent(const Record &story)
{
    if (!story.is_object() || !story.contains("content") || story["content"].is_null())
        co_return std::nullopt;
    // Taken out before the first wait and moved into the worker's lambda, so the worker reads its
    // own text and not the shared story record, which may change meanwhile.
    QString content = json::toText(story["content"]);
    auto decoding = worker::run([content = std::move(content)]() {
        std::optional<Record> parsed = json::tryParse(content);
        if (!parsed || !parsed->is_object())
            throw VantiError(QStringLiteral("the story text is not a JSON object"));
        return std::move(*parsed);
    });
    co_return co_await decoding;
}

} // namespace

StoryInfoState::StoryInfoState(StoryConfigRef story, const Record &storyMeta, QObject *parent)
    : QObject(parent), m_story(std::move(story))
{
    // load() and save() dereference m_story without a test, so a null reference is replaced by an
    // empty story.
    if (!m_story)
        m_story = std::make_shared<Record>(Record::object());
    name = metaText(storyMeta, "name");
    author = metaText(storyMeta, "author");
    detail = metaText(storyMeta, "detail");
    link = metaText(storyMeta, "link");
    // The prompt comes from the story text itself, decoded by load() on a worker: a story of
    // several megabytes would stall the window here.
}

StoryInfoState::~StoryInfoState()
{
    *m_alive = false;
}

QCoro::Task<void> StoryInfoState::load()
{
    // A copy of the shared pointer, not of the value: the destructor writes false through it, and
    // the flag stays readable here after the members are gone.
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto story = loadStoryConfig();
        co_await story;
        if (!*alive)
            co_return;
        StorageService storage;
        // Each part has its own try, so unreadable API configs do not keep the role configs or the
        // cast from loading.
        try {
            m_apiConfigs = storage.getApiConfigs();
            Q_EMIT apiConfigsChanged();
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << QStringLiteral("加载API配置失败: ") + describeError(e);
        }
        try {
            m_allRoleConfigs = storage.getRoleConfigs();
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << QStringLiteral("加载角色配置失败: ") + describeError(e);
        }
        try {
            auto decoding = decodeContent(*m_story);
            const std::optional<Record> data = co_await decoding;
            if (!*alive)
                co_return;
            if (data && data->contains("roles") && (*data)["roles"].is_array()) {
                // Cleared only once a roles array is at hand; a story without one leaves the cast
                // as it was.
                m_castRoles.clear();
                for (const Record &role : (*data)["roles"])
                    m_castRoles.append(role);
            }
            Q_EMIT castChanged();
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << QStringLiteral("加载故事角色失败: ") + describeError(e);
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("StoryInfoPage - 服务初始化失败: ") + describeError(e);
    }
    if (!*alive)
        co_return;
    // Set even when a part above failed, since those failures are only logged. From here on save()
    // is allowed.
    m_loaded = true;
    Q_EMIT loadedChanged();
}

QCoro::Task<void> StoryInfoState::loadStoryConfig()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Throws when there is no default config, so it is called inside a try in both places below.
    const auto defaultId = [] {
        return json::getString(StorageService().getDefaultApiConfig(), "id");
    };
    try {
        auto decoding = decodeContent(*m_story);
        const std::optional<Record> data = co_await decoding;
        if (!*alive)
            co_return;
        if (data && data->contains("system_prompt"))
            prompt = json::toText((*data)["system_prompt"]);
        if (data && data->contains("selectedApiId")) {
            const Record &id = (*data)["selectedApiId"];
            // A stored null means that no config was chosen, and the default is taken further
            // down. save() writes that null when no id is set.
            m_selectedApiId = id.is_null() ? std::nullopt : std::optional(json::toText(id));
        }
        if (data && data->contains("contextCount")) {
            const Record &count = (*data)["contextCount"];
            // Text or a fraction, such as 10.5, ends the reading of the settings here; a null goes
            // on to settingsContextCount().
            if (!count.is_null() && !count.is_number_integer())
                throw VantiError(QStringLiteral("contextCount is not an integer"));
            m_contextSize = story::settingsContextCount(*data);
        }
        if (m_selectedApiId)
            co_return;
        m_selectedApiId = defaultId();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("加载故事配置失败: ") + describeError(e);
        try {
            m_selectedApiId = defaultId();
        } catch (const std::exception &inner) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("加载默认API配置也失败: ") + describeError(inner);
        }
    }
}

bool StoryInfoState::isInCast(const Record &roleConfig) const
{
    const QString id = json::getString(roleConfig, "id");
    for (const Record &role : m_castRoles) {
        // Roles are matched by id alone, so two configs with the same name can both join. A cast
        // role without an id matches nothing.
        if (role.contains("id") && json::toText(role["id"]) == id)
            return true;
    }
    return false;
}

bool StoryInfoState::addRole(const Record &roleConfig)
{
    if (isInCast(roleConfig))
        return false;
    // The flag is true only when the cast is still empty, that is for the first role added.
    m_castRoles.append(story::storyRoleFrom(roleConfig, m_castRoles.isEmpty()));
    Q_EMIT castChanged();
    ToastUtils::showInfo(T::pick("角色已添加", "Role added"));
    return true;
}

void StoryInfoState::updateRoleInfo(int position, const QString &desp, const QString &personality)
{
    // A position from a list that has since become shorter is ignored without a signal or toast.
    if (position < 0 || position >= m_castRoles.size())
        return;
    m_castRoles[position]["desp"] = toStd(desp);
    m_castRoles[position]["personality"] = toStd(personality);
    Q_EMIT castChanged();
    ToastUtils::showInfo(T::pick("角色信息已更新", "Role info updated"));
}

void StoryInfoState::setMainRole(int position)
{
    if (position < 0 || position >= m_castRoles.size())
        return;
    // Writes the flag on the whole cast, so one role is main afterwards: position 1 of three gives
    // false, true, false.
    for (int i = 0; i < m_castRoles.size(); ++i)
        m_castRoles[i]["ismain"] = i == position;
    Q_EMIT castChanged();
    ToastUtils::showInfo(T::pick("设为主角", "Set as main role"));
}

void StoryInfoState::removeRole(int position)
{
    if (position < 0 || position >= m_castRoles.size())
        return;
    m_castRoles.removeAt(position);
    // The role now in front becomes the main one, whichever was main before. When the last role is
    // removed the loop does nothing.
    for (int i = 0; i < m_castRoles.size(); ++i)
        m_castRoles[i]["ismain"] = i == 0;
    Q_EMIT castChanged();
    ToastUtils::showInfo(T::pick("角色已移除", "Role removed"));
}

QCoro::Task<bool> StoryInfoState::save()
{
    // Before load() has ended, the prompt and cast here may still be blank and would overwrite the
    // stored ones.
    if (!m_loaded)
        co_return false;
    const std::shared_ptr<bool> alive = m_alive;
    // A second holder of the shared record, so it stays valid if this object is destroyed during
    // the waits below.
    const StoryConfigRef story = m_story;
    try {
        // A reading step of the reader may still be on its way: the text it writes is the
        // one to build on.
        auto waiting = StoryStore::instance().idle(json::getString(*story, "id"));
        co_await waiting;
        auto decoding = decodeContent(*story);
        std::optional<Record> decoded = co_await decoding;
        if (!*alive)
            co_return false;
        // Starting from the decoded text keeps what this class does not edit, such as the talks. A
        // story without text starts from an empty object, while undecodable text throws above, so
        // nothing is written over it.
        Record data = decoded ? std::move(*decoded) : Record::object();
        if (!data.contains("meta") || !data["meta"].is_object())
            data["meta"] = Record::object();
        Record &meta = data["meta"];
        meta["name"] = toStd(name);
        meta["author"] = toStd(author);
        meta["detail"] = toStd(detail);
        meta["link"] = toStd(link);
        data["system_prompt"] = toStd(prompt);
        data["selectedApiId"] = m_selectedApiId ? Record(toStd(*m_selectedApiId)) : Record(nullptr);
        data["contextCount"] = m_contextSize;
        Record roles = Record::array();
        for (const Record &role : std::as_const(m_castRoles))
            roles.push_back(role);
        data["roles"] = std::move(roles);

        // The new title, author and description go into a copy first: if the write throws, the
        // shared record still holds the old values.
        auto saved = std::make_shared<Record>(*story);
        (*saved)["title"] = toStd(name);
        (*saved)["author"] = toStd(author);
        (*saved)["description"] = toStd(detail);
        auto writing = StoryStore::instance().write(saved, std::move(data));
        co_await writing;
        // Every holder of the story config sees the saved story.
        *story = *saved;
        // The story is stored by now even if this object is gone, but onSave is a member and may
        // be touched only while it lives.
        if (*alive && onSave)
            onSave(*saved);
        ToastUtils::showInfo(T::pick("故事设置已保存", "Story settings saved"));
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("保存故事设置失败: ") + describeError(e);
        ToastUtils::showError(T::pick("保存故事设置失败: ", "Story settings save failed: ") +
                              describeError(e));
        co_return false;
    }
}

} // namespace vanti
