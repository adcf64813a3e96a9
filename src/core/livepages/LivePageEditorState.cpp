/*
 * Runs the editing of one live page without widgets: it holds the form, checks and stores it,
 * previews and exports it, and has a chat model write it. start() comes first, because the
 * preview, the picture check and generate() use the API config it reads. Stored records and model
 * answers replace the form as a whole and are announced by formReplaced, while saving and
 * exporting read from it. Coroutines that touch members after a wait hold a QPointer and test it
 * first, since the page may have closed and destroyed this object meanwhile.
 */
#include "core/livepages/LivePageEditorState.h"

#include "core/ai/ChatImageEncoder.h"
#include "core/ai/ChatService.h"
#include "core/ai/VisionConfig.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/livepages/LivePageManager.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/MarkupScan.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"

#include <QPointer>
#include <exception>

namespace vanti {

namespace {

using Notice = LivePageEditorState::Notice;

Notice info(const QString &text)
{
    return {Notice::Info, text};
}
Notice warning(const QString &text)
{
    return {Notice::Warning, text};
}
Notice error(const QString &text)
{
    return {Notice::Error, text};
}

// Makes a blank optional field absent instead of storing an empty string: "  " gives none, and " x
// " gives "x".
std::optional<QString> presentOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// A JSON field of the export and of the current page: null when blank, the decoded value
// when it is JSON, else the text (trimmed for the export, as typed for the page).
Record jsonOrText(const QString &text, const QString &fallback)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return Record();
    if (std::optional<Record> value = json::tryParse(trimmed))
        return *value;
    // The parse looks at the trimmed text, so the two callers differ only here: an unparsable "
    // abc " comes out as "abc" in exportObject() and unchanged in currentPageJson().
    return Record(toStd(fallback));
}

} // namespace

// The manager is built from *m_storage, so m_storage has to stay declared before m_manager:
// members are initialised in declaration order and destroyed in reverse, which keeps the storage
// alive for as long as the manager exists.
LivePageEditorState::LivePageEditorState(std::optional<QString> id, QObject *parent)
    : QObject(parent), m_id(std::move(id)), m_storage(std::make_unique<StorageService>()),
      m_manager(std::make_unique<LivePageManager>(*m_storage))
{
}

// Defined here because the header only forward-declares StorageService and LivePageManager, and
// unique_ptr needs the complete types to delete them.
LivePageEditorState::~LivePageEditorState() = default;

// Emits nothing, unlike the other ways of changing the form: the page's fields are the source of
// this change, and formReplaced is for changes they have not seen.
void LivePageEditorState::setForm(const Form &form)
{
    m_form = form;
}

void LivePageEditorState::clearForm()
{
    m_form = Form{};
    Q_EMIT formReplaced();
}

void LivePageEditorState::addImages(const QStringList &paths)
{
    // An empty list changes nothing, so listeners get no signal.
    if (paths.isEmpty())
        return;
    m_images << paths;
    Q_EMIT imagesChanged();
}

void LivePageEditorState::removeImage(int index)
{
    if (index < 0 || index >= m_images.size())
        return;
    // Later pictures move down by one, so an index taken before the removal may name another
    // picture: after removing 0 from a, b, c, index 1 is c.
    m_images.removeAt(index);
    Q_EMIT imagesChanged();
}

// False until start() has read the config, even if a vision model is configured.
bool LivePageEditorState::hasVisionModel() const
{
    return m_apiConfigLoaded && !json::getString(m_apiConfig, "visionModel").isEmpty();
}

// Saving and generating share busyChanged, so a listener has to read isSaving() and isGenerating()
// to learn which of them changed.
void LivePageEditorState::setSaving(bool saving)
{
    m_saving = saving;
    Q_EMIT busyChanged();
}

void LivePageEditorState::setGenerating(bool generating)
{
    m_generating = generating;
    Q_EMIT busyChanged();
}

QCoro::Task<Notice> LivePageEditorState::start()
{
    // Read before the edit mode test, because a new page needs the config for its preview and for
    // generate() too.
    m_apiConfig = m_storage->getLivePageApiConfig();
    m_apiConfigLoaded = true;
    if (!m_id)
        co_return Notice{};
    QPointer<LivePageEditorState> self(this);
    try {
        const std::optional<Record> row = co_await m_storage->getLivePageById(*m_id);
        if (!self)
            co_return Notice{};
        if (!row)
            co_return Notice{}; // a vanished record: the form stays empty
        // The whole row is converted before the first field is assigned. A malformed row throws
        // here and leaves the form as it was.
        const LivePageConfig page = LivePageConfig::fromJson(*row);
        m_form.name = page.name;
        m_form.slug = page.slug;
        m_form.icon = page.icon.value_or(QString());
        m_form.htmlCode = page.htmlCode;
        m_form.dataDefine = page.dataDefine.value_or(QString());
        m_form.dataDemo = page.dataDemo.value_or(QString());
        m_form.note = page.note.value_or(QString());
        m_form.showIcon = page.showIcon;
        // Emitted once all fields are set, so a listener that reads form() sees the complete
        // record.
        Q_EMIT formReplaced();
    } catch (const std::exception &e) {
        // The failure can also arrive after the page has closed; then there is nobody left to show
        // a notice to.
        if (!self)
            co_return Notice{};
        qCWarning(lcUi) << "LivePage editor: loading the record failed:" << describeError(e);
        co_return error(T::pick("加载数据失败: ", "Load data failed: ") + exceptionText(e));
    }
    co_return Notice{};
}

QString LivePageEditorState::slugWarning()
{
    return QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符");
}

// Runs from cheap presence checks to the slug rule, and text of spaces only counts as missing. The
// optional fields are not checked, so sample data that is not JSON can still be saved.
Notice LivePageEditorState::validate(const Form &form)
{
    if (form.name.trimmed().isEmpty())
        return warning(QStringLiteral("请输入名称"));
    const QString slug = form.slug.trimmed();
    if (slug.isEmpty())
        return warning(QStringLiteral("请输入 slug"));
    if (!LivePageManager::isValidSlug(slug))
        return warning(slugWarning());
    if (form.htmlCode.trimmed().isEmpty())
        return warning(QStringLiteral("请输入 HTML 代码"));
    return {};
}

// Stores a snapshot of the form through the manager. A store that answers false is followed by a
// second query, which separates a taken slug from other failures; exceptions become an error
// notice. The busy flag is raised only after validation, so a rejected form never shows as saving.
QCoro::Task<Notice> LivePageEditorState::save()
{
    if (const Notice check = validate(m_form); check.kind != Notice::None)
        co_return check;
    QPointer<LivePageEditorState> self(this);
    setSaving(true);
    // Copied because the fields can still write through setForm() while the waits below run; the
    // stored record then mixes no earlier and later edits.
    const Form form = m_form;
    const QString slug = form.slug.trimmed();
    try {
        bool stored = false;
        if (m_id) {
            auto reading = m_manager->getLivePageById(*m_id);
            const std::optional<LivePageConfig> existing = co_await std::move(reading);
            if (!self)
                co_return Notice{};
            // Thrown inside the try, so a record deleted since it was opened ends in the catch
            // below, which lowers the busy flag and answers an error notice.
            if (!existing)
                throw VantiError(QStringLiteral("LivePage 不存在"));
            // Every content field is written, an emptied optional one as absent (which a
            // copy with changes could not do).
            LivePageConfig page = *existing;
            // Starting from the stored record carries over its id and createdAt, which the form
            // does not hold.
            page.name = form.name.trimmed();
            page.slug = slug;
            page.icon = presentOrNone(form.icon);
            page.showIcon = form.showIcon;
            page.htmlCode = form.htmlCode.trimmed();
            page.dataDefine = presentOrNone(form.dataDefine);
            page.dataDemo = presentOrNone(form.dataDemo);
            page.note = presentOrNone(form.note);
            auto updating = m_manager->updateLivePage(page);
            stored = co_await std::move(updating);
        } else {
            LivePageManager::NewPage page;
            page.name = form.name.trimmed();
            page.slug = slug;
            page.htmlCode = form.htmlCode.trimmed();
            page.icon = presentOrNone(form.icon);
            page.dataDefine = presentOrNone(form.dataDefine);
            page.dataDemo = presentOrNone(form.dataDemo);
            page.note = presentOrNone(form.note);
            page.showIcon = form.showIcon;
            auto creating = m_manager->createLivePage(page);
            stored = co_await std::move(creating);
        }
        // Has to precede setSaving(), which writes a member and emits a signal.
        if (!self)
            co_return Notice{};
        setSaving(false);
        if (stored)
            co_return info(m_id ? QStringLiteral("更新成功") : QStringLiteral("创建成功"));
        // The manager refused without throwing. The page's own id goes along with the slug so that
        // the check can tell this record from others; in create mode it is absent.
        auto checking = m_manager->isSlugAvailable(slug, m_id);
        const bool available = co_await std::move(checking);
        if (!self)
            co_return Notice{};
        // The slug is free, so it does not explain the refusal and only the general message is
        // left.
        if (available)
            co_return error(QStringLiteral("保存失败"));
        co_return error(QStringLiteral("Slug \"%1\" 已被使用，请使用其他名称").arg(slug));
    } catch (const std::exception &e) {
        if (!self)
            co_return Notice{};
        setSaving(false);
        qCWarning(lcUi) << "LivePage editor: saving failed:" << describeError(e);
        co_return error(QStringLiteral("保存失败: ") + exceptionText(e));
    }
}

LivePageEditorState::Preview LivePageEditorState::preview(Notice *notice) const
{
    Preview out;
    const QString slug = m_form.slug.trimmed();
    const QString name = m_form.name.trimmed();
    out.slug = slug.isEmpty() ? QStringLiteral("preview") : slug;
    out.name = name.isEmpty() ? T::pick("LivePage 预览", "LivePage Preview") : name;
    out.htmlCode = m_form.htmlCode.trimmed();
    out.apiConfig = m_apiConfig;
    // Default data for a blank sample and also for a rejected one.
    out.data = Record{{"preview", true}, {"message", "This is a preview"}};
    const QString sample = m_form.dataDemo.trimmed();
    if (!sample.isEmpty()) {
        std::optional<Record> value = json::tryParse(sample);
        // Parsing is not enough, since the page's data must be an object: [1, 2] is valid JSON but
        // still brings the warning and the default data.
        if (value && value->is_object())
            out.data = std::move(*value);
        else if (notice)
            *notice = warning(QStringLiteral("样本数据格式错误，使用默认数据预览"));
    }
    return out;
}

Record LivePageEditorState::exportObject() const
{
    Record out = Record::object();
    out["name"] = toStd(m_form.name.trimmed());
    out["slug"] = toStd(m_form.slug.trimmed());
    out["icon"] = toStd(m_form.icon.trimmed());
    out["showIcon"] = m_form.showIcon;
    out["htmlCode"] = toStd(m_form.htmlCode.trimmed());
    out["dataDefine"] = jsonOrText(m_form.dataDefine, m_form.dataDefine.trimmed());
    out["dataDemo"] = jsonOrText(m_form.dataDemo, m_form.dataDemo.trimmed());
    out["note"] = toStd(m_form.note.trimmed());
    return out;
}

// The slug rule is applied before the name is built, so the text put into a file name has passed
// it: " my-page " gives "vanti_livepage_my-page.json".
QString LivePageEditorState::exportFileName() const
{
    const QString slug = m_form.slug.trimmed();
    if (!LivePageManager::isValidSlug(slug))
        return {};
    return QStringLiteral("vanti_livepage_") + slug + QStringLiteral(".json");
}

Notice LivePageEditorState::exportCheck() const
{
    if (m_form.name.trimmed().isEmpty() || m_form.slug.trimmed().isEmpty() ||
        m_form.htmlCode.trimmed().isEmpty())
        return warning(T::pick("请先填写名称、Slug 和 HTML 代码",
                               "Please fill in Name, Slug and HTML code"));
    // The slug names the file: one that is not a slug could lead out of the folder.
    if (!LivePageManager::isValidSlug(m_form.slug.trimmed()))
        return warning(slugWarning());
    return {};
}

// Checks the slug itself, through the empty file name, and so does not depend on an earlier
// exportCheck(). A blank name or blank HTML is not caught here; only exportCheck() reports those.
QCoro::Task<QString> LivePageEditorState::writeExportFile(QString folder) const
{
    const QString name = exportFileName();
    if (name.isEmpty())
        throw VantiError(slugWarning());
    const QString path = PathUtils::childPath(folder, name);
    const QByteArray bytes = json::dumpUtf8(exportObject());
    // The path and bytes are prepared beforehand and captured by copy, so the worker never reads
    // the form, which belongs to the caller's thread. A failed write passes its reason on as the
    // exception's text.
    auto writing = worker::run([path, bytes]() {
        QString why;
        if (!AtomicFile::write(path, bytes, std::nullopt, &why))
            throw VantiError(why);
    });
    co_await std::move(writing);
    // Only a local is used after the wait, so no check for a deleted state is needed.
    co_return path;
}

QString LivePageEditorState::copyTagText() const
{
    return QStringLiteral("<LivePage slug=\"") + m_form.slug.trimmed() + QStringLiteral("\">\n") +
           m_form.dataDemo.trimmed() + QStringLiteral("\n</LivePage>");
}

// ---- AI ----

Record LivePageEditorState::currentPageJson() const
{
    Record out = Record::object();
    out["name"] = toStd(m_form.name);
    out["slug"] = toStd(m_form.slug);
    out["icon"] = toStd(m_form.icon);
    out["showIcon"] = m_form.showIcon;
    out["htmlCode"] = toStd(m_form.htmlCode);
    out["dataDefine"] = jsonOrText(m_form.dataDefine, m_form.dataDefine);
    out["dataDemo"] = jsonOrText(m_form.dataDemo, m_form.dataDemo);
    out["note"] = toStd(m_form.note);
    return out;
}

// Picks the prompt by whether there is a page to modify: a name or HTML is enough, while a form
// with just a slug or a note still gets the generation prompt.
QString LivePageEditorState::buildSystemPrompt() const
{
    const Record custom = m_storage->getCustomPrompts();
    // A key that is absent or not a string falls back to the built-in prompt. An empty string
    // counts as the user's own version and is used as it is.
    const auto override = [&custom](const char *key) -> std::optional<QString> {
        const auto it = custom.find(key);
        if (it == custom.end() || !it->is_string())
            return std::nullopt;
        return toQ(it->get<std::string>());
    };
    if (!m_form.htmlCode.trimmed().isEmpty() || !m_form.name.trimmed().isEmpty()) {
        QString prompt = override("livePageModifierPrompt")
                             .value_or(PromptTemplates::livePageModifierPrompt());
        // The page's JSON goes in wherever the placeholder stands. A custom prompt without the
        // placeholder is sent unchanged and tells the model nothing about the current page.
        return prompt.replace(QStringLiteral("{{current_config}}"), json::dumpQ(currentPageJson()));
    }
    return override("livePageGeneratorPrompt").value_or(PromptTemplates::livePageGeneratorPrompt());
}

Notice LivePageEditorState::copyPrompt(QString *text) const
{
    const QString description = m_description.trimmed();
    if (description.isEmpty())
        return warning(QStringLiteral("请输入描述"));
    // Building the prompt reads the custom prompts and may throw; the failure becomes a notice,
    // and the caller's text is not assigned.
    try {
        if (text)
            *text = QStringLiteral("System:\n") + buildSystemPrompt() +
                    QStringLiteral("\n\nUser:\n") + description;
    } catch (const std::exception &e) {
        return error(QStringLiteral("复制失败: ") + exceptionText(e));
    }
    return info(T::pick("已复制默认提示词到剪贴板", "Copied default prompt to clipboard"));
}

// Sends one system and one user message and hands the reply to applyAiResponse(). The form is not
// touched until a reply with tags has arrived, so a failed request loses no edits.
QCoro::Task<Notice> LivePageEditorState::generate()
{
    const QString description = m_description.trimmed();
    // Pictures alone are a valid request; the user message then has empty text.
    if (description.isEmpty() && m_images.isEmpty())
        co_return warning(T::pick("请输入描述", "Please enter a description"));
    if (!m_apiConfigLoaded || !m_apiConfig.is_object() || m_apiConfig.empty())
        co_return error(T::pick("API配置无效", "Invalid API configuration"));
    QPointer<LivePageEditorState> self(this);
    setGenerating(true);
    try {
        const QString systemPrompt = buildSystemPrompt();
        QStringList imageUrls;
        if (!m_images.isEmpty()) {
            auto converting = ChatImageEncoder::convertImagePathsToBase64(m_images);
            imageUrls = co_await std::move(converting);
            if (!self)
                co_return Notice{};
        }
        // A copy, so that switching to the vision config affects this request only. If there is no
        // vision config, the pictures go out with the ordinary one.
        Record config = m_apiConfig;
        if (!imageUrls.isEmpty())
            if (std::optional<Record> vision = VisionConfig::of(config))
                config = std::move(*vision);
        Record user{{"role", "user"}, {"content", toStd(description)}};
        if (!imageUrls.isEmpty())
            user["imageUrls"] = json::fromStringList(imageUrls);
        const Record messages = Record::array(
            {Record{{"role", "system"}, {"content", toStd(systemPrompt)}}, std::move(user)});
        ChatService chat;
        auto sending = chat.sendMessage(config, messages);
        const QString reply = co_await std::move(sending);
        if (!self)
            co_return Notice{};
        const Notice applied = applyAiResponse(reply);
        // On success applyAiResponse() has already lowered the flag, before its signals; on an
        // error it returns earlier and leaves that to this line.
        if (applied.kind == Notice::Error)
            setGenerating(false);
        co_return applied;
    } catch (const std::exception &e) {
        if (!self)
            co_return Notice{};
        setGenerating(false);
        qCWarning(lcUi) << "LivePage editor: generation failed:" << describeError(e);
        co_return error(T::pick("AI 生成失败: ", "AI generation failed: ") + exceptionText(e));
    }
}

QList<std::pair<QString, QString>> LivePageEditorState::answerTags(const QString &text)
{
    // <(VantiLivePage\w+)>([\s\S]*?)</\1>, read by a scan linear in the answer.
    static constexpr QStringView kPrefix = u"VantiLivePage";
    QList<std::pair<QString, QString>> tags;
    const QStringView view(text);
    MarkupScan::forEachElement(
        view, MarkupScan::Names::wordAfter(kPrefix), [&](const MarkupScan::Element &tag) {
            // The element's name includes the prefix, so its 13 characters are skipped:
            // VantiLivePageSlug gives "Slug".
            const qsizetype name = tag.nameStart + kPrefix.size();
            tags.append(
                {view.sliced(name, tag.nameEnd - name).toString(),
                 view.sliced(tag.bodyStart, tag.bodyEnd - tag.bodyStart).trimmed().toString()});
            return true;
        });
    return tags;
}

// Replaces the whole form, not only the fields that were answered: a tag the model left out
// empties its field. The slug is taken as it comes and meets the slug rule only in validate() or
// the export.
Notice LivePageEditorState::applyAiResponse(const QString &text)
{
    const QList<std::pair<QString, QString>> tags = answerTags(text);
    if (tags.isEmpty())
        return error(QStringLiteral("未检测到 LivePage 标签输出"));
    QHash<QString, QString> fields; // a later tag of a name wins
    for (const auto &[name, body] : tags)
        fields.insert(name, body);
    Form form;
    form.name = fields.value(QStringLiteral("Name"));
    form.slug = fields.value(QStringLiteral("Slug"));
    form.icon = fields.value(QStringLiteral("Icon"));
    form.htmlCode = fields.value(QStringLiteral("HtmlCode"));
    form.dataDefine = fields.value(QStringLiteral("DataDefine"));
    form.dataDemo = fields.value(QStringLiteral("DataDemo"));
    form.note = fields.value(QStringLiteral("Note"));
    // Only "false", in whatever letter case, hides the icon; a missing tag or another word such as
    // "no" shows it.
    form.showIcon = fields.value(QStringLiteral("ShowIcon")).toLower() != QLatin1String("false");
    // Members change before the signals go out, so a listener sees the new form, no pictures and
    // the idle state together.
    m_form = form;
    m_images.clear();
    setGenerating(false);
    Q_EMIT formReplaced();
    Q_EMIT imagesChanged();
    Q_EMIT manualTabRequested();
    return info(QStringLiteral("AI 生成成功！"));
}

} // namespace vanti
