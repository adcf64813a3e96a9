/*
 * Checks the lists of API configs, roles and masks that StorageService keeps as text in the
 * preference store, along with the helpers that edit such lists and split or join role greetings.
 * The list helpers work on the QList<Record> they are given; the tests then save it through the
 * service and read it back to see what was stored. Tests of damaged data skip the service and
 * write raw text under the same preference keys. Role deletion also reaches the disk, where a copy
 * goes to the recycle bin under the documents folder, so preferences, bin and globals are all
 * renewed between tests.
 */
#include "core/backup/RecycleBinService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"
#include "core/storage/ApiConfigList.h"
#include "core/storage/MaskConfigList.h"
#include "core/storage/RoleGreetings.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QCoroTask>

using namespace vanti;

namespace {
// Without the second argument the isActive key is absent, not "false": api("a") has three keys,
// api("a", "false") has four. The readers have to take both forms as inactive.
Record api(const char *id, const char *active = nullptr)
{
    Record r{{"id", id}, {"name", id}, {"apiKey", "k"}};
    if (active)
        r["isActive"] = active;
    return r;
}

// A bin folder that does not exist gives an empty list, so this can be called even when nothing
// was ever deleted.
QStringList recycleBinFileNames()
{
    return QDir(AppPaths::documentsDir() + "/recycle_bin").entryList(QDir::Files);
}
} // namespace

class TestConfigLists : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so a stored list
    // cannot leak from one into the next.
    void init() { m_prefs = std::make_unique<test::FreshPreferences>(); }
    void cleanup()
    {
        m_prefs.reset();
        // The bin path may hold a folder, or the plain file that roleStaysWhenTheRecycleBinFails
        // puts there. Each of the two removals handles one case and does nothing in the other.
        QDir(AppPaths::documentsDir() + "/recycle_bin").removeRecursively();
        QFile::remove(AppPaths::documentsDir() + "/recycle_bin");
        test::resetGlobals();
    }

    // With nothing stored under api_configs, the service answers one built-in config. It is fixed
    // here field by field, because callers see it as if it were a stored entry.
    void seedConfigIsAnsweredButNotStored()
    {
        StorageService s;
        const QList<Record> first = s.getApiConfigs();
        QCOMPARE(first.size(), 1);
        const Record &seed = first.first();
        QCOMPARE(json::getString(seed, "id"), QStringLiteral("siliconflow"));
        QCOMPARE(json::getString(seed, "name"), QStringLiteral("Swipe left to edit name and key"));
        QCOMPARE(json::getString(seed, "apiSpec"), QStringLiteral("openai"));
        QCOMPARE(json::getString(seed, "apiKey"), QString());
        QCOMPARE(json::getString(seed, "chatModel"), QStringLiteral("deepseek-ai/DeepSeek-V3"));
        QCOMPARE(json::getString(seed, "embeddingModel"), QStringLiteral("BAAI/bge-m3"));
        QCOMPARE(json::getString(seed, "speechModelParams"),
                 QStringLiteral("voice=FunAudioLLM/CosyVoice2-0.5B:diana"));
        QCOMPARE(json::getString(seed, "asrModel"), QStringLiteral("FunAudioLLM/SenseVoiceSmall"));
        QCOMPARE(json::getString(seed, "isActive"), QStringLiteral("true"));
        QVERIFY(json::getString(seed, "apiBaseUrl").startsWith("https://"));
        QVERIFY(json::getString(seed, "apiBaseUrl").endsWith("/v1"));
        // No vision, summary protocol, chat parameter, temperature, agent or regex keys.
        for (const char *absent : {"visionModel", "summaryApiSpec", "chatModelParams",
                                   "temperature", "agentMode", "regexSettings"})
            QVERIFY2(!seed.contains(absent), absent);
        // The keys are compared as an ordered list, so moving a field fails the test just as
        // adding or dropping one does.
        QStringList keys;
        for (auto it = seed.begin(); it != seed.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id",
                                    "name",
                                    "apiSpec",
                                    "apiKey",
                                    "apiBaseUrl",
                                    "chatModel",
                                    "embeddingModel",
                                    "embeddingApiUrl",
                                    "embeddingApiKey",
                                    "summaryModel",
                                    "summaryApiUrl",
                                    "summaryApiKey",
                                    "speechModel",
                                    "speechModelParams",
                                    "imageModel",
                                    "imageModelParams",
                                    "imageApiUrl",
                                    "imageApiKey",
                                    "asrModel",
                                    "asrModelParams",
                                    "asrApiUrl",
                                    "asrApiKey",
                                    "isActive"}));

        // The answer belongs to the caller: renaming its entry must not show up in what the next
        // call returns.
        QList<Record> second = s.getApiConfigs();
        QCOMPARE(second, first);
        second.first()["name"] = "changed";
        QCOMPARE(json::getString(s.getApiConfigs().first(), "name"),
                 QStringLiteral("Swipe left to edit name and key"));
        QCOMPARE(json::getString(s.getDefaultApiConfig(), "id"), QStringLiteral("siliconflow"));
        // Checked last, after both the list and the default config were read, so that a write by
        // either reader would be caught.
        QVERIFY(!m_prefs->store().contains("api_configs"));
    }

    // A provider record with nothing but an id still gives a usable seed: the missing spec becomes
    // "openai", while the missing base URL reads as empty text.
    void seedFallsBackToTheFirstProviderFields()
    {
        const Record seed = ApiConfigList::seedConfigFrom(Record{{"id", "gemini"}});
        QCOMPARE(json::getString(seed, "apiSpec"), QStringLiteral("openai"));
        QCOMPARE(json::getString(seed, "apiBaseUrl"), QString());
        QCOMPARE(json::getString(seed, "id"), QStringLiteral("gemini"));
    }

    // A new config for the editor is wider than the seed, with 36 keys against 23, and leaves out
    // isActive, since the list operations decide that flag and not the editor.
    void editorLayout()
    {
        QCOMPARE(ApiConfigList::keys().size(), 36);
        const Record config = ApiConfigList::newConfig();
        QCOMPARE(int(config.size()), 36);
        QVERIFY(!config.contains("isActive"));
        // Each value has to be text, even structured ones: regexSettings holds the two characters
        // "[]", not a JSON array.
        for (auto it = config.begin(); it != config.end(); ++it)
            QVERIFY2(it->is_string(), it.key().c_str());
        QCOMPARE(json::getString(config, "id").size(), 36);
        QCOMPARE(json::getString(config, "summaryApiSpec"), QStringLiteral("default"));
        QCOMPARE(json::getString(config, "visionApiSpec"), QString());
        QCOMPARE(json::getString(config, "regexSettings"), QStringLiteral("[]"));
        QCOMPARE(json::getString(config, "apiBaseUrl"),
                 json::getString(ApiConfigList::seedConfig(), "apiBaseUrl"));
    }

    // A stored "[]" is not the same as an absent key: the seed does not come back. The active
    // reader then answers an empty object, while the default reader throws because it has no first
    // entry to fall back on.
    void emptyListAndUnreadableText()
    {
        StorageService s;
        m_prefs->store().setStringLater("api_configs", "[]");
        QVERIFY(s.getApiConfigs().isEmpty());
        QCOMPARE(s.getActiveApiConfig(), Record::object());
        try {
            s.getDefaultApiConfig();
            QFAIL("no configs must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("No API configs"));
        }
        T::setChinese(true);
        try {
            s.getDefaultApiConfig();
            QFAIL("no configs must fail");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("暂无API配置"));
        }
        T::setChinese(false);

        // Besides broken JSON, this covers valid JSON of the wrong shape: a numeric id, an object
        // in place of the list, a list holding a bare number. All three readers must throw instead
        // of answering the seed or an empty list, which would pass damaged data off as no data.
        for (const char *bad : {"{oops", R"([{"id": 1}])", R"({"id":"x"})", "[1]", ""}) {
            m_prefs->store().setStringLater("api_configs", bad);
            QVERIFY_THROWS_EXCEPTION(VantiError, s.getApiConfigs());
            QVERIFY_THROWS_EXCEPTION(VantiError, s.getActiveApiConfig());
            QVERIFY_THROWS_EXCEPTION(VantiError, s.getDefaultApiConfig());
        }
    }

    // When several entries are flagged, list order decides: of a, b and c with b and c active,
    // both readers answer b. When none is, the active reader answers an empty object and the
    // default reader falls back to the first entry.
    void readersPickTheFirstActive()
    {
        StorageService s;
        s.saveApiConfigs({api("a"), api("b", "true"), api("c", "true")});
        QCOMPARE(json::getString(s.getActiveApiConfig(), "id"), QStringLiteral("b"));
        QCOMPARE(json::getString(s.getDefaultApiConfig(), "id"), QStringLiteral("b"));

        s.saveApiConfigs({api("a", "false"), api("b")});
        QCOMPARE(s.getActiveApiConfig(), Record::object());
        Record copy = s.getDefaultApiConfig();
        QCOMPARE(json::getString(copy, "id"), QStringLiteral("a"));
        copy["name"] = "changed";
        QCOMPARE(json::getString(s.getApiConfigs().first(), "name"), QStringLiteral("a"));
    }

    // The list is saved, read and saved again, since a key dropped while reading would be lost for
    // good by the second save.
    void extraKeysSurvive()
    {
        StorageService s;
        Record withExtra = api("a", "true");
        withExtra["someFutureKey"] = "kept";
        s.saveApiConfigs({withExtra});
        QList<Record> configs = s.getApiConfigs();
        s.saveApiConfigs(configs);
        QCOMPARE(json::getString(s.getApiConfigs().first(), "someFutureKey"),
                 QStringLiteral("kept"));
    }

    // Walks one list through each kind of edit and checks after each step that exactly one stored
    // config is active. The steps build on each other, so the expected orders hold only in this
    // sequence.
    void exactlyOneActiveAfterEveryChange()
    {
        StorageService s;
        QList<Record> list = s.getApiConfigs(); // the seed
        // Counts on what the service reads back, not on the list in memory, so the rule is proved
        // for the stored data.
        auto check = [&](const char *step) {
            s.saveApiConfigs(list);
            const QList<Record> stored = s.getApiConfigs();
            QVERIFY2(ApiConfigList::activeCount(stored) == 1, step);
        };
        ApiConfigList::add(list, api("a"));
        check("add");
        QCOMPARE(test::idsOf(list).last(), QStringLiteral("a")); // active last
        ApiConfigList::add(list, api("b", "false"));
        check("add another");
        QCOMPARE(test::idsOf(list), QStringList({"siliconflow", "a", "b"}));
        QVERIFY(ApiConfigList::activate(list, "siliconflow"));
        check("activate");
        QCOMPARE(test::idsOf(list), QStringList({"siliconflow", "a", "b"})); // order unchanged
        Record edited = api("siliconflow", "false"); // the editor's flag does not count
        edited["name"] = "renamed";
        // The active config stays active although the edited record says "false", and it moves to
        // the end: siliconflow, a, b becomes a, b, siliconflow.
        QVERIFY(ApiConfigList::replace(list, edited));
        check("edit active");
        QCOMPARE(test::idsOf(list), QStringList({"a", "b", "siliconflow"}));
        // The reverse case: "a" is inactive, and an edited record saying "true" must not take the
        // flag from siliconflow.
        QVERIFY(ApiConfigList::replace(list, api("a", "true")));
        check("edit inactive");
        QCOMPARE(json::getString(s.getActiveApiConfig(), "id"), QStringLiteral("siliconflow"));
        // The returned record is kept because its new id is needed to remove the copy below. Its
        // source has no regexSettings by now, and copying must not add one.
        const Record dup = ApiConfigList::duplicate(list, "siliconflow", "copy");
        QVERIFY(!dup.contains("regexSettings"));
        check("duplicate");
        // The list now holds a, b, siliconflow and the copy. Removing the active entry must hand
        // the flag on, here to "a", or no config would be active.
        QVERIFY(ApiConfigList::remove(list, "siliconflow"));
        check("remove the active one");
        QCOMPARE(json::getString(s.getActiveApiConfig(), "id"), QStringLiteral("a"));
        QVERIFY(ApiConfigList::remove(list, json::getString(dup, "id")));
        check("remove inactive");
        QVERIFY(ApiConfigList::remove(list, "a"));
        check("remove to one");
        // Refused changes answer false and leave the list as it was, so "b" is still there and
        // still active.
        QVERIFY(!ApiConfigList::remove(list, "b")); // the last config stays
        QVERIFY(!ApiConfigList::activate(list, "unknown"));
        check("refused changes");
        QCOMPARE(test::idsOf(list), QStringList({"b"}));
    }

    // Saving does not enforce unique ids; a lookup answers the first match, so "r1" gives "first"
    // and never "second". An unknown id gives no value, whereas an unreadable list throws.
    void roleConfigs()
    {
        StorageService s;
        // An absent id answers no value without reading the (here unreadable) list.
        m_prefs->store().setStringLater("role_configs", "{broken");
        QVERIFY(!s.getRoleConfig(std::nullopt));
        QVERIFY_THROWS_EXCEPTION(VantiError, s.getRoleConfig(QString("r1")));
        QVERIFY_THROWS_EXCEPTION(VantiError, s.getRoleConfigs());

        s.saveRoleConfigs({Record{{"id", "r1"}, {"name", "first"}},
                           Record{{"id", "r2"}, {"name", "other"}},
                           Record{{"id", "r1"}, {"name", "second"}}});
        QCOMPARE(json::getString(*s.getRoleConfig(QString("r1")), "name"), QStringLiteral("first"));
        QVERIFY(!s.getRoleConfig(QString("r9")));
    }

    // Deleting by id removes both records called "r1", but only the first of them is copied to the
    // bin.
    void deleteRoleGoesThroughTheRecycleBin()
    {
        StorageService s;
        s.saveRoleConfigs({Record{{"id", "r1"}, {"name", "first"}},
                           Record{{"id", "r2"}, {"name", "other"}},
                           Record{{"id", "r1"}, {"name", "second"}}});
        // Deletion is a coroutine. Waiting for it here makes sure that the list and the bin are
        // checked only once it has finished.
        QCoro::waitFor(s.deleteRoleConfig("r1"));
        QCOMPARE(test::idsOf(s.getRoleConfigs()), QStringList({"r2"}));
        const QStringList bin = recycleBinFileNames();
        QCOMPARE(bin.size(), 1);
        QFile f(AppPaths::documentsDir() + "/recycle_bin/" + bin.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Record copy = *json::tryParse(f.readAll());
        QCOMPARE(json::getString(copy, "name"), QStringLiteral("first"));
        // The saved role had no "type" key; it is added to the copy in the bin.
        QCOMPARE(json::getString(copy, "type"), QStringLiteral("role"));
    }

    // Compares the raw stored text, so even a rewrite that changed only its formatting would fail.
    void deleteUnknownRoleChangesNothing()
    {
        StorageService s;
        s.saveRoleConfigs({Record{{"id", "r2"}}});
        const QString before = *m_prefs->store().getString("role_configs");
        QCoro::waitFor(s.deleteRoleConfig("r1"));
        QCOMPARE(*m_prefs->store().getString("role_configs"), before);
        QVERIFY(recycleBinFileNames().isEmpty());
    }

    // The role may leave the list only once its copy is in the bin. If the copy cannot be written
    // the role is kept, and since no exception is thrown, the caller can tell only by reading the
    // list again.
    void roleStaysWhenTheRecycleBinFails()
    {
        // The bin folder cannot be made: a plain file sits where it should be.
        QFile blocker(AppPaths::documentsDir() + "/recycle_bin");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        StorageService s;
        s.saveRoleConfigs({Record{{"id", "r1"}}});
        QCoro::waitFor(s.deleteRoleConfig("r1")); // completes without throwing
        QCOMPARE(test::idsOf(s.getRoleConfigs()), QStringList({"r1"}));
    }

    void roleWithAPathLikeIdIsDeletedThroughTheBin()
    {
        // Ids come from imported cards and other devices: one holding "/" is still deleted,
        // its copy kept in the bin under a name that stays inside it.
        StorageService s;
        s.saveRoleConfigs({Record{{"id", "../../x"}, {"name", "odd"}}, Record{{"id", "r2"}}});
        QCoro::waitFor(s.deleteRoleConfig("../../x"));
        QCOMPARE(test::idsOf(s.getRoleConfigs()), QStringList({"r2"}));
        const QString bin = AppPaths::documentsDir() + "/recycle_bin";
        const QStringList copies = QDir(bin).entryList({"role_*.json"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const auto copy = json::tryParse(test::readFile(bin + "/" + copies.first()));
        QVERIFY(copy);
        // Only the file name is altered to fit in the folder; the id inside the copy stays exactly
        // as it was.
        QCOMPARE(json::getString(*copy, "id"), QStringLiteral("../../x"));
        QCOMPARE(json::getString(*copy, "name"), QStringLiteral("odd"));
        // Taken from inside recycle_bin, "../../x" would point to an x beside the documents
        // folder, so that is where a stray file is looked for.
        QVERIFY(QDir(AppPaths::documentsDir() + "/..").entryList({"x*"}).isEmpty());
    }

    void greetings_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("greetings");
        // Splitting gives "Hi", two spaces and "Hello"; the blank middle part is dropped.
        QTest::newRow("separator with a blank part")
            << "Hi|||  |||Hello" << QStringList{"Hi", "Hello"};
        QTest::newRow("older line breaks") << "Hi\nHello" << QStringList{"Hi", "Hello"};
        // The empty line between the two breaks is dropped, and no carriage return stays on "Hi".
        QTest::newRow("windows line breaks") << "Hi\r\n\r\nHello" << QStringList{"Hi", "Hello"};
        // Line breaks divide the text only when it holds no "|||"; otherwise they belong to the
        // greeting.
        QTest::newRow("separator wins over lines") << "a\nb|||c" << QStringList{"a\nb", "c"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void greetings()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, greetings);
        QCOMPARE(RoleGreetings::split(stored), greetings);
    }

    // Joining trims each greeting and skips blank ones, so four inputs become two parts. In the
    // round trip "a\nb" stays whole because the joined text contains a separator, which turns off
    // splitting by lines.
    void greetingsJoin()
    {
        QCOMPARE(RoleGreetings::join({" Hi ", "", "  ", "Hello"}), QStringLiteral("Hi|||Hello"));
        QCOMPARE(RoleGreetings::split(RoleGreetings::join({"a\nb", "c"})),
                 QStringList({"a\nb", "c"}));
    }

    // Masks follow a looser rule than API configs: at most one is active, and none is allowed. The
    // indexes below rely on the order m2, m1, which selecting and replacing leave alone.
    void maskActiveRules()
    {
        StorageService s;
        QList<Record> masks;
        // The incoming "true" is not honoured: adding a mask never activates it, only select does.
        MaskConfigList::add(masks, Record{{"id", "m1"}, {"name", "one"}, {"isActive", "true"}});
        MaskConfigList::add(masks, Record{{"id", "m2"}, {"name", "two"}});
        QCOMPARE(test::idsOf(masks), QStringList({"m2", "m1"})); // new masks at the front, inactive
        QVERIFY(!MaskConfigList::isActive(masks[0]) && !MaskConfigList::isActive(masks[1]));

        QVERIFY(MaskConfigList::select(masks, "m1"));
        QVERIFY(MaskConfigList::isActive(masks[1]) && !MaskConfigList::isActive(masks[0]));
        // The replacement carries no isActive key, so the flag checked next can only come from the
        // entry it replaces.
        QVERIFY(MaskConfigList::replace(masks, Record{{"id", "m1"}, {"name", "uno"}}));
        QVERIFY(MaskConfigList::isActive(masks[1])); // the edit keeps the flag
        QVERIFY(MaskConfigList::select(masks, "m2"));
        QVERIFY(MaskConfigList::isActive(masks[0]) && !MaskConfigList::isActive(masks[1]));

        // Selecting the active one leaves none active.
        QVERIFY(MaskConfigList::select(masks, "m2"));
        // The second select of m2 switched it off. Saving and reading back shows that the service
        // does not activate a mask on its own.
        s.saveMaskConfigs(masks);
        for (const Record &m : s.getMaskConfigs())
            QVERIFY(!MaskConfigList::isActive(m));
        QVERIFY(MaskConfigList::remove(masks, "m2"));
        QCOMPARE(test::idsOf(masks), QStringList({"m1"}));

        m_prefs->store().setStringLater("mask_configs", "nope");
        QVERIFY_THROWS_EXCEPTION(VantiError, s.getMaskConfigs());
    }
};

// The generated .moc file has to be included after the class, because a Q_OBJECT class defined in
// a .cpp file gets its meta-object code that way.
VANTI_REGISTER_TEST(TestConfigLists)
#include "tst_configlists.moc"
