/*
 * Checks what ToolService hands out: the names and order of the tools, the exact JSON of their
 * parameter schemas, the fixed reply of the calendar tools, and when the language of a text is
 * chosen. init() installs a new preference store as the global instance before a test asks for
 * tools, and cleanup() resets the globals before it destroys that store.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/tools/ToolService.h"
#include "core/tools/ToolSettings.h"

using namespace vanti;

class TestToolList : public QObject
{
    Q_OBJECT

    std::unique_ptr<PreferenceStore> m_prefs;
    QTemporaryDir m_dir;

    // The names stay in list order, so comparing them also checks the order in which the tools are
    // offered.
    static QStringList names(const BuiltinToolList &tools)
    {
        QStringList out;
        for (const auto &t : tools)
            out << t.name;
        return out;
    }

private Q_SLOTS:
    void init()
    {
        m_prefs = std::make_unique<PreferenceStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        PreferenceStore::setInstance(m_prefs.get());
    }
    void cleanup()
    {
        // The store goes last: setInstance() was given a bare pointer, which would dangle if the
        // reset of the globals still reached for the preferences.
        test::resetGlobals();
        m_prefs.reset();
    }

    void chatToolOrder_data()
    {
        QTest::addColumn<QString>("accessKey");
        QTest::addColumn<bool>("withImages");
        QTest::newRow("no key") << QString() << false;
        QTest::newRow("empty key") << "" << false;
        QTest::newRow("key") << "abc" << true;
        // A single space is not trimmed away, so the image tool is still expected.
        QTest::newRow("blank key is a key") << " " << true;
    }
    void chatToolOrder()
    {
        QFETCH(QString, accessKey);
        QFETCH(bool, withImages);
        // A null key is not stored at all, so that row checks a preference that was never set.
        if (!accessKey.isNull())
            m_prefs->setStringLater(toolsettings::unsplashAccessKeyKey, accessKey);
        QStringList expected{"calculator",         "scrape_webpage",     "read_calendar_events",
                             "add_calendar_event", "list_calendars",     "query_chat_messages",
                             "character_notebook", "scene_notebook",     "item_notebook",
                             "custom_notebook"};
        if (withImages)
            expected << QStringLiteral("search_unsplash_images");
        const auto tools = test::wait(ToolService::instance().getChatBasicTools(QStringLiteral("c")));
        QCOMPARE(names(tools), expected);
        for (const auto &tool : tools) {
            QCOMPARE(tool.parameters["type"], Record("object"));
            QVERIFY(tool.parameters["properties"].is_object());
            QVERIFY(!tool.description.isEmpty());
            QVERIFY(tool.handler);
        }
        // The basic list is the first five chat tools, calculator to list_calendars, and the image
        // search stays out of it even when a key is set.
        QCOMPARE(names(ToolService::instance().getBasicTools()), expected.mid(0, 5));
    }

    void schemas()
    {
        const Record calc = ToolService::instance().createCalculatorTool().parameters;
        // The schema is compared as text, so the order of the keys counts too. "b" must stay out
        // of "required", because sqrt takes one number.
        QCOMPARE(json::dump(calc),
                 std::string("{\"type\":\"object\",\"properties\":{\"operation\":{\"type\":\"string\",\"description\":\"The operation to perform\",\"enum\":[\"add\",\"subtract\",\"multiply\",\"divide\",\"power\",\"sqrt\"]},\"a\":{\"type\":\"number\",\"description\":\"The first number\"},\"b\":{\"type\":\"number\",\"description\":\"The second number (optional for sqrt operation)\"}},\"required\":[\"operation\",\"a\"]}"));
        const Record list = ToolService::instance().createListCalendarsTool().parameters;
        QCOMPARE(json::dump(list), std::string("{\"type\":\"object\",\"properties\":{}}"));
        const Record read = ToolService::instance().createCalendarReadTool().parameters;
        QVERIFY(!read.contains("required"));
        QCOMPARE(read["properties"]["limit"]["maximum"], Record(100));
    }

    void calendarToolsAreUnavailable()
    {
        T::setChinese(true);
        for (const auto &tool : {ToolService::instance().createCalendarReadTool(),
                                 ToolService::instance().createCalendarWriteTool(),
                                 ToolService::instance().createListCalendarsTool()}) {
            // Chinese is switched on, yet the reply is the same English text for the three tools.
            QCOMPARE(test::wait(tool.handler(Record{{"title", 1}})),
                     QStringLiteral("{\"error\":\"Calendar integration is not available on desktop platforms. This feature is only supported on Android and iOS.\",\"success\":false}"));
        }
    }

    void descriptionsKeepTheirLanguage()
    {
        // The tool is made before the switch: its description was fixed then, while its handler
        // picks the language when it runs. Adding with "a" alone therefore fails with a Chinese
        // message.
        const BuiltinTool tool = ToolService::instance().createCalculatorTool();
        T::setChinese(true);
        QCOMPARE(tool.description, QStringLiteral("Perform basic mathematical calculations"));
        QCOMPARE(ToolService::instance().createCalculatorTool().description, QStringLiteral("执行基本的数学计算"));
        const Record reply = *json::tryParse(test::wait(tool.handler(Record{{"operation", "add"}, {"a", 1}})));
        QCOMPARE(json::getString(reply, "error"), QStringLiteral("计算失败: Invalid argument(s): 加法运算需要两个数字"));
    }
};

VANTI_REGISTER_TEST(TestToolList)
#include "tst_toollist.moc"
