// Reading injected prompt fields and the one migration of legacy values, with the writes it
// causes on a real preference store.
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/prompts/InjectedPromptLibrary.h"
#include "core/prompts/ManualPromptGroups.h"
#include "tests/core/prompts/InjectedPromptFixture.h"
#include "tests/support/TestMain.h"

#include <climits>
#include <memory>

using namespace vanti;
using namespace vanti::test::injected;

// The tables write JSON with single quotes to stay readable; quotedJson() and quotedList() turn it
// into records. QTest runs init() and cleanup() around each data row, so a row starts with
// preferences of its own.
class TestInjectedPrompt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { m_prefs = std::make_unique<test::FreshPreferences>(); }
    // The preferences go before the globals are reset. unnamedInChinese() switches the language
    // and does not switch it back itself, so it leaves that to this step.
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    void readers_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("texts"); // id, name, displayName, content, role,
                                                // position, enableStatus, group
        QTest::addColumn<int>("libraryDepth");
        QTest::addColumn<int>("chatDepth");

        // Eight values in the order in which readers() collects them. A missing name reads as ""
        // while the display name falls back to a label, so the two have separate places.
        const QStringList defaults = {"",       "",         "Unnamed Prompt", "",
                                      "system", "relative", "global",         ""};
        QTest::newRow("empty") << "{}" << defaults << 1 << 0;
        // A record that is plain text reads like an empty object, with no exception.
        QTest::newRow("not an object") << "'text'" << defaults << 1 << 0;
        // An explicit null counts as absent, also for the depth, which takes the caller's default.
        QTest::newRow("nulls") << "{'id':null,'name':null,'content':null,'role':null,'depth':null}"
                               << defaults << 1 << 0;
        // The title stands in for the display name only; name() stays empty. A stored depth of 5
        // wins over both defaults.
        QTest::newRow("title of an older record")
            << "{'id':'7','title':'Old','depth':5}"
            << QStringList{"7", "", "Old", "", "system", "relative", "global", ""} << 5 << 5;
        // A name that is present but empty still beats the title, so the display name is "" and
        // neither "Old" nor the label. The fallback depends on the key, not on the text.
        QTest::newRow("name before title")
            << "{'name':'','title':'Old','role':'user','position':'chat_history','enableStatus':'"
               "manual','group':'G'}"
            << QStringList{"", "", "", "", "user", "chat_history", "manual", "G"} << 1 << 0;
        // Id, name and content accept numbers and booleans as text. The id here is larger than a
        // 32-bit int and must keep all its digits.
        QTest::newRow("numbers and booleans as text")
            << "{'id':1712345678901,'name':true,'content':2.5}"
            << QStringList{"1712345678901", "true",     "true",   "2.5",
                           "system",        "relative", "global", ""}
            << 1 << 0;
        // Objects and lists are not turned into text, and role, position, status and group take
        // text only: a role of 1 reads as "system", not "1". The depth '3' is text and not a
        // number, so it falls back as well.
        QTest::newRow("other kinds take the defaults")
            << "{'name':{'a':1},'content':[1],'role':1,'position':false,'enableStatus':['manual'],'"
               "group':7,'depth':'3'}"
            << defaults << 1 << 0;
        QTest::newRow("fraction dropped") << "{'depth':2.9}" << defaults << 2 << 2;
        // The fraction is cut towards zero, so -1.5 gives -1 where rounding down would give -2.
        // Negative depths are kept.
        QTest::newRow("negative fraction") << "{'depth':-1.5}" << defaults << -1 << -1;
        // Values beyond int are clamped and do not wrap around.
        QTest::newRow("beyond int") << "{'depth':1e12}" << defaults << INT_MAX << INT_MAX;
        // This is the largest unsigned 64-bit value; read as a signed number it would turn into -1
        // and not INT_MAX.
        QTest::newRow("huge unsigned")
            << "{'depth':18446744073709551615}" << defaults << INT_MAX << INT_MAX;
    }
    void readers()
    {
        QFETCH(QString, prompt);
        QFETCH(QStringList, texts);
        QFETCH(int, libraryDepth);
        QFETCH(int, chatDepth);
        const Record p = quotedJson(prompt);
        const QStringList read = {InjectedPrompt::id(p),           InjectedPrompt::name(p),
                                  InjectedPrompt::displayName(p),  InjectedPrompt::content(p),
                                  InjectedPrompt::role(p),         InjectedPrompt::position(p),
                                  InjectedPrompt::enableStatus(p), InjectedPrompt::group(p)};
        QCOMPARE(read, texts);
        // The second argument is the value for a missing depth: the library reads 1 and the chat 0
        // from the same record.
        QCOMPARE(InjectedPrompt::depth(p, InjectedPrompt::kLibraryDepth), libraryDepth);
        QCOMPARE(InjectedPrompt::depth(p, InjectedPrompt::kChatDepth), chatDepth);
    }

    void unnamedInChinese()
    {
        // Both labels are looked up when called, so a switch of language at run time reaches them.
        T::setChinese(true);
        QCOMPARE(InjectedPrompt::displayName(Record::object()), QString::fromUtf8("未命名提示词"));
        QCOMPARE(InjectedPrompt::allGroupLabel(), QString::fromUtf8("全部"));
    }

    // The one table of the library, the picker and the import, and when the list is written.
    void migrationOnLoad_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<int>("writes");

        // This row and the next differ in the old spelling, but both must end as chat_history.
        QTest::newRow("library spelling of the chat history")
            << "[{'id':'1','position':'聊天记录'}]"
            << "[{'id':'1','position':'chat_history'}]" << 1;
        QTest::newRow("picker spelling of the chat history")
            << "[{'id':'1','position':'聊天历史'}]"
            << "[{'id':'1','position':'chat_history'}]" << 1;
        // Three prompts change in one write, as the count is of lists and not of prompts. The
        // third has no position and is not given one.
        QTest::newRow("statuses and the other positions")
            << "[{'id':'1','enableStatus':'全局启用','position':'相对'},{'id':'2','enableStatus':'"
               "手动启用','position':'绝对'},{'id':'3','enableStatus':'停用'}]"
            << "[{'id':'1','enableStatus':'global','position':'relative'},{'id':'2','enableStatus':"
               "'manual','position':'absolute'},{'id':'3','enableStatus':'disabled'}]"
            << 1;
        // The global prompt must be migrated although the picker does not list it, so the picker
        // half of the test expects this write too.
        QTest::newRow("a legacy value in a global prompt")
            << "[{'id':'g','enableStatus':'global','position':'聊天记录'},{'id':'m','enableStatus':"
               "'manual'}]"
            << "[{'id':'g','enableStatus':'global','position':'chat_history'},{'id':'m','"
               "enableStatus':'manual'}]"
            << 1;
        QTest::newRow("a legacy status in a disabled prompt")
            << "[{'id':'d','enableStatus':'停用'},{'id':'m','enableStatus':'manual'}]"
            << "[{'id':'d','enableStatus':'disabled'},{'id':'m','enableStatus':'manual'}]" << 1;
        // Legacy words count only as the direct text of enableStatus or position. The same words
        // under role or group, or inside an object, stay; 'Global' is not lower-cased, and the
        // bare 3 keeps its place in the list.
        QTest::newRow("other keys and spellings are left alone")
            << "[{'id':'1','role':'相对','group':'聊天记录','enableStatus':'Global','position':'"
               "absolute'},3,{'position':{'v':'相对'}}]"
            << "[{'id':'1','role':'相对','group':'聊天记录','enableStatus':'Global','position':'"
               "absolute'},3,{'position':{'v':'相对'}}]"
            << 0;
        QTest::newRow("nothing legacy")
            << "[{'id':'1','name':'n','enableStatus':'manual','position':'chat_history'}]"
            << "[{'id':'1','name':'n','enableStatus':'manual','position':'chat_history'}]" << 0;
        // An empty list must not be written back just because it was loaded.
        QTest::newRow("empty list") << "[]"
                                    << "[]" << 0;
    }
    void migrationOnLoad()
    {
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        QFETCH(int, writes);
        const QList<Record> expected = quotedList(loaded);

        // The library.
        storePromptList(m_prefs->store(), stored);
        {
            // Created after the list is stored, so the seeding is not counted.
            PromptListWrites watch(m_prefs->store());
            StorageService storage;
            InjectedPromptLibrary library(storage);
            library.load();
            QCOMPARE(library.prompts(), expected);
            QCOMPARE(watch.count(), writes);
            // The store writes its file later than the value changes, so the file can be judged
            // only when nothing is pending.
            QTRY_VERIFY(!m_prefs->store().hasPendingWrites());
            QCOMPARE(watch.fileReplaced(), writes > 0);
            // Loading again finds nothing more to write.
            library.load();
            QCOMPARE(watch.count(), writes);
        }
        if (writes > 0) { // the migrated list reached the file
            // A second store opened on the same path reads the file itself, so values held in the
            // first one's memory cannot satisfy the check.
            PreferenceStore reread(m_prefs->store().filePath());
            QCOMPARE(*json::tryParse(reread.string(kPromptsKey)), quotedJson(loaded));
        }

        // The picker: the same list and the same writes, though it lists manual prompts only.
        storePromptList(m_prefs->store(), stored);
        {
            // The list was stored afresh just before: the library had already migrated the first
            // copy, and the picker would have found nothing to write.
            PromptListWrites watch(m_prefs->store());
            StorageService storage;
            ManualPromptGroups picker;
            picker.loadFromStorage(storage);
            QCOMPARE(watch.count(), writes);
            // Compares the whole stored list, so a picker that wrote back just its manual prompts
            // would fail here.
            QCOMPARE(storedPrompts(), expected);
        }
    }

private:
    std::unique_ptr<test::FreshPreferences> m_prefs;
};

VANTI_REGISTER_TEST(TestInjectedPrompt)
#include "tst_injectedprompt.moc"
