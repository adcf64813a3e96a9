/*
 * Tries out prompts on an AI agent that has either the built-in tools or those of the active MCP
 * servers, and logs what happens. The first show starts initialize(), which gathers the built-in
 * tools and builds an agent for them, then has _initMcpTools() ask the servers for theirs and
 * build a second one. The selected tab decides which tool list is shown and which agent a test
 * uses. Both kinds of test begin with startTest(), which locks the page, and end with
 * finishTest(), which unlocks it. The page may be closed during any wait, so the coroutines check
 * a QPointer to it before going on.
 */
#include "ui/mcp/ToolTestPage.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/agent/AgentService.h"
#include "core/mcp/McpAgentTools.h"
#include "core/mcp/McpClient.h"
#include "core/mcp/McpServerConfig.h"
#include "core/mcp/McpServerService.h"
#include "core/mcp/McpToolListing.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"
#include "core/tools/BuiltinToolAdapter.h"
#include "core/tools/ToolService.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace vanti::ui {

// Only builds the widgets. Tools and agents are fetched on the first show, so a page that is never
// shown contacts no server.
ToolTestPage::ToolTestPage(QString chatId, Record apiConfig, QWidget *parent)
    : QWidget(parent), m_chatId(std::move(chatId)), m_apiConfig(std::move(apiConfig))
{
    setObjectName(QStringLiteral("toolTestPage"));
    setWindowTitle(T::pick("工具测试", "Tool Test"));
    PageTitleBar *bar = nullptr;
    QVBoxLayout *layout = PageTitleBar::layOutPage(this, windowTitle(), &bar);
    QToolButton *clear = bar->addAction(QStringLiteral("delete"), T::pick("清空日志", "Clear logs"));
    clear->setObjectName(QStringLiteral("clearLogsButton"));
    connect(clear, &QToolButton::clicked, this, &ToolTestPage::clearLogs);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->addTab(T::pick("内置工具", "Tools"));
    m_tabs->addTab(T::pick("MCP工具", "MCPs"));
    m_tabs->setExpanding(true);
    // Connected after both tabs exist: adding the first tab already emits currentChanged, and
    // refreshToolList() would then use the heading and the list before they are created.
    connect(m_tabs, &QTabBar::currentChanged, this, &ToolTestPage::refreshToolList);
    layout->addWidget(m_tabs);

    m_toolHeading = new QLabel(this);
    m_toolHeading->setObjectName(QStringLiteral("toolHeading"));
    QFont headingFont = m_toolHeading->font();
    headingFont.setBold(true);
    m_toolHeading->setFont(headingFont);
    layout->addWidget(m_toolHeading);
    m_toolList = new QListWidget(this);
    m_toolList->setObjectName(QStringLiteral("toolList"));
    m_toolList->setMaximumHeight(200);
    m_toolList->setWordWrap(true);
    layout->addWidget(m_toolList);

    m_prompt = new QPlainTextEdit(this);
    m_prompt->setObjectName(QStringLiteral("promptEdit"));
    m_prompt->setPlaceholderText(T::pick("⚠️ 请输入测试提示词", "⚠️ Please input test prompt"));
    // Room for three lines plus 14 pixels for the frame and margins: a line spacing of 16 gives
    // 62.
    m_prompt->setFixedHeight(QFontMetrics(m_prompt->font()).lineSpacing() * 3 + 14);
    layout->addWidget(m_prompt);
    auto *buttons = new QHBoxLayout;
    m_normalButton = new QPushButton(ShellTheme::icon(QStringLiteral("play")), T::pick("普通测试", "Normal test"), this);
    m_normalButton->setObjectName(QStringLiteral("normalTestButton"));
    m_streamButton = new QPushButton(ShellTheme::icon(QStringLiteral("stream")), T::pick("流式测试", "Stream test"), this);
    m_streamButton->setObjectName(QStringLiteral("streamTestButton"));
    connect(m_normalButton, &QPushButton::clicked, this, [this] { runNormalTest(); });
    connect(m_streamButton, &QPushButton::clicked, this, [this] { runStreamTest(); });
    buttons->addWidget(m_normalButton);
    buttons->addWidget(m_streamButton);
    layout->addLayout(buttons);

    auto *logPanel = new QWidget(this);
    logPanel->setObjectName(QStringLiteral("logPanel"));
    logPanel->setAttribute(Qt::WA_StyledBackground);
    logPanel->setStyleSheet(
        QStringLiteral("QWidget#logPanel { background: #1e1e1e; border-radius: 8px; }"
                       " QLabel { color: white; }"
                       " QPlainTextEdit { background: transparent; border: none; color: white; }"));
    auto *logLayout = new QVBoxLayout(logPanel);
    auto *logHeader = new QHBoxLayout;
    auto *terminal = new QLabel(logPanel);
    terminal->setPixmap(ShellTheme::icon(QStringLiteral("terminal"), Qt::white, 16).pixmap(16, 16));
    logHeader->addWidget(terminal);
    logHeader->addWidget(new QLabel(T::pick("测试日志", "Test log"), logPanel), 1);
    m_busyIndicator = new QProgressBar(logPanel);
    m_busyIndicator->setRange(0, 0);
    m_busyIndicator->setMaximumWidth(60);
    m_busyIndicator->setMaximumHeight(8);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setVisible(false);
    logHeader->addWidget(m_busyIndicator);
    logLayout->addLayout(logHeader);
    // A text view rather than a list: it wraps each line to the width it shows, whatever
    // scroll bar it has, where a list of wrapped items kept the width it first laid them out
    // for and cut their ends off.
    m_log = new QPlainTextEdit(logPanel);
    m_log->setObjectName(QStringLiteral("logList"));
    m_log->setReadOnly(true);
    m_log->setFrameShape(QFrame::NoFrame);
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Long runs without spaces, such as addresses or JSON, are broken inside the word when they do
    // not fit; otherwise lines break between words.
    m_log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.9);
    m_log->setFont(mono);
    // The view lays new lines out after they are added, and a wrapped line only then takes its
    // room: the end a glide aims at moves on as the range grows. Scrolling by hand stops it.
    QScrollBar *logScroll = m_log->verticalScrollBar();
    connect(logScroll, &QScrollBar::rangeChanged, this, [this] {
        if (m_followLog)
            followLogEnd();
    });
    // actionTriggered comes from the user's own scrolling and not from setValue(), so the glide,
    // which sets the value, does not stop itself.
    connect(logScroll, &QScrollBar::actionTriggered, this, [this] {
        m_followLog = false;
        // Stopping also frees the animation, as it was started with DeleteWhenStopped.
        if (m_logGlide)
            m_logGlide->stop();
    });
    logLayout->addWidget(m_log, 1);
    layout->addWidget(logPanel, 1);

    // Both tool lists are still empty here, so the page starts with a count of 0 and the
    // placeholder entry.
    refreshToolList();
}

ToolTestPage::~ToolTestPage() = default;

void ToolTestPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes each time the page reappears; only the first one may start the setup.
    if (!m_initialized)
        initialize();
}

// The first match wins, so the order is a ranking: a line with both ❌ and ✅ is red. The mark may
// stand anywhere, so a ❌ inside a reply colours its line as well.
QColor ToolTestPage::lineColor(const QString &line)
{
    if (line.contains(QStringLiteral("❌")))
        return QColor(0xef, 0x9a, 0x9a);
    if (line.contains(QStringLiteral("✅")))
        return QColor(0xa5, 0xd6, 0xa7);
    if (line.contains(QStringLiteral("🔧")))
        return QColor(0x90, 0xca, 0xf9);
    if (line.contains(QStringLiteral("⚠️")))
        return QColor(0xff, 0xcc, 0x80);
    return Qt::white;
}

// Keeps two forms of a message: m_messages gets it as passed in, for logMessages(), while the view
// gets it with the time in front and in colour.
void ToolTestPage::_addLog(const QString &message)
{
    m_messages << message;
    const QString line = Clock::now().toString(QStringLiteral("HH:mm:ss")) + u' ' + message;
    // Inserted as plain text in its colour: the line may carry text from outside.
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block to write into; starting another would leave a blank
    // line at the top.
    if (!m_log->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(lineColor(line));
    cursor.insertText(line, format);
    // A new line takes up following again, even if the user had scrolled away before.
    m_followLog = true;
    // After the next frame, glide to the end.
    QTimer::singleShot(0, this, [this] {
        // Asked again because the user may have scrolled between the adding of the line and this
        // call.
        if (m_followLog)
            followLogEnd();
    });
}

// Brings the view to its newest line in one of three ways: a jump while hidden, a new target for a
// glide under way, or a new glide. It runs again whenever the scroll range changes while following
// is on.
void ToolTestPage::followLogEnd()
{
    QScrollBar *scroll = m_log->verticalScrollBar();
    if (!m_log->isVisible()) {
        scroll->setValue(scroll->maximum());
        return;
    }
    if (m_logGlide && m_logGlide->state() == QAbstractAnimation::Running) {
        // Moving the target keeps a single animation on the scroll bar. A burst of lines would
        // otherwise start several that pull the value to different ends.
        m_logGlide->setEndValue(scroll->maximum());
        return;
    }
    if (scroll->value() == scroll->maximum())
        return;
    // The scroll bar is the parent, so a glide still running when the page closes goes with it.
    auto *animation = new QPropertyAnimation(scroll, "value", scroll);
    animation->setDuration(Intervals::current().motionMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(scroll->value());
    animation->setEndValue(scroll->maximum());
    m_logGlide = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToolTestPage::clearLogs()
{
    m_messages.clear();
    m_log->clear();
}

QStringList ToolTestPage::logMessages() const
{
    return m_messages;
}

void ToolTestPage::setPrompt(const QString &text)
{
    m_prompt->setPlainText(text);
}

QString ToolTestPage::prompt() const
{
    return m_prompt->toPlainText();
}

void ToolTestPage::selectTab(int index)
{
    m_tabs->setCurrentIndex(index);
}

// The disabled widgets stop the user, while m_busy stops calls from code, as startTest() tests it.
// The tabs stay usable: a running test holds its own agent, so changing tabs does not redirect it.
void ToolTestPage::setBusy(bool busy)
{
    m_busy = busy;
    m_prompt->setEnabled(!busy);
    m_normalButton->setEnabled(!busy);
    m_streamButton->setEnabled(!busy);
    m_busyIndicator->setVisible(busy);
}

void ToolTestPage::refreshToolList()
{
    // Index 1 is the MCP tab by the order in which the constructor adds them; currentAgent()
    // relies on the same order.
    const bool mcp = m_tabs->currentIndex() == 1;
    const QList<AgentTool> &tools = mcp ? m_mcpTools : m_builtinTools;
    m_toolHeading->setText(QStringLiteral("🔧 ") + T::pick("📋 总工具数量: ", "📋 Total tools: ") + QString::number(tools.size()));
    m_toolList->clear();
    if (tools.isEmpty()) {
        m_toolList->addItem(mcp ? T::pick("暂无MCP工具，请先在设置中配置并激活MCP服务器",
                                          "No MCP tools, please configure and activate MCP servers in settings")
                                : T::pick("暂无内置工具", "No built-in tools"));
        return;
    }
    for (const AgentTool &t : tools)
        m_toolList->addItem(QStringLiteral("• ") + t.name + QStringLiteral(": ") + t.description);
}

// Sets the page up once. Failing to check full text search costs just that tool, and a failing MCP
// stage is handled inside _initMcpTools(); other errors end the setup with a logged message.
QCoro::Task<void> ToolTestPage::initialize()
{
    if (m_initialized)
        co_return;
    // Set before the first wait, so that a second show event during the setup does not start
    // another.
    m_initialized = true;
    QPointer<ToolTestPage> self(this);
    setBusy(true);
    _addLog(T::pick("🔧 初始化工具测试服务...", "🔧 Init tool test service..."));
    try {
        m_storage = std::make_shared<StorageService>();
        ToolService &tools = ToolService::instance();
        auto gathering = tools.getChatBasicTools(m_chatId);
        BuiltinToolList builtin = co_await gathering;
        if (!self)
            co_return;
        _addLog(T::pick("✅ 已添加基础工具: %1 个", "✅ Added %1 basic tools").arg(builtin.size()));
        // Has its own handler so that an error here leaves the basic tools in place and the setup
        // goes on.
        try {
            auto checking = tools.isFullTextSearchAvailable(m_chatId);
            const bool available = co_await checking;
            if (!self)
                co_return;
            _addLog(T::pick("🔍 全文检索可用性: ", "🔍 Full text search available: ")
                    + (available ? QStringLiteral("✅") : QStringLiteral("❌")));
            if (available) {
                // Joins the same list, so the total logged below includes it: four basic tools and
                // this one give 5.
                builtin << tools.createFullTextSearchTool(m_chatId);
                _addLog(T::pick("✅ 已添加全文检索工具: 1 个", "✅ Added 1 full text search tool"));
            }
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            _addLog(T::pick("⚠️ 全文检索工具检查失败: ", "⚠️ Full text search tool check failed: ") + describeError(e));
        }
        m_builtinTools = toAgentTools(builtin);
        _addLog(T::pick("📋 总工具数量: ", "📋 Total tools: ") + QString::number(m_builtinTools.size()));
        for (qsizetype i = 0; i < m_builtinTools.size(); ++i)
            _addLog(QStringLiteral("  %1. %2: %3").arg(i + 1).arg(m_builtinTools[i].name, m_builtinTools[i].description));
        refreshToolList();

        // If building this agent throws, the MCP stage is skipped too. m_builtinAgent then stays
        // null and startTest() reports it when a prompt is sent.
        auto building = AgentService::fromConfigWithChat(m_apiConfig, m_builtinTools);
        std::unique_ptr<AgentService> agent = co_await building;
        if (!self)
            co_return;
        m_builtinAgent = std::move(agent);
        _addLog(T::pick("🎯 内置工具 AgentService 创建成功！", "🎯 Built-in tool AgentService created successfully!"));

        auto mcp = _initMcpTools();
        co_await mcp;
        if (!self)
            co_return;
        _addLog(T::pick("💡 现在可以输入测试提示词，例如：", "💡 Now you can input test prompt, for example:") + QStringLiteral("\n\n")
                + QStringLiteral("- \"%1\"\n- \"%2\"\n- \"%3\"")
                      .arg(T::pick("现在几点了？", "What time is it?"), T::pick("帮我计算 15 * 27", "Calculate 15 * 27"),
                           T::pick("搜索我们对话中关于工具的内容", "Search for content about tools in our conversation")));
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _addLog(T::pick("❌ 初始化失败: ", "❌ Init failed: ") + describeError(e));
    }
    // Reached after success and after a logged failure alike, so the page is always unlocked and
    // the signal sent while it exists. The flag is set first, so listeners find it true.
    m_initDone = true;
    setBusy(false);
    Q_EMIT initializationFinished();
}

// Collects the tools of the active servers and builds the second agent from them. Errors are
// logged here and not passed on, so initialize() still finishes with working built-in tools.
QCoro::Task<void> ToolTestPage::_initMcpTools()
{
    QPointer<ToolTestPage> self(this);
    std::shared_ptr<StorageService> storage = m_storage;
    _addLog(T::pick("🔌 初始化 MCP 工具...", "🔌 Init MCP tools..."));
    try {
        auto reading = storage->getAllMcpServers();
        const QList<Record> rows = co_await reading;
        QList<McpServerConfig> active;
        for (const Record &row : rows) {
            McpServerConfig server = McpServerConfig::fromRow(row);
            if (server.isActive)
                active << server;
        }
        if (!self)
            co_return;
        _addLog(T::pick("📡 找到 %1 个激活的MCP服务器", "📡 Found %1 active MCP servers").arg(active.size()));
        QList<AgentTool> mcpTools;
        // The servers are asked one after another, so waits add up: three silent servers take
        // three times the listing limit. One that fails is logged and passed over, and the tools
        // of the others still count.
        for (const McpServerConfig &server : active) {
            _addLog(T::pick("🔗 连接到服务器: ", "🔗 Connected to server: ") + server.name + QStringLiteral(" (") + server.url
                    + u')');
            const auto connectFailed = [&](const QString &error) {
                _addLog(T::pick("❌ 连接服务器 ", "❌ Connect server ") + server.name + T::pick(" 失败: ", " failed: ") + error);
            };
            const std::optional<QUrl> url = McpClient::parseServerUrl(server.url);
            // An address that cannot be parsed is reported without creating a client for it.
            if (!url) {
                connectFailed(QStringLiteral("Invalid URL: ") + server.url);
                continue;
            }
            std::shared_ptr<McpClient> client = McpClient::create(server.name, *url, server.headers);
            try {
                auto listing = McpToolListing::listWithin(client, McpServerService::listingTimeoutMs());
                // No value means the time limit ran out; an empty list means the server answered
                // but offers no tools.
                const std::optional<QList<McpToolInfo>> listed = co_await listing;
                // Closed before the page is checked, so the connection also ends when the page has
                // gone in the meantime. The handler below keeps the same order.
                client->close();
                if (!self)
                    co_return;
                QList<AgentTool> tools;
                if (!listed)
                    _addLog(T::pick("⏰ 服务器 %1 超时", "⏰ Server %1 timeout").arg(server.name));
                else
                    tools = mcptools::toAgentTools(client, server.name, *listed, mcptools::ReplyForm::ResultMap);
                // A timeout leaves the list empty as well, so its log line is followed by the one
                // saying that the server has no tools.
                if (!tools.isEmpty()) {
                    mcpTools += tools;
                    _addLog(T::pick("✅ 从 %1 获取了 %2 个工具", "✅ Got %2 MCP tools from %1").arg(server.name).arg(tools.size()));
                    for (const AgentTool &t : tools)
                        _addLog(QStringLiteral("  • ") + t.name + QStringLiteral(": ") + t.description);
                } else {
                    _addLog(T::pick("⚠️ 服务器 %1 没有返回工具", "⚠️ Server %1 has no tools").arg(server.name));
                }
            } catch (const std::exception &e) {
                client->close();
                if (!self)
                    co_return;
                connectFailed(describeError(e));
            }
        }
        // Assigned in one go after the last server, so the MCP tab does not show a partial list
        // while the others are being asked.
        m_mcpTools = mcpTools;
        _addLog(T::pick("🔧 总共获取了 %1 个MCP工具", "📋 Total MCP tools: %1").arg(m_mcpTools.size()));
        refreshToolList();
        // Without tools m_mcpAgent stays null, and a test on the MCP tab ends in startTest() with
        // a message.
        if (!m_mcpTools.isEmpty()) {
            auto building = AgentService::fromConfigWithChat(m_apiConfig, m_mcpTools);
            std::unique_ptr<AgentService> agent = co_await building;
            if (!self)
                co_return;
            m_mcpAgent = std::move(agent);
            _addLog(T::pick("🎯 MCP AgentService 创建成功！", "🎯 MCP AgentService created successfully!"));
        } else {
            _addLog(T::pick("⚠️ 没有可用的MCP工具，跳过MCP AgentService创建",
                            "⚠️ No available MCP tools, skipping MCP AgentService creation"));
        }
    } catch (const std::exception &e) {
        // Nothing follows this handler, so the check only guards the log line; initialize() makes
        // its own check when it resumes.
        if (self)
            _addLog(T::pick("⚠️ MCP 工具初始化失败: ", "❌ MCP tools initialization failed: ") + describeError(e));
    }
}

// Returns a shared reference that keeps the agent alive for as long as a test uses it. It is null
// before the setup got that far or when it failed.
std::shared_ptr<AgentService> ToolTestPage::currentAgent() const
{
    return m_tabs->currentIndex() == 0 ? m_builtinAgent : m_mcpAgent;
}

QString ToolTestPage::systemPrompt() const
{
    return T::pick("你是一个智能助手，可以使用工具来帮助用户。当需要计算时使用计算器工具，当需要查看时间时使用时间工具，"
                   "当需要搜索历史对话时使用搜索工具。请根据用户的需求选择合适的工具。",
                   "You are a smart assistant that can use tools to help users. When you need to calculate, use the "
                   "calculator tool, when you need to check the time, use the time tool, when you need to search history "
                   "conversations, use the search tool. Please select the appropriate tool according to the user's needs.");
}

// The common gate of both tests. Null means that nothing was started and the busy state is as
// before; otherwise the page is now locked, the request is filled in, and the caller has to end
// with finishTest() if the page still exists.
std::shared_ptr<AgentService> ToolTestPage::startTest(AIChatRequest *request)
{
    // Refused without a log line, unlike the two checks below, which tell the user what is
    // missing.
    if (m_busy)
        return nullptr;
    // Trimmed first, so a prompt of only spaces or line breaks counts as empty.
    const QString input = m_prompt->toPlainText().trimmed();
    if (input.isEmpty()) {
        _addLog(T::pick("⚠️ 请输入测试提示词", "⚠️ Please input test prompt"));
        return nullptr;
    }
    std::shared_ptr<AgentService> agent = currentAgent();
    if (!agent) {
        _addLog(T::pick("⚠️ AgentService 未初始化", "❌ AgentService not initialized"));
        return nullptr;
    }
    setBusy(true);
    request->model = json::getString(m_apiConfig, "chatModel", QStringLiteral("gpt-4o-mini"));
    // Every test is a conversation of its own with these two messages; earlier prompts and replies
    // are not sent along.
    request->messages = {AIMessage{AIMessageRole::system, systemPrompt(), std::nullopt},
                         AIMessage{AIMessageRole::user, input, std::nullopt}};
    return agent;
}

// Unlocks before it signals, so a listener may start the next test right away. The prompt is
// cleared after a failed test too.
void ToolTestPage::finishTest()
{
    setBusy(false);
    m_prompt->clear();
    Q_EMIT testFinished();
}

QCoro::Task<void> ToolTestPage::runNormalTest()
{
    AIChatRequest request;
    // Runs before the first wait, so the page is already locked when the click handler returns.
    std::shared_ptr<AgentService> agent = startTest(&request);
    if (!agent)
        co_return;
    QPointer<ToolTestPage> self(this);
    // The user's message is the last of the two, so this logs the trimmed prompt that is really
    // sent.
    _addLog(T::pick("🚀 开始测试，用户输入: ", "🚀 Start testing, user input: ") + request.messages.last().content);
    _addLog(T::pick("📡 发送请求到 Agent...", "📡 Send request to Agent..."));
    try {
        // The local agent reference keeps it alive until the reply is in, even if the page is
        // closed before that.
        auto sending = agent->createChatCompletion(request);
        const AIChatResponse reply = co_await sending;
        if (!self)
            co_return;
        _addLog(T::pick("✅ 收到响应: ", "✅ Received response: ") + reply.content);
        _addLog(T::pick("📄 AI 回复: ", "📄 AI response: ") + reply.content);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _addLog(T::pick("❌ 测试失败: ", "❌ Test failed: ") + describeError(e));
    }
    finishTest();
}

QCoro::Task<void> ToolTestPage::runStreamTest()
{
    AIChatRequest request;
    std::shared_ptr<AgentService> agent = startTest(&request);
    if (!agent)
        co_return;
    QPointer<ToolTestPage> self(this);
    _addLog(T::pick("📡 发送流式请求到 Agent...", "📡 Send stream request to Agent..."));
    // The coroutine may be resumed from within the stream's own closed signal. Deleting the stream
    // there would destroy it while it is still emitting, so the deletion waits for the event loop.
    const auto later = [](AIChatStream *s) { s->deleteLater(); };
    std::unique_ptr<AIChatStream, decltype(later)> stream(agent->createChatCompletionStream(request), later);
    // The two handlers below write into these locals, which the coroutine keeps while it waits for
    // the stream to close.
    QString gathered;
    std::optional<QString> failure;
    connect(stream.get(), &AIChatStream::piece, this, [this, &gathered](const AIStreamChatResponse &piece) {
        // The last piece may carry text too, so it is added before the whole is logged: "Hel",
        // "lo" and an empty last piece give two content lines and then "Hello".
        if (piece.done) {
            gathered += piece.content;
            _addLog(T::pick("✅ 流式响应完成", "✅ Stream response done"));
            _addLog(T::pick("✅ 流式响应完成: ", "✅ Stream response done: ") + gathered);
        } else if (!piece.content.isEmpty()) {
            gathered += piece.content;
            _addLog(T::pick("📤 流式内容: ", "📤 Stream content: ") + piece.content);
        }
    });
    // Only noted here and logged once the stream has closed, so the error comes after the pieces
    // that did arrive.
    connect(stream.get(), &AIChatStream::failed, this, [&failure](const AIError &error) { failure = error.message; });
    // A stream that closed before this point has already sent its signal; waiting for it would
    // leave the page locked for good.
    if (!stream->isClosed())
        co_await qCoro(stream.get(), &AIChatStream::closed);
    if (!self)
        co_return;
    if (failure)
        _addLog(T::pick("❌ 流式测试失败: ", "❌ Stream test failed: ") + *failure);
    finishTest();
}

} // namespace vanti::ui
