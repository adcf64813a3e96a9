// The Interface and Memory tabs' state: the default display settings map, the reset to the
// built-in values, the immediate saves of the switches, the slider texts and the memory hints.
#include "core/chatsettings/ChatSettingKeys.h"
#include "core/chatsettings/ChatSettingsState.h"
#include "core/platform/Bilingual.h"
#include "core/storage/StorageService.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QtTest/QtTest>

using namespace vanti;

// Checks ChatSettingsState by loading it from small hand-made records, editing it and comparing
// what comes out. The slots tell apart three places a value can live: the record as loaded, the
// unsaved edits laid over it by setValue, and the default display settings kept in storage. Each
// operation is checked for what it changes and for what it must leave alone. The slots for label
// texts call static functions and need no state. Preferences and globals are renewed around each
// slot, so no slot depends on an earlier one.
class TestInterfaceSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;

    // Loads before returning, so callers can read values straight away. Defaults saved through
    // this state's StorageService are also visible to a separately built one, which the tests
    // below use to look at storage directly.
    static std::unique_ptr<ChatSettingsState> loadedState(const Record &record)
    {
        auto state = std::make_unique<ChatSettingsState>(record, std::make_shared<StorageService>());
        state->loadNow();
        return state;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so rows of one
    // table start equal too.
    void init()
    {
        test::resetGlobals();
        // The expected texts are literal English strings. Tests that switch to Chinese do so
        // midway and need no switch back, because this line runs again before the next one.
        T::setChinese(false);
        m_prefs = std::make_unique<test::FreshPreferences>();
    }
    void cleanup()
    {
        // One test object serves all slots, so the member would otherwise live on into the next
        // test. Cleanup also runs after a failed check, which only leaves the test function early.
        m_prefs.reset();
        test::resetGlobals();
    }

    void defaultMapHoldsTheFortyEightInOrder()
    {
        // font_size is given as the integer 18 so that the type check below proves a conversion to
        // double. The other two settings are in the record but must stay out of the map.
        auto state = loadedState(Record{{"id", "c1"}, {"font_size", 18}, {"user_text_opacity", 0.5},
                                        {"system_prompt", "x"}});
        const Record map = state->defaultDisplaySettings();
        const QStringList expectedFirst = {"chat_display_ratio", "background_opacity",
                                           "concise_input_mode"};
        QStringList keys;
        // Walking the map itself tests the order: a record that sorted its keys would put
        // background_opacity ahead of chat_display_ratio and fail below.
        for (auto it = map.begin(); it != map.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys.size(), 48);
        QCOMPARE(keys.mid(0, 3), expectedFirst);
        // Index 35 is the 36th key. Pinning the start, the middle and the end catches a moved key
        // that leaves the total at 48.
        QCOMPARE(keys.at(35), QStringLiteral("allow_new_topic"));
        QCOMPARE(keys.last(), QStringLiteral("use_custom_role_bold_text_font"));
        QVERIFY(!map.contains("user_text_opacity"));
        QVERIFY(!map.contains("role_text_opacity"));
        QVERIFY(!map.contains("system_prompt"));
        // Doubles stay doubles (16 read back as 18.0), colours ARGB integers.
        QVERIFY(map.at("font_size").is_number_float());
        QCOMPARE(map.at("font_size").get<double>(), 18.0);
        QVERIFY(map.at("chat_display_ratio").is_number_float());
        QCOMPARE(map.at("role_bubble_color").get<std::uint32_t>(), ChatSettingKeys::kBlue);
        QCOMPARE(map.at("user_normal_text_font").get<std::string>(), std::string("Default"));
    }

    void saveAsDefaultStoresUnsavedEdits()
    {
        auto state = loadedState(Record{{"id", "c1"}});
        state->setValue("chat_display_ratio", 75.0);
        state->setValue("use_custom_user_text_color", true);
        // A result that tests false means success, here and for the reset.
        QVERIFY(!state->saveAsDefaultDisplaySettings());
        const auto stored = StorageService().getDefaultDisplaySettings();
        QVERIFY(stored);
        // Two settings were edited, yet the whole set of 48 is stored, the rest at their current
        // values.
        QCOMPARE(stored->size(), std::size_t(48));
        QCOMPARE(stored->at("chat_display_ratio").get<double>(), 75.0);
        QCOMPARE(stored->at("use_custom_user_text_color").get<bool>(), true);
        // The chat keeps its record until the page is saved.
        QVERIFY(!state->record().contains("chat_display_ratio"));
    }

    void resetLandsOnTheBuiltInValues_data()
    {
        QTest::addColumn<bool>("defaultsStored");
        QTest::newRow("no defaults stored") << false;
        QTest::newRow("defaults stored") << true;
    }
    void resetLandsOnTheBuiltInValues()
    {
        QFETCH(bool, defaultsStored);
        // The values differ from the built-in ones checked below. The colour 0xFF00FF00 is
        // 4278255360, above the largest signed 32-bit value, which is why colours are read back as
        // uint32.
        const Record custom{{"id", "c1"},
                            {"show_mask_avatar", false},
                            {"show_role_avatar", true},
                            {"role_bubble_color", 0xFF00FF00u},
                            {"use_custom_role_bubble_color", true},
                            {"use_custom_user_bold_text_font", true},
                            {"user_bold_text_font", "Serif"},
                            {"font_size", 20.0},
                            {"user_text_opacity", 0.4}};
        auto state = loadedState(custom);
        // Stores the custom values themselves as defaults, such as font_size 20.0. A reset that
        // went back to stored defaults instead of the built-in ones would then fail in this row
        // only.
        if (defaultsStored)
            QVERIFY(!state->saveAsDefaultDisplaySettings());
        // Attached after loading and saving, so it counts the reset's own signals. One is expected
        // for the whole set, not one per key.
        QSignalSpy changed(state.get(), &ChatSettingsState::changed);
        const Record before = state->record();
        QVERIFY(!state->resetToDefaultDisplaySettings());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!StorageService().getDefaultDisplaySettings());
        // Comparing the serialized text lets one check cover switches, numbers, colours and font
        // names.
        for (const ChatSettingKey *key : ChatSettingKeys::displayKeys())
            QCOMPARE(json::dumpQ(state->value(key->key)), json::dumpQ(key->defaultValue));
        QVERIFY(state->flag("show_mask_avatar"));
        QVERIFY(!state->flag("show_role_avatar"));
        QCOMPARE(state->value("role_bubble_color").get<std::uint32_t>(), ChatSettingKeys::kBlue);
        // Not a display setting: untouched. And no immediate save happened.
        QCOMPARE(state->real("user_text_opacity"), 0.4);
        QCOMPARE(json::dumpQ(state->record()), json::dumpQ(before));
        // The reset shows true for show_mask_avatar, but the record still holds false. Getting
        // false here proves that an immediate save builds on the record and not on the unsaved
        // edits; the fallback of true makes a missing key fail as well.
        QCOMPARE(state->immediateSave("font_size", 14.0).value("show_mask_avatar", true), false);
    }

    void appliedAtOnceSwitchesAccumulate()
    {
        auto state = loadedState(Record{{"id", "c1"}, {"font_size", 12.0}});
        state->setValue("background_opacity", 0.2); // not applied at once
        const Record first = state->immediateSave("show_role_name", false);
        // The second call must still carry the switch from the first, or saving it would undo that
        // one.
        const Record second = state->immediateSave("show_status_bar", false);
        QCOMPARE(first.at("show_role_name").get<bool>(), false);
        QVERIFY(!first.contains("show_status_bar"));
        QCOMPARE(second.at("show_role_name").get<bool>(), false);
        QCOMPARE(second.at("show_status_bar").get<bool>(), false);
        QVERIFY(!second.contains("background_opacity"));
        QCOMPARE(second.at("font_size").get<double>(), 12.0);
    }

    void sliderTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("ratio 99.9") << 99.9 << "99%";
        QTest::newRow("ratio 100") << 100.0 << "100%";
        // About 29.7 becomes 29, so the label cuts the fraction off and does not round.
        QTest::newRow("opacity 0.297") << 0.297 * 100 << "29%";
        // In doubles 0.29 * 100 is 28.999999999999996, and 0.57 * 100 also falls just short of 57.
        // Plain truncation would show 28% and 56%, so the label has to absorb that error while
        // 99.9 still gives 99%.
        QTest::newRow("opacity 0.29") << 0.29 * 100 << "29%";
        QTest::newRow("opacity 0.57") << 0.57 * 100 << "57%";
        QTest::newRow("ratio 30") << 30.0 << "30%";
    }
    void sliderTexts()
    {
        QFETCH(double, value);
        QFETCH(QString, label);
        QCOMPARE(ChatSettingsState::percentLabel(value), label);
    }

    void ratioNote()
    {
        QCOMPARE(ChatSettingsState::ratioNote(100.0), QStringLiteral("Chat occupies all screen space"));
        // Only the full ratio gets the sentence without a number; 99.9 is cut to 99 and must not
        // read as the whole screen.
        QCOMPARE(ChatSettingsState::ratioNote(99.9),
                 QStringLiteral("Chat occupies 99% of the screen space"));
        T::setChinese(true);
        QCOMPARE(ChatSettingsState::ratioNote(55.5), QStringLiteral("聊天占据 55% 的屏幕空间"));
    }

    // The Memory tab's values and hints (the same state, another tab).
    void memoryDefaultsAndTruncation()
    {
        // With nothing but an id in the record, the values read next are the built-in defaults.
        auto state = loadedState(Record{{"id", "c1"}});
        QVERIFY(!state->flag("long_term_memory_enabled"));
        QVERIFY(state->flag("auto_extract_memory"));
        QVERIFY(state->flag("add_time_to_memory"));
        QCOMPARE(state->whole("memory_extraction_trigger"), 1);
        QCOMPARE(state->whole("memory_extraction_min_messages"), 4);
        QCOMPARE(state->whole("max_memories"), 1000);
        QCOMPARE(state->whole("persistent_memory_context_count"), 10);
        state->setValue("max_memories", 1234.9); // a typed value off the track steps
        // Cut to 1234, not rounded to 1235, and the saved record below must hold an integer,
        // unlike the display sizes, which stay doubles.
        QCOMPARE(state->whole("max_memories"), 1234);
        QVERIFY(state->savedRecord().at("max_memories").is_number_integer());
    }

    void memoryHints()
    {
        // A trigger of 1 has its own wording; from 2 on the number is put into the sentence.
        QCOMPARE(ChatSettingsState::extractionTriggerHint(1),
                 QStringLiteral("Trigger memory extraction every time"));
        QCOMPARE(ChatSettingsState::extractionTriggerHint(2),
                 QStringLiteral("Trigger memory extraction every 2 conversations"));
        QCOMPARE(ChatSettingsState::extractionMinimumHint(4),
                 QStringLiteral("When the trigger count is greater than 4, use the trigger count, "
                                "otherwise use 4 conversation messages for memory extraction"));
        T::setChinese(true);
        QCOMPARE(ChatSettingsState::memoryContextHint(10),
                 QStringLiteral("从永久记忆中检索并载入最多 10 条相关历史对话"));
    }
};

VANTI_REGISTER_TEST(TestInterfaceSettings)
#include "tst_interfacesettings.moc"
