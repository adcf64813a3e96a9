// The stored overrides and the two ways callers apply them.
#include "core/ai/templates/CustomPrompts.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/PreferenceStore.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

using namespace vanti;

// The tests share one preference key, custom_prompts, in the global store. They write it through
// save or directly through the store, then check what load and the lookup functions make of it.
class TestCustomPrompts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Removes the key before each test and data row, so each starts without overrides.
    void init() { PreferenceStore::instance().removeLater(QStringLiteral("custom_prompts")); }
    void cleanup()
    {
        test::resetGlobals();
        PromptTemplates::clearCache();
    }

    // An absent key is a normal state: load returns an empty object, as opposed to the empty
    // optional it gives for unreadable data.
    void absentReadsAsEmptyMap()
    {
        const auto map = CustomPrompts::load();
        QVERIFY(map.has_value());
        QVERIFY(map->is_object());
        QVERIFY(map->empty());
    }

    void roundTripKeepsOrderAndText()
    {
        // Filled in an order that is not alphabetical, so a map that sorted its keys would fail
        // the string comparison below.
        Record map = Record::object();
        map["titlePrompt"] = "Name it: {{conversation}}";
        map["rolePlaySystem"] = "你好 {{char}}";
        QVERIFY(test::written(CustomPrompts::save(map)));
        QCOMPARE(PreferenceStore::instance().string(QStringLiteral("custom_prompts")),
                 QStringLiteral("{\"titlePrompt\":\"Name it: "
                                "{{conversation}}\",\"rolePlaySystem\":\"你好 {{char}}\"}"));

        // The file holds the same map.
        const PreferenceStore reopened(PreferenceStore::instance().filePath());
        const auto back = json::tryParse(reopened.string(QStringLiteral("custom_prompts")));
        QVERIFY(back.has_value());
        // Comparing the dumped text makes the key order count as well.
        QCOMPARE(json::dump(*back), json::dump(map));
        QCOMPARE(json::dump(*CustomPrompts::load()), json::dump(map));

        // Saving an empty map stores "{}" and does not remove the key.
        QVERIFY(test::written(CustomPrompts::save(Record::object())));
        QCOMPARE(PreferenceStore::instance().string(QStringLiteral("custom_prompts")),
                 QStringLiteral("{}"));
    }

    void unreadableValueIsReportedAndLeftAlone_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "{titlePrompt: x";
        QTest::newRow("a list") << "[\"x\"]";
        QTest::newRow("a value that is not text") << "{\"titlePrompt\": 3}";
        QTest::newRow("null value") << "{\"titlePrompt\": null}";
    }
    // One bad entry makes the whole map unreadable. The stored string must be unchanged after
    // load, so that the user's text is not lost.
    void unreadableValueIsReportedAndLeftAlone()
    {
        QFETCH(QString, stored);
        PreferenceStore::instance().setStringLater(QStringLiteral("custom_prompts"), stored);
        QVERIFY(!CustomPrompts::load().has_value());
        QCOMPARE(PreferenceStore::instance().string(QStringLiteral("custom_prompts")), stored);
    }

    // A number under the key must count as unreadable, not as absent.
    void storedValueOfAnotherKind()
    {
        PreferenceStore::instance().setIntLater(QStringLiteral("custom_prompts"), 5);
        QVERIFY(!CustomPrompts::load().has_value());
    }

    void rules()
    {
        const QString builtIn = PromptTemplates::titlePrompt();
        Record map = Record::object();
        QCOMPARE(CustomPrompts::replaced(map, "titlePrompt"), builtIn);
        QCOMPARE(CustomPrompts::expanded(map, "titlePrompt"), builtIn);

        // "After" follows the marker directly, as the built-in text brings its own closing line
        // break.
        map["titlePrompt"] = "Before\n{{original}}After {{conversation}}";
        // Replacement takes the stored text as it is.
        QCOMPARE(CustomPrompts::replaced(map, "titlePrompt"),
                 QStringLiteral("Before\n{{original}}After {{conversation}}"));
        // Expansion puts the built-in text in place of every marker and touches nothing else.
        QCOMPARE(CustomPrompts::expanded(map, "titlePrompt"),
                 QStringLiteral("Before\n") + builtIn + QStringLiteral("After {{conversation}}"));
        // Just the exact spelling is a marker: the form with inner spaces stays as written.
        QCOMPARE(CustomPrompts::expandOriginal("{{original}}|{{original}}|{{ original }}", "B"),
                 QStringLiteral("B|B|{{ original }}"));

        // An empty override is still an override.
        map["titlePrompt"] = "";
        QCOMPARE(CustomPrompts::replaced(map, "titlePrompt"), QString());
        // overrideOf tells an empty text apart from no entry, so an empty override does not fall
        // back to the built-in text.
        QCOMPARE(*CustomPrompts::overrideOf(map, "titlePrompt"), QString());
        QVERIFY(!CustomPrompts::overrideOf(map, "rolePlaySystem").has_value());
    }
};

VANTI_REGISTER_TEST(TestCustomPrompts)
#include "tst_customprompts.moc"
