/*
 * Keeps one story open for reading: its decoded data, a read position that doubles as the model's
 * row count, and the single open action row. open() decodes the content on a worker, repairs the
 * lists and then lets the generation set itself up. The read position must change between the
 * model's begin and end calls, because rowCount() returns it directly. Edits and reading progress
 * change the data in memory first and then start a save through StoryStore, while talks handed in
 * by a generation are saved by their caller. The continue button's state is computed on demand
 * from the read position and the busy flags.
 */
#include "core/stories/StoryReaderState.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryPromptText.h"
#include "core/stories/StoryStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>

namespace vanti {

// ---- StoryTalkListModel ----

StoryTalkListModel::StoryTalkListModel(StoryReaderState *state) : m_state(state) {}

int StoryTalkListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_state->readPosition();
}

QVariant StoryTalkListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Record &talk = m_state->shownTalk(index.row());
    switch (role) {
    case TextRole:
        return story::talkText(talk);
    case IdentityRole:
        return story::talkIdentity(talk);
    case IsAsideRole:
        return story::isAside(talk);
    case RoleNameRole:
    case AvatarRole:
    case IsMainRole: {
        // Narration is drawn without a name or avatar, whatever its role_id says.
        if (story::isAside(talk))
            return role == IsMainRole ? QVariant(false) : QVariant(QString());
        const std::optional<Record> r = story::roleOfTalk(story::roles(m_state->storyData()), talk);
        if (role == RoleNameRole)
            return r ? json::getString(*r, "name") : story::unknownRoleName();
        if (role == AvatarRole)
            return r ? json::getString(*r, "base64") : QString();
        return r && story::isMainRole(*r);
    }
    case IsBusyRole:
        return m_state->isBusy(story::talkIdentity(talk));
    case IsMenuOpenRole:
        return m_state->openMenu() == story::talkIdentity(talk);
    default:
        return {};
    }
}

Qt::ItemFlags StoryTalkListModel::flags(const QModelIndex &index) const
{
    // Talks are read, not selected.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QHash<int, QByteArray> StoryTalkListModel::roleNames() const
{
    return {{TextRole, "text"},         {IdentityRole, "identity"}, {IsAsideRole, "isAside"},
            {RoleNameRole, "roleName"}, {AvatarRole, "avatar"},     {IsMainRole, "isMain"},
            {IsBusyRole, "isBusy"},     {IsMenuOpenRole, "isMenuOpen"}};
}

// ---- StoryReaderState ----

StoryReaderState::StoryReaderState(StoryConfigRef story, QObject *parent)
    : QObject(parent), m_story(std::move(story)), m_model(this)
{
    // A null story becomes an empty object, so m_story can be dereferenced everywhere. Its id then
    // reads as empty, which makes the save methods skip the store.
    if (!m_story)
        m_story = std::make_shared<Record>(Record::object());
}

StoryReaderState::~StoryReaderState()
{
    *m_alive = false;
    // A generation still waiting for its reply ends here: its request is cancelled and its
    // result never applied.
    if (m_generation)
        m_generation->dispose();
}

QString StoryReaderState::storyId() const
{
    return m_story->is_object() && m_story->contains("id") ? json::toText((*m_story)["id"])
                                                          : QString();
}

QString StoryReaderState::title() const
{
    return story::readerTitle(m_storyData);
}

int StoryReaderState::talkCount() const
{
    return story::talkCount(m_storyData);
}

const Record &StoryReaderState::shownTalk(int row) const
{
    // No bounds check is made: the row must be from 0 to talkCount() - 1, and the callers here
    // stay below the read position. The reference goes stale once the talks list is changed.
    return m_storyData["talks"][size_t(row)];
}

QCoro::Task<void> StoryReaderState::open()
{
    // This copy lives in the coroutine, so it can still be read after the state itself is gone.
    // Each co_await below is followed by a test of it before a member is touched.
    const std::shared_ptr<bool> alive = m_alive;
    QString content = json::getString(*m_story, "content");
    // A long story takes longer than a frame to decode.
    auto decoding = worker::run([content = std::move(content)] { return story::decode(content); });
    Record data = co_await decoding;
    if (!*alive)
        co_return;
    // The data and the read position change together inside one reset; a view that asked between
    // the two would see a row count belonging to the old talks.
    m_model.beginResetModel();
    m_storyData = std::move(data);
    initStoryData();
    m_model.endResetModel();
    m_open = true;
    Q_EMIT titleChanged();
    Q_EMIT buttonChanged();
    Q_EMIT opened();
    Q_EMIT scrollToEndRequested();
    if (m_generation) {
        auto setup = m_generation->initialize(*this);
        co_await setup;
        if (*alive)
            Q_EMIT buttonChanged();
    }
}

void StoryReaderState::initStoryData()
{
    // Missing or unusable lists read as empty ones; the stored data is only rewritten by the
    // next save.
    for (const char *key : {"roles", "talks"}) {
        if (!m_storyData.contains(key) || !m_storyData[key].is_array())
            m_storyData[key] = Record::array();
    }
    if (!m_storyData.contains("meta") || !m_storyData["meta"].is_object())
        m_storyData["meta"] = Record::object();
    if (!m_storyData.contains("last_read_index")) {
        m_storyData["last_read_index"] = 0;
        m_readPosition = 0;
        return;
    }
    m_readPosition = story::openingReadPosition(m_storyData);
}

// ---- The continue button ----

StoryReaderState::ButtonState StoryReaderState::buttonState() const
{
    // A continuation outranks a rewrite when both run, and a tap works again only once neither
    // does. When idle, 3 of 5 talks shown gives Reading, 5 of 5 gives AtEnd, and so does an empty
    // story with 0 of 0.
    if (m_isGenerating)
        return ButtonState::Generating;
    if (!m_generatingIds.isEmpty())
        return ButtonState::Rewriting;
    return m_readPosition < talkCount() ? ButtonState::Reading : ButtonState::AtEnd;
}

QString StoryReaderState::buttonLabel() const
{
    switch (buttonState()) {
    case ButtonState::Reading:
        return T::pick("✦ 继续 ✦", "✦ Continue ✦");
    case ButtonState::AtEnd:
        return T::pick("✦ 续写 ✦", "✦ Write ✦");
    case ButtonState::Generating:
        return T::pick("生成中...", "Generating...");
    case ButtonState::Rewriting:
        return T::pick("重写中...", "Rewriting...");
    }
    return {};
}

QString StoryReaderState::caption() const
{
    if (buttonState() != ButtonState::AtEnd)
        return {};
    const QString count = QString::number(talksPerRun);
    if (chosenRoleIds.isEmpty())
        return count + T::pick("句 · 自动角色", " sentences · Auto");
    return count + T::pick("句 · ", " sentences · ") +
           StoryPromptText::selectionCaption(m_storyData, chosenRoleIds);
}

QString StoryReaderState::counter() const
{
    return QString::number(m_readPosition) + QLatin1Char('/') + QString::number(talkCount());
}

bool StoryReaderState::canTap() const
{
    switch (buttonState()) {
    case ButtonState::Reading:
        return true;
    case ButtonState::AtEnd:
        return m_generation != nullptr;
    default:
        return false;
    }
}

void StoryReaderState::tapContinue()
{
    if (!canTap())
        return;
    // canTap() has let only two cases through: talks left to show, or the end with a generation
    // set. That is why m_generation needs no null test in the else branch.
    if (m_readPosition < talkCount())
        showNextTalk();
    else
        m_generation->continueStory(*this);
}

bool StoryReaderState::canCustomContinue() const
{
    return buttonState() == ButtonState::AtEnd && m_generation != nullptr;
}

void StoryReaderState::customContinue()
{
    if (canCustomContinue())
        m_generation->customContinue(*this);
}

// ---- Reading ----

void StoryReaderState::showNextTalk()
{
    if (m_readPosition >= talkCount())
        return;
    // The new row's number is the old read position: with 3 talks shown, row 3 is announced and
    // the count then becomes 4. The increment must stay between the two calls, since rowCount()
    // returns it.
    m_model.beginInsertRows(QModelIndex(), m_readPosition, m_readPosition);
    ++m_readPosition;
    m_model.endInsertRows();
    updateReadingProgress();
    Q_EMIT buttonChanged();
    Q_EMIT scrollToEndRequested();
}

void StoryReaderState::updateReadingProgress()
{
    m_storyData["last_read_index"] = m_readPosition;
    startSave();
}

void StoryReaderState::startSave()
{
    // StoryStore::write() throws for a story whose id is missing or null, so a story without an id
    // keeps its changes in memory only.
    if (storyId().isEmpty())
        return;
    // The store encodes and writes on a worker; a newer save replaces one still waiting.
    runDetached(StoryStore::instance().write(m_story, m_storyData), lcStorage,
                QStringLiteral("保存故事数据失败: "));
}

QCoro::Task<void> StoryReaderState::saveStoryData()
{
    // The settings go into the data before the id test, so they are kept in memory even when
    // nothing is written. No chosen API is stored as null.
    m_storyData["selectedApiId"] = selectedApiId ? Record(toStd(*selectedApiId)) : Record(nullptr);
    m_storyData["contextCount"] = contextSize;
    m_storyData["lastGenerateCount"] = talksPerRun;
    m_storyData["lastSelectedRoles"] = json::fromStringList(chosenRoleIds);
    if (storyId().isEmpty())
        co_return;
    try {
        // write() takes its arguments by value, so later edits do not reach a save already under
        // way. After the wait no member is used, so the state may end meanwhile.
        auto writing = StoryStore::instance().write(m_story, m_storyData);
        co_await writing;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("保存故事数据失败: ") + describeError(e);
    }
}

void StoryReaderState::restartStory()
{
    m_model.beginResetModel();
    m_readPosition = 0;
    m_storyData["last_read_index"] = 0;
    m_openMenu.clear();
    m_model.endResetModel();
    updateReadingProgress();
    Q_EMIT buttonChanged();
}

QCoro::Task<void> StoryReaderState::reload()
{
    const std::shared_ptr<bool> alive = m_alive;
    // The settings page may have saved; so may this reader, just before it opened.
    auto waiting = StoryStore::instance().idle(storyId());
    // The store puts the newly written text into the config's content when a write ends, and
    // open() decodes that content. Reading earlier would bring back the state before the last
    // edit.
    co_await waiting;
    if (!*alive)
        co_return;
    m_model.beginResetModel();
    m_readPosition = 0;
    m_openMenu.clear();
    m_model.endResetModel();
    auto reopening = open();
    co_await reopening;
}

QCoro::Task<void> StoryReaderState::saved()
{
    auto waiting = StoryStore::instance().idle(storyId());
    co_await waiting;
}

// ---- One talk ----

bool StoryReaderState::toggleMenu(const QString &identity)
{
    if (isBusy(identity)) {
        ToastUtils::showInfo(T::pick("正在生成中，请稍等...", "Generating, please wait..."));
        return false;
    }
    const QString previous = m_openMenu;
    // Toggling the open row closes it, toggling another moves to it: with "a" open, "b" sends
    // closed for "a" and then open for "b". The identity may refer to m_openMenu itself, as in
    // closeMenus(), so it must not be read after this assignment.
    m_openMenu = previous == identity ? QString() : identity;
    if (!previous.isEmpty())
        Q_EMIT menuChanged(previous, false);
    if (!m_openMenu.isEmpty())
        Q_EMIT menuChanged(m_openMenu, true);
    if (m_readPosition > 0)
        Q_EMIT m_model.dataChanged(m_model.index(0), m_model.index(m_readPosition - 1),
                                   {StoryTalkListModel::IsMenuOpenRole});
    return true;
}

void StoryReaderState::closeMenus()
{
    if (!m_openMenu.isEmpty())
        toggleMenu(m_openMenu);
}

std::optional<QString> StoryReaderState::acceptedEditText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        ToastUtils::showError(T::pick("对话内容不能为空", "Dialog content cannot be empty"));
        return std::nullopt;
    }
    return trimmed;
}

bool StoryReaderState::deleteTalk(const QString &identity)
{
    try {
        const std::optional<int> found = story::indexOfTalk(m_storyData["talks"], identity);
        if (!found) {
            ToastUtils::showError(T::pick("找不到要删除的对话", "Cannot find the dialog to delete"));
            return false;
        }
        const int i = *found;
        if (m_openMenu == identity)
            m_openMenu.clear();
        // Only shown talks are model rows. Counting from 0 with 4 of 10 shown, deleting talk 2
        // removes row 2 and lowers the read position to 3, so the next talk to show stays the
        // same; deleting talk 7 changes only the list.
        const bool shown = i < m_readPosition;
        if (shown)
            m_model.beginRemoveRows(QModelIndex(), i, i);
        m_storyData["talks"].erase(size_t(i));
        if (shown) {
            --m_readPosition;
            m_storyData["last_read_index"] = m_readPosition;
            m_model.endRemoveRows();
        }
        Q_EMIT buttonChanged();
        runDetached(saveStoryData(), lcStorage, QStringLiteral("保存故事数据失败: "));
        ToastUtils::showInfo(T::pick("已删除对话", "Dialogue deleted"));
        return true;
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("删除对话失败: ", "Delete dialog content failed: ") +
                              describeError(e));
        return false;
    }
}

bool StoryReaderState::updateTalkText(const QString &identity, const QString &text)
{
    try {
        const std::optional<int> found = story::indexOfTalk(m_storyData["talks"], identity);
        if (!found) {
            ToastUtils::showError(T::pick("找不到要编辑的对话", "Cannot find the dialog to edit"));
            return false;
        }
        Record &talk = m_storyData["talks"][size_t(*found)];
        if (!talk.is_object())
            talk = Record::object();
        talk["text"] = toStd(text);
        // A talk without an id is known by its text: its row keeps its action row open under
        // the new identity.
        if (m_openMenu == identity)
            m_openMenu = story::talkIdentity(talk);
        rowChanged(*found);
        runDetached(saveStoryData(), lcStorage, QStringLiteral("保存故事数据失败: "));
        ToastUtils::showInfo(T::pick("已更新对话内容", "Dialogue content updated"));
        return true;
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("更新对话内容失败: ", "Update dialog content failed: ") +
                              describeError(e));
        return false;
    }
}

void StoryReaderState::copyTalk(const QString &identity)
{
    const std::optional<int> found = story::indexOfTalk(m_storyData["talks"], identity);
    if (!found)
        return;
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(story::talkText(m_storyData["talks"][size_t(*found)]));
    ToastUtils::showInfo(T::pick("已复制到剪贴板", "Copy to clipboard success"));
    if (m_openMenu == identity)
        toggleMenu(identity);
}

void StoryReaderState::rewriteFrom(const QString &identity)
{
    // Closed before the generation is called, because toggleMenu() refuses a talk once it is busy.
    if (m_openMenu == identity)
        toggleMenu(identity);
    if (m_generation)
        m_generation->rewriteFrom(*this, identity);
}

void StoryReaderState::rewriteSingle(const QString &identity)
{
    if (m_openMenu == identity)
        toggleMenu(identity);
    const std::optional<int> found = story::indexOfTalk(m_storyData["talks"], identity);
    // The talk is passed as a reference into the list, so a generation that works on after the
    // call needs its own copy: replaceTalk() overwrites that element.
    if (m_generation && found)
        m_generation->rewriteSingle(*this, m_storyData["talks"][size_t(*found)], identity);
}

void StoryReaderState::appendTalks(const QList<Record> &talks)
{
    // The model is not told, because the read position stays put and the new talks are not rows
    // yet. At 10/10, six new talks make the counter 10/16, and taps then show them one by one.
    Record &list = m_storyData["talks"];
    for (const Record &talk : talks)
        list.push_back(talk);
    Q_EMIT buttonChanged();
}

void StoryReaderState::replaceTalksFrom(int position, const QList<Record> &talks)
{
    Record &list = m_storyData["talks"];
    // A position past the end, such as 12 for 10 talks, becomes 10, so nothing is erased and the
    // talks are appended; a negative one becomes 0 and the whole list is replaced.
    position = std::clamp(position, 0, int(list.size()));
    m_model.beginResetModel();
    list.erase(list.begin() + position, list.end());
    for (const Record &talk : talks)
        list.push_back(talk);
    // The new talks stay unread: with position 4 and 6 new talks the counter reads 4/10. The
    // position is also taken over when less had been read before.
    m_readPosition = position;
    m_storyData["last_read_index"] = position;
    m_openMenu.clear();
    m_model.endResetModel();
    Q_EMIT buttonChanged();
}

void StoryReaderState::replaceTalk(int position, const Record &talk)
{
    Record &list = m_storyData["talks"];
    if (position < 0 || position >= int(list.size()))
        return;
    // Must run before the talk is replaced, since the new one may have another identity and the
    // open row could no longer be matched.
    if (m_openMenu == story::talkIdentity(list[size_t(position)]))
        toggleMenu(m_openMenu); // closes it
    list[size_t(position)] = talk;
    rowChanged(position);
    Q_EMIT buttonChanged();
}

void StoryReaderState::saveCustomSettings(int count, const QStringList &roleIds)
{
    talksPerRun = count;
    chosenRoleIds.clear();
    for (const QString &id : roleIds) {
        if (!chosenRoleIds.contains(id))
            chosenRoleIds.append(id);
    }
    m_storyData["lastGenerateCount"] = count;
    m_storyData["lastSelectedRoles"] = json::fromStringList(chosenRoleIds);
    Q_EMIT buttonChanged();
    runDetached(saveStoryData(), lcStorage, QStringLiteral("保存故事数据失败: "));
}

void StoryReaderState::rowChanged(int row)
{
    if (row >= 0 && row < m_readPosition)
        Q_EMIT m_model.dataChanged(m_model.index(row), m_model.index(row));
}

// ---- Generation ----

void StoryReaderState::setGeneration(std::shared_ptr<StoryGeneration> generation)
{
    // initialize() is not called here but in open(), so a generation set after opening is set up
    // by the next reload().
    m_generation = std::move(generation);
    Q_EMIT buttonChanged();
}

void StoryReaderState::setGenerating(bool generating)
{
    if (m_isGenerating == generating)
        return;
    m_isGenerating = generating;
    Q_EMIT buttonChanged();
}

void StoryReaderState::addGeneratingId(const QString &key)
{
    if (m_generatingIds.contains(key))
        return;
    m_generatingIds.append(key);
    // The key is already in the busy set, and toggleMenu() refuses busy talks. The empty identity
    // gets past that test and, stored as the open one, means that no row is open.
    if (m_openMenu == key)
        toggleMenu(QString()); // closes it
    // The search does not stop at the first match: talks without an id are known by their text, so
    // two with the same text share one identity.
    for (int row = 0; row < m_readPosition; ++row) {
        if (story::talkIdentity(shownTalk(row)) == key)
            rowChanged(row);
    }
    Q_EMIT buttonChanged();
}

void StoryReaderState::removeGeneratingId(const QString &key)
{
    if (!m_generatingIds.removeOne(key))
        return;
    for (int row = 0; row < m_readPosition; ++row) {
        if (story::talkIdentity(shownTalk(row)) == key)
            rowChanged(row);
    }
    Q_EMIT buttonChanged();
}

} // namespace vanti
