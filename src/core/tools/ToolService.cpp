/*
 * Describes the tools offered to the model, each as a name, a description, a JSON parameter schema
 * and a handler that turns arguments into a reply text. The creators fill the schema through a
 * small builder and bind what a tool needs, such as a chat id, by value into its handler. The
 * calendar handlers answer with a fixed failure; the others start a coroutine that yields a
 * Record, and asText renders that Record, or the exception thrown instead, as text. The notebook
 * and history search handlers look up the singleton at call time, so they follow a replaced store
 * or instance.
 */
#include "core/tools/ToolService.h"

#include "core/memory/PersistentMemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/tools/CalculatorTool.h"
#include "core/tools/ChatDataTools.h"
#include "core/tools/DbNotebookStore.h"
#include "core/tools/NotebookStore.h"
#include "core/tools/NotebookTools.h"
#include "core/tools/ToolReply.h"
#include "core/tools/ToolSettings.h"
#include "core/tools/WebPageFetcher.h"
#include "core/tools/WebScrapeTool.h"

namespace vanti {

namespace {

// A function-local static is constructed at first use. It holds a pointer and not the object
// itself, so that resetInstance() can destroy the service and instance() can build another.
std::unique_ptr<ToolService> &instanceSlot()
{
    static std::unique_ptr<ToolService> slot;
    return slot;
}

// Builds a parameter schema: properties in the order added, "required" only when not empty.
class Schema
{
public:
    // Returns *this so that calls chain. The keys of extra are written after type and description
    // and would replace them on a clash; a second prop() with the same name replaces the first.
    Schema &prop(const char *name, const char *type, const QString &description,
                 Record extra = Record::object())
    {
        Record p = Record::object();
        p["type"] = type;
        p["description"] = toStd(description);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            p[it.key()] = it.value();
        m_properties[name] = std::move(p);
        return *this;
    }
    // Adds to the list on each call and does not check that a name was also given to prop().
    Schema &required(std::initializer_list<const char *> names)
    {
        for (const char *n : names)
            m_required.push_back(n);
        return *this;
    }
    // Copies the collected parts, so the builder stays unchanged. Without required() the key is
    // left out, as for list_calendars, whose schema is just {"type": "object", "properties": {}}.
    Record build() const
    {
        Record schema = Record::object();
        schema["type"] = "object";
        schema["properties"] = m_properties;
        if (!m_required.empty())
            schema["required"] = m_required;
        return schema;
    }

private:
    Record m_properties = Record::object();
    Record m_required = Record::array();
};

// Makes the extra part of a prop() call: enumOf({"newest", "oldest"}, "newest") gives {"enum":
// ["newest", "oldest"], "default": "newest"}, and without a default that key is left out.
Record enumOf(std::initializer_list<const char *> values, const char *defaultValue = nullptr)
{
    Record extra = Record::object();
    Record list = Record::array();
    for (const char *v : values)
        list.push_back(v);
    extra["enum"] = std::move(list);
    if (defaultValue)
        extra["default"] = defaultValue;
    return extra;
}

// bounds(5, 60, 15) gives {"minimum": 5, "maximum": 60, "default": 15}. The optional lets a
// default of 0 differ from no default. The limits describe the argument to the model; they are not
// applied to it here.
Record bounds(int minimum, int maximum, std::optional<int> defaultValue = {})
{
    Record extra = Record::object();
    extra["minimum"] = minimum;
    extra["maximum"] = maximum;
    if (defaultValue)
        extra["default"] = *defaultValue;
    return extra;
}

Record format(const char *value)
{
    Record extra = Record::object();
    extra["format"] = value;
    return extra;
}

// Ignores its arguments and finishes without waiting. It is still a coroutine because a handler
// has to return a task.
QCoro::Task<QString> calendarUnavailable(Record)
{
    co_return toolreply::text(toolreply::failure(QStringLiteral(
        "Calendar integration is not available on desktop platforms. This feature is only "
        "supported on Android and iOS.")));
}

// Fn takes a Record and returns a QCoro::Task<QString>. It must not be a coroutine itself when it
// has captures: a coroutine lambda reaches its captures through the function object, which may be
// gone by the time it resumes.
template <typename Fn>
BuiltinTool::Handler handlerOf(Fn run)
{
    // The handler forwards to a coroutine that takes everything by value, so nothing the
    // coroutine uses lives in the (copyable, short-lived) function object.
    return [run](Record arguments) -> QCoro::Task<QString> { return run(std::move(arguments)); };
}

// Anything derived from std::exception, ToolArgumentError included, becomes a failure reply, so a
// wrong argument ends as reply text and not as an exception in the caller. Other exception types
// pass through.
QCoro::Task<QString> asText(QCoro::Task<Record> task)
{
    try {
        // The await has to stand inside the try: an exception thrown in the inner coroutine is
        // kept in its task and rethrown here.
        co_return toolreply::text(co_await std::move(task));
    } catch (const std::exception &e) {
        co_return toolreply::text(toolreply::failure(QString::fromUtf8(e.what())));
    }
}

} // namespace

// The notebook store starts as a DbNotebookStore, so the notebook tools have a store to work on
// before setNotebookStore() is called.
ToolService::ToolService()
    : m_fetcher(std::make_shared<WebPageFetcher>()), m_notebook(std::make_shared<DbNotebookStore>())
{
}

ToolService::~ToolService() = default;

ToolService &ToolService::instance()
{
    auto &slot = instanceSlot();
    // Built with plain new, because the constructor is private and std::make_unique could not
    // reach it.
    if (!slot)
        slot.reset(new ToolService());
    return *slot;
}

// References from instance() and pointers from initializeServices() end with the object, so none
// may be held across this call. Handlers made earlier hold values or shared pointers, or look the
// instance up again, and so do not refer to the old one.
void ToolService::resetInstance()
{
    instanceSlot().reset();
}

// Takes effect for tools already built, since their handlers ask for the store at each call. A
// call under way finishes on the store it started with.
void ToolService::setNotebookStore(std::shared_ptr<NotebookStore> store)
{
    m_notebook = std::move(store);
}

// getChatBasicTools() starts from this list, so a tool added here appears in chats too.
BuiltinToolList ToolService::getBasicTools()
{
    return {createCalculatorTool(), createWebScrapingTool(), createCalendarReadTool(),
            createCalendarWriteTool(), createListCalendarsTool()};
}

// Takes chatId by value so that it lives in the coroutine's frame. The result holds ten tools, or
// eleven with an access key. The full-text search tool is not among them: it comes from
// createFullTextSearchTool(), and isFullTextSearchAvailable() tells whether the chat has anything
// to search.
QCoro::Task<BuiltinToolList> ToolService::getChatBasicTools(QString chatId)
{
    BuiltinToolList tools = getBasicTools();
    tools << createDatabaseQueryTool(chatId) << createCharacterNotebookTool(chatId)
          << createSceneNotebookTool(chatId) << createItemNotebookTool(chatId)
          << createCustomNotebookTool(chatId);
    // Read on every call, so a key entered or removed in the moments settings counts at once.
    const QString accessKey = PreferenceStore::instance().string(toolsettings::unsplashAccessKeyKey);
    // The key is copied into the tool, so a list built before a change goes on using the old key.
    if (!accessKey.isEmpty())
        tools << createUnsplashSearchTool(accessKey);
    co_return tools;
}

QCoro::Task<PersistentMemoryService *> ToolService::initializeServices()
{
    // Both members are set only after initialize() has finished. If it throws, they stay as they
    // were, the local service is dropped and the next call tries again with a new one.
    if (!m_memoryReady) {
        auto service = std::make_shared<PersistentMemoryService>();
        co_await service->initialize();
        m_memory = service;
        m_memoryReady = true;
    }
    // The service stays owned by m_memory, so the caller must neither delete the pointer nor keep
    // it beyond the life of this ToolService.
    co_return m_memory.get();
}

QCoro::Task<bool> ToolService::isFullTextSearchAvailable(QString chatId)
{
    try {
        PersistentMemoryService *service = co_await initializeServices();
        // The null check comes first, so the index is not asked without a service. A count of 0
        // gives false, 1 gives true.
        co_return service && co_await service->getChatIndexCount(chatId) > 0;
    } catch (const std::exception &e) {
        // The error is logged because the caller sees only false, the same answer as for an empty
        // index.
        qCWarning(lcAi).noquote() << "ToolService.isFullTextSearchAvailable:" << e.what();
        co_return false;
    }
}

// Only operation and a are required, since b may be left out for sqrt.
BuiltinTool ToolService::createCalculatorTool()
{
    BuiltinTool tool;
    tool.name = QStringLiteral("calculator");
    tool.description = T::pick("执行基本的数学计算", "Perform basic mathematical calculations");
    tool.parameters =
        Schema()
            .prop("operation", "string", T::pick("要执行的数学运算", "The operation to perform"),
                  enumOf({"add", "subtract", "multiply", "divide", "power", "sqrt"}))
            .prop("a", "number", T::pick("第一个数字", "The first number"))
            .prop("b", "number",
                  T::pick("第二个数字（sqrt 操作时可选）", "The second number (optional for sqrt operation)"))
            .required({"operation", "a"})
            .build();
    tool.handler = [](Record arguments) -> QCoro::Task<QString> {
        // CalculatorTool::run is called inside a coroutine so that an exception from it is kept in
        // the task and reaches the catch in asText. Called directly in the handler, it would throw
        // before asText had started.
        return asText([](Record args) -> QCoro::Task<Record> {
            co_return CalculatorTool::run(args);
        }(std::move(arguments)));
    };
    return tool;
}

BuiltinTool ToolService::createWebScrapingTool()
{
    BuiltinTool tool;
    tool.name = QStringLiteral("scrape_webpage");
    tool.description = T::pick("抓取指定网页的内容并转换为 Markdown 格式",
                               "Scrape the content of a specified web page and convert it to Markdown format");
    tool.parameters =
        Schema()
            .prop("url", "string", T::pick("要抓取的网页 URL", "The URL of the web page to scrape"), format("uri"))
            .prop("timeout", "integer", T::pick("请求超时时间（秒）", "Request timeout (in seconds)"),
                  bounds(5, 60, 15))
            .prop("extract_main_content", "boolean",
                  T::pick("是否尝试提取主要内容（过滤导航、广告等）",
                          "Whether to try to extract the main content (filter out navigation, ads, etc.)"),
                  Record::object({{"default", true}}))
            .required({"url"})
            .build();
    // Copied out of the member so that the handler captures the shared pointer and not this. The
    // fetcher then lives as long as the tool does, even after resetInstance().
    std::shared_ptr<WebPageFetcher> fetcher = m_fetcher;
    tool.handler = handlerOf([fetcher](Record args) -> QCoro::Task<QString> {
        // The inner lambda has no captures, because its temporary object is gone once this
        // statement ends. The fetcher and arguments come in as parameters, which live in the
        // coroutine's frame, so *f stays valid until the awaited run is done.
        return asText([](std::shared_ptr<WebPageFetcher> f, Record a) -> QCoro::Task<Record> {
            co_return co_await WebScrapeTool::run(*f, std::move(a));
        }(fetcher, std::move(args)));
    });
    return tool;
}

// No argument is required, so the schema has no "required" key. The parameters are described in
// full although the handler gives the same failure for whatever is passed.
BuiltinTool ToolService::createCalendarReadTool()
{
    BuiltinTool tool;
    tool.name = QStringLiteral("read_calendar_events");
    tool.description = T::pick("读取手机日历中的日程安排", "Read calendar events from the device calendar");
    tool.parameters =
        Schema()
            .prop("start_date", "string",
                  T::pick("开始日期（ISO格式，如：2024-01-01）", "Start date (ISO format, e.g., 2024-01-01)"),
                  format("date"))
            .prop("end_date", "string",
                  T::pick("结束日期（ISO格式，如：2024-01-31）", "End date (ISO format, e.g., 2024-01-31)"),
                  format("date"))
            .prop("limit", "integer", T::pick("返回结果的最大数量", "Maximum number of results to return"),
                  bounds(1, 100, 50))
            .build();
    tool.handler = &calendarUnavailable;
    return tool;
}

// reminder_minutes ranges from 0 to 10080, which is 7 * 24 * 60 minutes or one week. It has no
// default, so the schema does not suggest a reminder when none is asked for.
BuiltinTool ToolService::createCalendarWriteTool()
{
    BuiltinTool tool;
    tool.name = QStringLiteral("add_calendar_event");
    tool.description =
        T::pick("在手机日历中添加新的日程事件", "Add new calendar events to the device calendar");
    tool.parameters =
        Schema()
            .prop("title", "string", T::pick("事件标题", "Event title"))
            .prop("description", "string", T::pick("事件详细描述（可选）", "Event detailed description (optional)"))
            .prop("start_time", "string",
                  T::pick("事件开始时间（ISO格式，如：2024-01-01T10:00:00）",
                          "Event start time (ISO format, e.g., 2024-01-01T10:00:00)"),
                  format("date-time"))
            .prop("end_time", "string",
                  T::pick("事件结束时间（ISO格式，如：2024-01-01T11:00:00）",
                          "Event end time (ISO format, e.g., 2024-01-01T11:00:00)"),
                  format("date-time"))
            .prop("location", "string", T::pick("事件地点（可选）", "Event location (optional)"))
            .prop("reminder_minutes", "integer",
                  T::pick("提醒时间（提前多少分钟，可选）", "Reminder time (minutes before event, optional)"),
                  bounds(0, 10080))
            .required({"title", "start_time", "end_time"})
            .build();
    tool.handler = &calendarUnavailable;
    return tool;
}

// An empty builder still yields an object schema with empty properties, so a tool without
// parameters has the same form as the others.
BuiltinTool ToolService::createListCalendarsTool()
{
    BuiltinTool tool;
    tool.name = QStringLiteral("list_calendars");
    tool.description = T::pick(
        "列出设备上所有可用的日历，包括日历ID、名称、颜色等信息。这对于需要指定日历ID的操作很有用。",
        "List all available calendars on the device, including calendar ID, name, color, etc. This is "
        "useful for operations that require specifying a calendar ID.");
    tool.parameters = Schema().build();
    tool.handler = &calendarUnavailable;
    return tool;
}

// The chat id is bound when the tool is built and is not in the schema, so the model has no
// argument with which to name another chat. Another chat needs its own tool.
BuiltinTool ToolService::createDatabaseQueryTool(const QString &chatId)
{
    BuiltinTool tool;
    tool.name = QStringLiteral("query_chat_messages");
    tool.description = T::pick("通过关键词查询当前对话的历史消息记录", "Query the current conversation history by keyword");
    tool.parameters =
        Schema()
            .prop("keyword", "string", T::pick("搜索关键词（使用 LIKE 查询）", "Search keyword (using LIKE query)"))
            .prop("limit", "integer", T::pick("返回结果的最大数量", "Maximum number of results to return"),
                  bounds(1, 100, 20))
            .prop("order", "string", T::pick("结果排序方式", "Result sorting method"),
                  enumOf({"newest", "oldest"}, "newest"))
            .required({"keyword"})
            .build();
    // chatId is captured as a copy, because the reference parameter ends with this function while
    // the handler runs later.
    tool.handler = handlerOf([chatId](Record args) {
        return asText(ChatDataTools::queryChatMessages(chatId, std::move(args)));
    });
    return tool;
}

BuiltinTool ToolService::createFullTextSearchTool(const QString &chatId)
{
    BuiltinTool tool;
    tool.name = QStringLiteral("search_chat_history");
    tool.description = T::pick("输入一个整句，然后在当前对话的历史记录中搜索相关内容",
                               "Enter a full sentence and search for related content in the current "
                               "conversation history");
    tool.parameters =
        Schema()
            .prop("query", "string", T::pick("完整的句子", "Full sentence"))
            .prop("limit", "integer", T::pick("返回结果的最大数量", "Maximum number of results to return"),
                  bounds(1, 50, 10))
            .prop("role_filter", "string", T::pick("按消息角色筛选结果", "Filter results by message role"),
                  enumOf({"all", "user", "assistant", "system"}, "all"))
            .required({"query"})
            .build();
    tool.handler = handlerOf([chatId](Record args) {
        // Hands over a function and not the service, so the index is set up only when the search
        // asks for it. The function captures nothing and looks the instance up at that moment,
        // which keeps the tool usable after resetInstance().
        auto memory = []() { return ToolService::instance().initializeServices(); };
        return asText(ChatDataTools::searchChatHistory(memory, chatId, std::move(args)));
    });
    return tool;
}

BuiltinTool ToolService::createUnsplashSearchTool(const QString &accessKey)
{
    BuiltinTool tool;
    tool.name = QStringLiteral("search_unsplash_images");
    tool.description = T::pick("搜索Unsplash高质量图片", "Search high-quality images from Unsplash");
    tool.parameters =
        Schema()
            .prop("query", "string", T::pick("搜索关键词，用于查找相关图片", "Search keywords to find related images"))
            .prop("count", "integer",
                  T::pick("返回图片数量（1-10张，默认3张）", "Number of images to return (1-10, default 3)"),
                  bounds(1, 10, 3))
            .required({"query"})
            .build();
    tool.handler = handlerOf([accessKey](Record args) {
        // Read at each call, unlike the access key, so a changed API root also applies to tools
        // already built. The default is used when no root is stored.
        const QString base = PreferenceStore::instance().string(toolsettings::unsplashApiBaseKey,
                                                                toolsettings::unsplashApiBaseDefault);
        return asText(ChatDataTools::searchUnsplashImages(base, accessKey, std::move(args)));
    });
    return tool;
}

// Common body of the character, scene and item notebooks, which differ only in name, category and
// texts. The category goes into the handler and not into the schema, so the model cannot choose
// it.
BuiltinTool ToolService::fixedNotebookTool(const QString &chatId, const QString &name,
                                           const QString &category, const char *descZh,
                                           const char *descEn, const char *actionZh,
                                           const char *actionEn, const char *keyZh, const char *keyEn,
                                           const char *valueZh, const char *valueEn)
{
    BuiltinTool tool;
    tool.name = name;
    tool.description = T::pick(descZh, descEn);
    // Only action is required, because the other arguments depend on it: list, for example, needs
    // neither key nor value.
    tool.parameters = Schema()
                          .prop("action", "string", T::pick(actionZh, actionEn),
                                enumOf({"set", "get", "update", "delete", "list", "list_with_value"}))
                          .prop("key", "string", T::pick(keyZh, keyEn))
                          .prop("value", "string", T::pick(valueZh, valueEn))
                          .required({"action"})
                          .build();
    tool.handler = handlerOf([chatId, category](Record args) {
        // Chat id and category are passed as parameters, not captured: the lambda object is a
        // temporary, and a coroutine resuming after its end could no longer read captures from it.
        return asText([](QString chat, QString cat, Record a) -> QCoro::Task<Record> {
            // Hold the store for the whole call, also if it is replaced meanwhile.
            std::shared_ptr<NotebookStore> store = ToolService::instance().notebookStore();
            co_return co_await NotebookTools::runFixed(store.get(), chat, cat, std::move(a));
        }(chatId, category, std::move(args)));
    });
    return tool;
}

BuiltinTool ToolService::createCharacterNotebookTool(const QString &chatId)
{
    // The texts come in pairs, Chinese before English, for description, action, key and value. All
    // eight are const char *, so a swapped pair would compile and show the wrong language.
    return fixedNotebookTool(
        chatId, QStringLiteral("character_notebook"), QStringLiteral("character"),
        "角色记事本工具 - 用于记录和管理角色相关信息",
        "Character notebook tool - for recording and managing character related information",
        "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有角色的名称）、list_with_value（列出所有角色的名称和值）",
        "Action type: set (set), get (get), update (update), delete (delete), list (list all characters)",
        "角色名称或标识", "Character name or identifier", "角色信息内容", "Character information content");
}

BuiltinTool ToolService::createSceneNotebookTool(const QString &chatId)
{
    // The model sees the name scene_notebook, while runFixed receives the category scene. Both are
    // QString arguments, so their order matters and the compiler does not check it.
    return fixedNotebookTool(
        chatId, QStringLiteral("scene_notebook"), QStringLiteral("scene"),
        "场景记事本工具 - 用于记录和管理场景相关信息",
        "Scene notebook tool - for recording and managing scene related information",
        "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有场景名称）、list_with_value（列出所有场景的名称和值）",
        "Action type: set (set), get (get), update (update), delete (delete), list (list all scenes)",
        "场景名称或标识", "Scene name or identifier", "场景信息内容", "Scene information content");
}

BuiltinTool ToolService::createItemNotebookTool(const QString &chatId)
{
    return fixedNotebookTool(
        chatId, QStringLiteral("item_notebook"), QStringLiteral("item"),
        "物品记事本工具 - 用于记录和管理物品相关信息",
        "Item notebook tool - for recording and managing item related information",
        "操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出所有物品名称）、list_with_value（列出所有物品的名称和值）",
        "Action type: set (set), get (get), update (update), delete (delete), list (list all items)",
        "物品名称或标识", "Item name or identifier", "物品信息内容", "Item information content");
}

// Has its own schema because the model names the category here. That adds the list_categories
// action, and query_type and delete_type choose between a single key and a whole category.
BuiltinTool ToolService::createCustomNotebookTool(const QString &chatId)
{
    BuiltinTool tool;
    tool.name = QStringLiteral("custom_notebook");
    tool.description = T::pick("自定义记事本工具 - 用于记录和管理自定义分类的信息",
                               "Custom notebook tool - for recording and managing custom category information");
    // Only action is required, as list_categories needs no category. The by_key defaults stand in
    // the schema alone; the handler passes the arguments on without filling them in.
    tool.parameters =
        Schema()
            .prop("action", "string",
                  T::pick("操作类型：set（设置）、get（获取）、update（更新）、delete（删除）、list（列出分类下所有记录名称）、list_with_value（列出分类下所有记录的名称和值）、list_categories（获取分类列表）",
                          "Action type: set (set), get (get), update (update), delete (delete), list (list all "
                          "records under category), list_categories (get category list)"),
                  enumOf({"set", "get", "update", "delete", "list", "list_with_value", "list_categories"}))
            .prop("category", "string", T::pick("自定义分类名称", "Custom category name"))
            .prop("key", "string", T::pick("记录的键名", "Record key name"))
            .prop("value", "string", T::pick("记录的内容", "Record content"))
            .prop("query_type", "string",
                  T::pick("查询类型：by_key（按键名查询）、by_category（按分类查询所有）",
                          "Query type: by_key (query by key), by_category (query by category)"),
                  enumOf({"by_key", "by_category"}, "by_key"))
            .prop("delete_type", "string",
                  T::pick("删除类型：by_key（按键名删除）、by_category（删除整个分类）",
                          "Delete type: by_key (delete by key), by_category (delete entire category)"),
                  enumOf({"by_key", "by_category"}, "by_key"))
            .required({"action"})
            .build();
    tool.handler = handlerOf([chatId](Record args) {
        return asText([](QString chat, Record a) -> QCoro::Task<Record> {
            // runCustom gets a bare pointer, so this shared pointer must stay in the frame:
            // otherwise setNotebookStore() could destroy the store while the call is suspended.
            std::shared_ptr<NotebookStore> store = ToolService::instance().notebookStore();
            co_return co_await NotebookTools::runCustom(store.get(), chat, std::move(a));
        }(chatId, std::move(args)));
    });
    return tool;
}

} // namespace vanti
