// The per-chat settings state: load with defaults and kinds, the record Save hands back,
// immediate saves, the Basic tab's choices, titles and override fields, the list edits and
// the manual prompts of the Prompt tab.
#include "core/chatsettings/ChatSettingKeys.h"
#include "core/chatsettings/ChatSettingsState.h"
#include "core/platform/Bilingual.h"
#include "core/storage/StorageService.h"
#include "tests/core/chatsettings/ChatSettingsFixture.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::test::chatsettings;
using Field = ChatSettingsState::OverrideField;

namespace {

// Broken JSON here is a mistake in the test itself, so it ends the whole run through qFatal
// instead of failing one test.
Record parse(const char *text)
{
    auto parsed = json::tryParse(std::string_view(text));
    if (!parsed)
        qFatal("bad test JSON: %s", text);
    return *parsed;
}

// Five manual prompts and one global one. p4's group has the same name as the English label for
// all prompts, and p5 has no group; promptGroups() and relabelKeepsEdits() depend on both.
const char *const kPrompts =
    "[{\"id\":\"p1\",\"name\":\"one\",\"enableStatus\":\"manual\",\"group\":\"A\"},"
    "{\"id\":\"p2\",\"name\":\"two\",\"enableStatus\":\"manual\",\"group\":\"B\"},"
    "{\"id\":\"g1\",\"name\":\"global\",\"enableStatus\":\"global\",\"group\":\"C\"},"
    "{\"id\":\"p3\",\"name\":\"three\",\"enableStatus\":\"manual\",\"group\":\"A\"},"
    "{\"id\":\"p4\",\"name\":\"four\",\"enableStatus\":\"manual\",\"group\":\"All\"},"
    "{\"id\":\"p5\",\"name\":\"five\",\"enableStatus\":\"manual\"}]";

} // namespace

// The tests put lists into fresh preferences with store(), build a state with loaded(), act on it,
// and check either the state, the record from savedRecord() or the preferences. The order matters:
// a list stored after loaded() is not part of that load.
class TestChatSettingsState : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

    // Loads with loadNow(), so the state can be used as soon as this returns. It does not check
    // the outcome; tests that depend on success ask isLoaded().
    std::unique_ptr<ChatSettingsState> loaded(const Record &record)
    {
        auto state = std::make_unique<ChatSettingsState>(record, std::make_shared<StorageService>());
        state->loadNow();
        return state;
    }
    // Takes raw text, not a record, so that a test can also store a list that does not parse.
    void store(const char *key, const char *value)
    {
        m_prefs->store().setStringLater(QString::fromLatin1(key), QString::fromUtf8(value));
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        // The expected titles and error messages are English unless a test switches the language
        // itself.
        T::setChinese(false);
        m_prefs = std::make_unique<test::FreshPreferences>();
    }
    void cleanup()
    {
        m_prefs.reset();
        test::resetGlobals();
    }

    void savedRecordMatchesSnapshot_data()
    {
        QTest::addColumn<QString>("name");
        // Every key gains its default in table order; "last_sync_time" null; colours ARGB.
        QTest::newRow("empty record") << QStringLiteral("empty_record");
        // Unknown keys and other "config" entries stay; wrong kinds take defaults or are
        // truncated; a role missing from the list keeps its copy as text; listed configs win.
        QTest::newRow("kept and normalised") << QStringLiteral("kept_and_normalised");
        // Cleared role and mask are removed; "api" stays untouched when none is chosen.
        QTest::newRow("cleared choices") << QStringLiteral("cleared_choices");
    }
    void savedRecordMatchesSnapshot()
    {
        QFETCH(QString, name);
        const Record fixture = readCase(name);
        storeLists(m_prefs->store(), fixture);
        auto state = loaded(fixture.at("record"));
        QVERIFY(state->isLoaded());
        // A case without "actions" gets an empty array and goes straight to the comparison.
        for (const Record &action : fixture.value("actions", Record::array())) {
            const QString verb = json::toText(action.at(0));
            const QString arg = json::toText(action.at(1));
            // Choosing the entry that is already chosen clears it, so the same verb serves for
            // choosing and for clearing.
            if (verb == u"chooseRole")
                state->chooseRole(arg);
            else if (verb == u"chooseMask")
                state->chooseMask(arg);
            else
                QFAIL(qPrintable(QStringLiteral("unknown action ") + verb));
        }
        refreshOrCompare(name, fixture, state->savedRecord());
    }

    // The order of the table is part of the saved format, since missing keys are added in that
    // order.
    void keyTableOrderAndKinds()
    {
        const auto all = ChatSettingKeys::all();
        QCOMPARE(all.front().key, std::string_view("title"));
        QCOMPARE(all.back().key, std::string_view("api"));
        // Compared as dumped text: as numbers 50 and 50.0 would be equal, and the default has to
        // be a real.
        QCOMPARE(ChatSettingKeys::find("chat_display_ratio")->defaultValue.dump(),
                 std::string("50.0"));
        // An ARGB colour with full alpha is above the signed 32-bit maximum of 2147483647, hence
        // the unsigned 64-bit read.
        QCOMPARE(ChatSettingKeys::find("role_bubble_color")->defaultValue.get<std::uint64_t>(),
                 std::uint64_t(4280391411));
        // The key is in the table with null as its default, unlike "id" below, which is not in the
        // table at all.
        QVERIFY(ChatSettingKeys::find("last_sync_time")->defaultValue.is_null());
        QVERIFY(!ChatSettingKeys::find("id"));
    }

    void initialValuesBeforeLoad()
    {
        ChatSettingsState state(parse("{\"id\":\"c\",\"title\":\"T\",\"show_status_bar\":false}"),
                                std::make_shared<StorageService>());
        QCOMPARE(state.loadStatus(), ChatSettingsState::LoadStatus::Pending);
        QVERIFY(!state.canSave());
        // These two numbers hold only until the load. Once loaded, a record without these keys
        // gets 128000 and 6000, as overrideFields() shows.
        QCOMPARE(state.whole("conversation_max_tokens"), 10000);
        QCOMPARE(state.whole("conversation_history_count"), 10);
        QCOMPARE(state.title(), QStringLiteral("T"));
        // Values present in the record can be read before the load; only the lists and the writing
        // have to wait for it.
        QCOMPARE(state.flag("show_status_bar"), false);
        QVERIFY(state.overrideText(Field::MaxTokens).isEmpty());
        // Nothing that writes works yet.
        QVERIFY(!state.addRole(parse("{\"id\":\"r9\",\"name\":\"New\"}")));
        // The refused role must not leave even an empty list behind.
        QVERIFY(!m_prefs->store().contains(QStringLiteral("role_configs")));
    }

    // One unreadable list fails the whole load. The mask list is valid, yet none of it is applied,
    // so the page never works with half of its lists.
    void failedLoadKeepsSaveAndListsClosed()
    {
        store("role_configs", "{not a list");
        store("mask_configs", "[{\"id\":\"m1\",\"name\":\"Cat\"}]");
        ChatSettingsState state(parse("{\"id\":\"c\"}"), std::make_shared<StorageService>());
        // The spy has to exist before load() runs, or the signal would be missed.
        QSignalSpy failed(&state, &ChatSettingsState::loadFailed);
        test::wait(state.load());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(state.loadStatus(), ChatSettingsState::LoadStatus::Failed);
        QVERIFY(!state.canSave());
        QVERIFY(state.masks().isEmpty()); // nothing of the load applied
        // The page knows no masks at this point. Storing a list built from that would replace the
        // stored one and lose m1.
        QVERIFY(!state.addMask(parse("{\"id\":\"m2\",\"name\":\"Dog\"}")));
        QVERIFY(!state.addApi(parse("{\"id\":\"a2\",\"name\":\"Other\"}")));
        // The stored lists are untouched.
        QCOMPARE(m_prefs->store().string(QStringLiteral("role_configs")),
                 QStringLiteral("{not a list"));
        QCOMPARE(m_prefs->store().string(QStringLiteral("mask_configs")),
                 QStringLiteral("[{\"id\":\"m1\",\"name\":\"Cat\"}]"));
        QVERIFY(!m_prefs->store().contains(QStringLiteral("api_configs")));
    }

    // Both "stored" and "loaded" are JSON text, so 20 and 20.0 differ and a quoted "12" is a text,
    // not a number. Numbers convert between integer and real; a value of another kind is not
    // interpreted but replaced by the key's default.
    void wrongKindsAtLoad_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        // Cut off, not rounded: 12.9 gives 12, not 13.
        QTest::newRow("int from double truncates") << "max_memories" << "12.9" << "12";
        QTest::newRow("double from int") << "font_size" << "20" << "20.0";
        QTest::newRow("int from text") << "max_memories" << "\"12\"" << "1000";
        // The text is not read as a bool. The result is true because that is the key's default,
        // the opposite of what the text says.
        QTest::newRow("bool from text") << "stream_enabled" << "\"false\"" << "true";
        QTest::newRow("bool from number") << "role_play_enabled" << "1" << "false";
        QTest::newRow("text from number") << "title" << "5" << "\"\"";
        QTest::newRow("colour from double") << "user_text_color" << "4278190080.0" << "4278190080";
        // 4294967296 is one above the largest 32-bit value. Colours are clamped to the limit,
        // giving 4294967295.
        QTest::newRow("colour out of range") << "user_text_color" << "4294967296" << "4294967295";
        // A real too large for an integer is not clamped, as a colour is, but takes the default of
        // 1000.
        QTest::newRow("huge double for an int") << "max_memories" << "1e300" << "1000";
        QTest::newRow("null takes the default") << "font_size" << "null" << "16.0";
        QTest::newRow("map from list") << "enabled_tools" << "[1]" << "{}";
        QTest::newRow("sync time from bool") << "last_sync_time" << "true" << "null";
    }
    void wrongKindsAtLoad()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        Record record = parse("{\"id\":\"c\"}");
        record[key.toStdString()] = *json::tryParse(stored);
        // The fetched column named "loaded" hides the method, so the call needs this->.
        auto state = this->loaded(record);
        QCOMPARE(json::dumpQ(state->value(key.toStdString())), loaded);
        // Save must write the corrected value, not the one the record came with.
        QCOMPARE(json::dumpQ(state->savedRecord().at(key.toStdString())), loaded);
    }

    // immediateSave() returns the record as it was handed in plus the immediate saves so far,
    // leaving out other edits on the page. That is why the title is still "Old" in both results.
    void immediateSavesCarryOnlyEarlierImmediateSaves()
    {
        auto state = loaded(parse("{\"id\":\"c\",\"title\":\"Old\",\"font_size\":12.0}"));
        state->setTitle(QStringLiteral("Edited but not saved"));
        const Record first = state->immediateSave("show_status_bar", false);
        const Record second = state->immediateSave("font_size", 18.0);
        QCOMPARE(json::dumpQ(first),
                 QStringLiteral("{\"id\":\"c\",\"title\":\"Old\",\"font_size\":12.0,"
                                "\"show_status_bar\":false}"));
        // The second record still has show_status_bar from the first call. font_size was in the
        // record and changes in place, while the new key stays at the end.
        QCOMPARE(json::dumpQ(second),
                 QStringLiteral("{\"id\":\"c\",\"title\":\"Old\",\"font_size\":18.0,"
                                "\"show_status_bar\":false}"));
        // The page's values follow, so Save later writes them too.
        const Record saved = state->savedRecord();
        QCOMPARE(saved.at("show_status_bar"), Record(false));
        QCOMPARE(saved.at("font_size").dump(), std::string("18.0"));
        QCOMPARE(json::getString(saved, "title"), QStringLiteral("Edited but not saved"));
    }

    // The separator appears only when both names are there. The language matters only when both
    // are empty.
    void defaultTitle_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("title");
        QTest::newRow("both") << "Alice" << "Cat" << false << "Alice & Cat";
        QTest::newRow("role only") << "Alice" << "" << false << "Alice";
        QTest::newRow("mask only") << "" << "Cat" << false << "Cat";
        QTest::newRow("neither, English") << "" << "" << false << "New conversation";
        QTest::newRow("neither, Chinese") << "" << "" << true << "新对话";
    }
    void defaultTitle()
    {
        QFETCH(QString, role);
        QFETCH(QString, mask);
        QFETCH(bool, chinese);
        QFETCH(QString, title);
        T::setChinese(chinese);
        QCOMPARE(ChatSettingsState::defaultTitle(role, mask), title);
    }

    // Walks one state through a chain of choices, so each check depends on the steps before it.
    // Choosing a role or mask, or clearing one, rebuilds the title from whatever is still chosen.
    void choicesDriveTitleAndRolePlay()
    {
        store("role_configs", "[{\"id\":\"r1\",\"name\":\"Alice\"}]");
        store("mask_configs", "[{\"id\":\"m1\",\"name\":\"Cat\"}]");
        store("api_configs", "[{\"id\":\"a1\",\"name\":\"A\"},{\"id\":\"a2\",\"name\":\"B\"}]");
        auto state = loaded(parse("{\"id\":\"c\",\"allow_new_topic\":false}"));
        state->chooseRole(QStringLiteral("r1"));
        QVERIFY(state->flag("role_play_enabled"));
        state->chooseMask(QStringLiteral("m1"));
        QCOMPARE(state->title(), QStringLiteral("Alice & Cat"));
        // The second choice of r1 clears it, which also turns role play off and leaves only the
        // mask's name in the title.
        state->chooseRole(QStringLiteral("r1"));
        QVERIFY(!state->flag("role_play_enabled"));
        QVERIFY(!state->flag("allow_new_topic")); // clearing the role leaves it
        QCOMPARE(state->title(), QStringLiteral("Cat"));
        // A typed title does not survive the next choice. Clearing the mask leaves neither name,
        // so the title falls back to the default.
        state->setTitle(QStringLiteral("typed"));
        state->chooseMask(QStringLiteral("m1"));
        QCOMPARE(state->title(), QStringLiteral("New conversation"));
        // The switch off allows new topics; on leaves it.
        state->setRolePlay(true);
        QVERIFY(!state->flag("allow_new_topic"));
        state->setRolePlay(false);
        QVERIFY(state->flag("allow_new_topic"));
        // An API config is replaced, never cleared; the title stays.
        state->chooseApi(QStringLiteral("a1"));
        // Choosing the same API config again keeps it, unlike a role or a mask.
        state->chooseApi(QStringLiteral("a1"));
        QCOMPARE(state->selectedApiId(), std::optional<QString>(QStringLiteral("a1")));
        state->chooseApi(QStringLiteral("a2"));
        // The record had no "api" at first; Save writes the listed entry that was chosen last.
        QCOMPARE(json::getString(state->savedRecord().at("api"), "name"), QStringLiteral("B"));
        QCOMPARE(state->title(), QStringLiteral("New conversation"));
    }

    // Two things are needed together: the chosen role's listed entry has a non-empty
    // "language_params", and the chosen API's listed entry has a "speechModel".
    void autoSpeechAvailability_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("available");
        QTest::newRow("voice and speech model")
            << "{\"id\":\"c\",\"role\":{\"id\":\"r1\"},\"api\":{\"id\":\"a1\"}}" << true;
        QTest::newRow("role without voice")
            << "{\"id\":\"c\",\"role\":{\"id\":\"r2\"},\"api\":{\"id\":\"a1\"}}" << false;
        QTest::newRow("api without speech model")
            << "{\"id\":\"c\",\"role\":{\"id\":\"r1\"},\"api\":{\"id\":\"a2\"}}" << false;
        // The chat's own copy of the role has a voice, but only listed roles count, so speech is
        // unavailable.
        QTest::newRow("role no longer listed")
            << "{\"id\":\"c\",\"role\":{\"id\":\"gone\",\"language_params\":\"x\"},"
               "\"api\":{\"id\":\"a1\"}}"
            << false;
    }
    void autoSpeechAvailability()
    {
        QFETCH(QString, record);
        QFETCH(bool, available);
        // The "{}" of r1 is enough, because it is a non-empty text; r2 has the empty text.
        store("role_configs", "[{\"id\":\"r1\",\"name\":\"A\",\"language_params\":\"{}\"},"
                              "{\"id\":\"r2\",\"name\":\"B\",\"language_params\":\"\"}]");
        store("api_configs", "[{\"id\":\"a1\",\"speechModel\":\"tts-1\"},{\"id\":\"a2\"}]");
        Record chat = *json::tryParse(record);
        // Switched on in every row, so the last check can show that an unavailable feature does
        // not switch the stored choice off.
        chat["auto_speech_enabled"] = true;
        auto state = loaded(chat);
        QCOMPARE(state->autoSpeechAvailable(), available);
        // Unavailable or not, the stored choice is saved as it was.
        QCOMPARE(state->savedRecord().at("auto_speech_enabled"), Record(true));
    }

    // An empty message means the text was accepted. Rejected text leaves the earlier value in
    // place, so those rows expect the starting 128000 or 6000.
    void overrideFields_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value"); // the value after typing (from 128000 / 6000)
        QTest::addColumn<QString>("message");
        // Fields travel through the table as int, and overrideFields() casts them back.
        const int tokens = int(Field::MaxTokens);
        const int history = int(Field::HistoryCount);
        QTest::newRow("50 ignored") << tokens << "50" << qint64(128000) << "Minimum value is 100";
        // The limit itself is accepted; the next row, one higher, is refused and reports the
        // maximum.
        QTest::newRow("largest kept")
            << tokens << "9999999999999" << qint64(9999999999999) << "";
        QTest::newRow("one more is too many")
            << tokens << "10000000000000" << qint64(128000) << "Maximum value is 9999999999999";
        QTest::newRow("empty tokens")
            << tokens << "" << qint64(128000) << "Please input max tokens number";
        QTest::newRow("letters") << tokens << "abc" << qint64(128000) << "Please input valid number";
        // Twenty digits exceed the signed 64-bit maximum of 9223372036854775807, so the text
        // counts as no number at all and gets the same message as letters, not the one about the
        // maximum.
        QTest::newRow("beyond 64 bits")
            << tokens << "99999999999999999999" << qint64(128000) << "Please input valid number";
        QTest::newRow("empty history")
            << history << "" << qint64(6000) << "Please input history count number";
        QTest::newRow("history 0") << history << "0" << qint64(6000) << "Minimum value is 1";
        QTest::newRow("history 1") << history << "1" << qint64(1) << "";
    }
    void overrideFields()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QFETCH(QString, message);
        auto state = loaded(parse("{\"id\":\"c\"}"));
        const auto f = Field(field);
        // A record without these keys shows the loaded defaults as text in both fields.
        QCOMPARE(state->overrideText(f),
                 f == Field::MaxTokens ? QStringLiteral("128000") : QStringLiteral("6000"));
        state->setOverrideText(f, text);
        QCOMPARE(state->whole(ChatSettingsState::overrideKey(f)), value);
        QCOMPARE(state->overrideError(f).value_or(QString()), message);
        // Save writes the last accepted value, even while the field shows an error.
        QCOMPARE(state->savedRecord().at(std::string(ChatSettingsState::overrideKey(f))),
                 Record(std::int64_t(value)));
    }

    // Each edit is checked through what the preferences hold afterwards. The steps build on each
    // other, so list sizes and order depend on the edits made above.
    void listEditsStoreTheWholeList()
    {
        store("role_configs", "[{\"id\":\"r1\",\"name\":\"Alice\"},{\"id\":\"r2\",\"name\":\"Bob\"}]");
        store("mask_configs", "[{\"id\":\"m1\",\"name\":\"Cat\",\"isActive\":\"true\"}]");
        store("api_configs", "[{\"id\":\"a1\",\"name\":\"A\",\"isActive\":\"true\"}]");
        auto state = loaded(parse("{\"id\":\"c\",\"role\":{\"id\":\"r1\"},\"mask\":{\"id\":\"m1\"},"
                                  "\"api\":{\"id\":\"a1\"}}"));
        // A second service on the same preferences, so the checks read what was really stored and
        // not the page's own copy of the lists.
        StorageService storage;

        // The role editor saves a new role automatically, then on Save: one entry.
        QVERIFY(state->addRole(parse("{\"id\":\"r3\",\"name\":\"Carol\"}"), RoleSaveKind::AutoSave));
        // The id r3 is already listed from the automatic save, so this replaces that entry: three
        // roles, not four.
        QVERIFY(state->addRole(parse("{\"id\":\"r3\",\"name\":\"Carol 2\"}"), RoleSaveKind::Save));
        QCOMPARE(storage.getRoleConfigs().size(), 3);
        QCOMPARE(json::getString(storage.getRoleConfigs().last(), "name"), QStringLiteral("Carol 2"));
        QVERIFY(!state->selectedRoleId() || *state->selectedRoleId() == u"r1"); // not chosen

        // Overwrite replaces the stored role of the same name.
        QVERIFY(state->addRole(parse("{\"id\":\"r4\",\"name\":\"Bob\"}"), RoleSaveKind::Overwrite));
        QStringList ids;
        for (const Record &role : storage.getRoleConfigs())
            ids << json::getString(role, "id");
        QCOMPARE(ids, (QStringList{"r1", "r3", "r4"}));

        // Matched by id, since the name is what changes.
        QVERIFY(state->editRole(parse("{\"id\":\"r1\",\"name\":\"Alice B\"}")));
        QCOMPARE(json::getString(storage.getRoleConfigs().first(), "name"), QStringLiteral("Alice B"));

        // The chat's active mask stays active when edited.
        QVERIFY(state->editMask(parse("{\"id\":\"m1\",\"name\":\"Kitty\",\"avatar\":\"\",\"desp\":\"\"}")));
        QCOMPARE(json::dumpQ(storage.getMaskConfigs().first()),
                 QStringLiteral("{\"id\":\"m1\",\"name\":\"Kitty\",\"avatar\":\"\",\"desp\":\"\","
                                "\"isActive\":\"true\"}"));
        QVERIFY(state->addMask(parse("{\"id\":\"m2\",\"name\":\"Dog\"}")));
        QCOMPARE(storage.getMaskConfigs().size(), 2);

        // An edited API config keeps the active flag of the entry it replaces.
        QVERIFY(state->editApi(parse("{\"id\":\"a1\",\"name\":\"A2\",\"isActive\":\"false\"}")));
        QCOMPARE(json::getString(storage.getApiConfigs().first(), "isActive"), QStringLiteral("true"));
        QVERIFY(state->addApi(parse("{\"id\":\"a2\",\"name\":\"B\"}")));
        // Adding an id that is already listed replaces the entry, which keeps the list at two.
        QVERIFY(state->addApi(parse("{\"id\":\"a2\",\"name\":\"B2\"}")));
        QCOMPARE(storage.getApiConfigs().size(), 2);

        // Save takes the edited entries.
        const Record saved = state->savedRecord();
        // The chat's record held nothing but the role's id; the name comes from the edited list
        // entry.
        QCOMPARE(json::getString(saved.at("role"), "name"), QStringLiteral("Alice B"));
        QCOMPARE(json::getString(saved.at("mask"), "name"), QStringLiteral("Kitty"));
    }

    void failedListStoreIsReported()
    {
        // A preference file that cannot be written: its path is a folder.
        QTemporaryDir dir;
        // Creates a folder at the very path the store wants to write as a file, so the write fails
        // on its own.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("prefs.json")));
        PreferenceStore unwritable(dir.filePath(QStringLiteral("prefs.json")));
        // Set before loaded(), so that the new state and its service work with this store.
        PreferenceStore::setInstance(&unwritable);
        auto state = loaded(parse("{\"id\":\"c\"}"));
        QVERIFY(state->isLoaded());
        QSignalSpy failed(state.get(), &ChatSettingsState::storeFailed);
        // Taken at once; the write that carries it fails off this thread, and says so.
        QVERIFY(state->addMask(parse("{\"id\":\"m1\",\"name\":\"Cat\"}")));
        // The failure is reported from another thread after addMask() has returned, so the check
        // keeps the event loop running until the signal arrives.
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(failed.at(0).at(0).toString().startsWith(QStringLiteral("Save failed: ")));
        // The page keeps the entry: the user's edit is not thrown away.
        QCOMPARE(state->masks().size(), 1);
        // The store above is a local of this test. Without this line the global instance would
        // still point to it after it is destroyed.
        PreferenceStore::setInstance(&m_prefs->store());
    }

    // The chat refers to a role that was removed from the list. Editing it is refused, and it must
    // not slip back into the list as a new entry, so the size stays 1.
    void editWithoutListedChoiceDoesNothing()
    {
        store("role_configs", "[{\"id\":\"r1\",\"name\":\"Alice\"}]");
        auto state = loaded(parse("{\"id\":\"c\",\"role\":{\"id\":\"gone\",\"name\":\"Old\"}}"));
        QVERIFY(!state->selectedRole());
        QVERIFY(!state->editRole(parse("{\"id\":\"gone\",\"name\":\"New\"}")));
        QCOMPARE(StorageService().getRoleConfigs().size(), 1);
        // The chat keeps its own copy.
        QCOMPARE(json::getString(state->savedRecord().at("role"), "name"), QStringLiteral("Old"));
    }

    // The id "x" belongs to no prompt and is still kept through every change, so switching prompts
    // does not clean up ids the page does not know.
    void promptGroups()
    {
        store("injected_prompts", kPrompts);
        auto state = loaded(parse("{\"id\":\"c\",\"config\":{\"enabledPromptIds\":[\"x\",\"p1\",\"p2\"]}}"));
        const ManualPromptGroups &prompts = state->prompts();
        // A group named like the All label has no chip of its own.
        QCOMPARE(prompts.groups(), (QStringList{"All", "A", "B"}));
        QCOMPARE(prompts.manualPrompts().size(), 5);

        state->selectPromptGroup(QStringLiteral("B"));
        // Touches only the selected group: p2 goes, while p1 of group A and the unknown "x" stay.
        state->switchWholePromptGroup(false);
        QCOMPARE(prompts.enabledIds(), (QStringList{"x", "p1"}));

        state->selectPromptGroup(QStringLiteral("All"));
        // With all selected, the missing ids are appended in list order. p1 is already enabled and
        // is not repeated; p4 and p5 are reached as well.
        state->switchWholePromptGroup(true);
        QCOMPARE(prompts.enabledIds(), (QStringList{"x", "p1", "p2", "p3", "p4", "p5"}));

        // Enabled ids are kept in the order of enabling, so switching p1 off and on moves it from
        // second place to the end.
        state->setPromptEnabled(QStringLiteral("p1"), false);
        state->setPromptEnabled(QStringLiteral("p1"), true);
        QCOMPARE(json::dumpQ(state->savedRecord().at("config")),
                 QStringLiteral("{\"enabledPromptIds\":[\"x\",\"p2\",\"p3\",\"p4\",\"p5\",\"p1\"]}"));
    }

    // After a change of language relabel() renews only the labels. Loading again would lose the
    // unsaved title and the enabled prompt.
    void relabelKeepsEdits()
    {
        store("injected_prompts", kPrompts);
        auto state = loaded(parse("{\"id\":\"c\"}"));
        state->setTitle(QStringLiteral("unsaved"));
        state->setPromptEnabled(QStringLiteral("p2"), true);
        T::setChinese(true);
        state->relabel();
        QCOMPARE(state->prompts().groups().first(), QStringLiteral("全部"));
        // The selection was the English label for all, and it follows the label to the new
        // language instead of pointing to the group that is really named "All".
        QCOMPARE(state->prompts().selectedGroup(), QStringLiteral("全部"));
        // "All" is now an ordinary group name.
        QVERIFY(state->prompts().groups().contains(QStringLiteral("All")));
        QCOMPARE(state->title(), QStringLiteral("unsaved"));
        QCOMPARE(state->prompts().enabledIds(), QStringList{"p2"});
    }

    // Anything but an object gives an empty map. In an object, null becomes the empty text, bools
    // and numbers become their written form (2 gives "2"), and a text is taken over without extra
    // quotes.
    void convertToStringMap()
    {
        QCOMPARE(json::dumpQ(ChatSettingsState::convertToStringMap(Record())), QStringLiteral("{}"));
        QCOMPARE(json::dumpQ(ChatSettingsState::convertToStringMap(parse("[1]"))),
                 QStringLiteral("{}"));
        QCOMPARE(json::dumpQ(ChatSettingsState::convertToStringMap(
                     parse("{\"b\":true,\"n\":2,\"z\":null,\"s\":\"t\"}"))),
                 QStringLiteral("{\"b\":\"true\",\"n\":\"2\",\"z\":\"\",\"s\":\"t\"}"));
    }
};

VANTI_REGISTER_TEST(TestChatSettingsState)
#include "tst_chatsettingsstate.moc"
