#pragma once

#include "core/storage/DbService.h"
#include "core/tools/BuiltinTool.h"

#include <QCoroTask>
#include <QString>
#include <memory>

namespace vanti {

class NotebookStore;
class PersistentMemoryService;
class WebPageFetcher;

// Makes the built-in tools that agent mode offers to the model. One instance per process.
// Tool objects hold only their chat id or access key; descriptions take the language in force
// when the tool is built, reply messages the language at the time of the call.
class ToolService
{
public:
    static ToolService &instance();
    // Drops the instance (tests); the next instance() makes a new one.
    static void resetInstance();

    // The notebook tools' access to the chat's key-value entries. Until one is set, every
    // notebook call fails with an "Operation failed" reply.
    void setNotebookStore(std::shared_ptr<NotebookStore> store);
    std::shared_ptr<NotebookStore> notebookStore() const { return m_notebook; }

    // calculator, scrape_webpage, read_calendar_events, add_calendar_event, list_calendars.
    BuiltinToolList getBasicTools();
    // The five general tools, then query_chat_messages and the four notebook tools, then
    // search_unsplash_images when an image search access key is set.
    QCoro::Task<BuiltinToolList> getChatBasicTools(QString chatId);
    // Whether the chat's full-text index holds at least one entry; false on any failure.
    QCoro::Task<bool> isFullTextSearchAvailable(QString chatId);

    BuiltinTool createCalculatorTool();
    BuiltinTool createWebScrapingTool();
    BuiltinTool createCalendarReadTool();
    BuiltinTool createCalendarWriteTool();
    BuiltinTool createListCalendarsTool();
    BuiltinTool createDatabaseQueryTool(const QString &chatId);
    BuiltinTool createFullTextSearchTool(const QString &chatId);
    BuiltinTool createUnsplashSearchTool(const QString &accessKey);
    BuiltinTool createCharacterNotebookTool(const QString &chatId);
    BuiltinTool createSceneNotebookTool(const QString &chatId);
    BuiltinTool createItemNotebookTool(const QString &chatId);
    BuiltinTool createCustomNotebookTool(const QString &chatId);

    ~ToolService();

private:
    ToolService();
    ToolService(const ToolService &) = delete;
    ToolService &operator=(const ToolService &) = delete;

    // The full-text index service, made and initialised on first use.
    QCoro::Task<PersistentMemoryService *> initializeServices();
    BuiltinTool fixedNotebookTool(const QString &chatId, const QString &name, const QString &category,
                                  const char *descZh, const char *descEn, const char *actionZh,
                                  const char *actionEn, const char *keyZh, const char *keyEn,
                                  const char *valueZh, const char *valueEn);

    DbService m_db;
    std::shared_ptr<PersistentMemoryService> m_memory;
    bool m_memoryReady = false;
    std::shared_ptr<WebPageFetcher> m_fetcher;
    std::shared_ptr<NotebookStore> m_notebook;
};

} // namespace vanti
