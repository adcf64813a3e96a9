// Export and import of injected prompts, from small hand-written files under
// tests/fixtures/prompts, with a fixed clock.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/prompts/InjectedPromptTransfer.h"
#include "tests/core/prompts/InjectedPromptFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestMain.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

using namespace vanti;
using namespace vanti::test::injected;

using Transfer = InjectedPromptTransfer;
using Mode = InjectedPromptTransfer::Mode;
using Kind = InjectedPromptTransfer::MessageKind;
// The data tables keep Mode and Kind values in typed columns and QFETCH reads them back, which
// goes through Qt's meta type system. The macro has to stand at global scope, so it comes before
// the unnamed namespace.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Kind)

namespace {

// 2024-03-07 10:00 local time: day of the month 7.
const QDateTime kTransferNow(QDate(2024, 3, 7), QTime(10, 0));

// On a worker, as the page reads and writes the files.
Transfer::Reading readFile(const QString &path)
{
    // The lambda holds its own copy of the path, so the worker does not depend on the caller's
    // reference. test::wait hands back the finished result, which lets the tests read like plain
    // calls.
    return test::wait(worker::run([path] { return Transfer::readFile(path); }));
}

// Gives back the path of the file written, which the tests need because the name depends on the
// clock.
QString writeExportFile(const QList<Record> &prompts)
{
    return test::wait(worker::run([prompts] { return Transfer::writeExportFile(prompts); }));
}

// A name without a file behind it is allowed here: "absent.json" just becomes a path that cannot
// be read, and the failure shows in the Reading.
Transfer::Reading readFixture(const QString &name)
{
    return readFile(test::fixturePath(QStringLiteral("prompts/") + name));
}

// Accepts only lower-case ids without braces, with the version digit 4 and one of 8, 9, a or b
// opening the fourth block. A hand-written id such as "p1" fails, so a match shows that the id was
// generated.
bool isUuid4(const QString &id)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return re.match(id).hasMatch();
}

} // namespace

// Most cases follow the same path: a file or text becomes a Transfer::Reading, its prompts go
// through importPrompts with a mode and a group, and the result is checked both in the returned
// outcome and in the stored list. A preset needs extractPreset in between. Every case starts from
// its own preferences, so none sees the prompts of another.
class TestInjectedPromptTransfer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each data row too, so the rows of modes() do not import on top of each other.
    void init()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        // Export file names, the ids of converted preset items and their group name are all
        // derived from the current time, so exact comparisons need a clock that stands still.
        Clock::setFixed(kTransferNow);
    }
    void cleanup()
    {
        m_prefs.reset();
        // Some cases leave the language set to Chinese, while others expect English messages
        // without setting it, so the cases rely on this reset between them.
        test::resetGlobals();
    }

    void exportThenMergeIntoTheUnchangedLibrary()
    {
        // The second id is a number, and no record has all the fields. The merge at the end must
        // still recognise all three as prompts the library already holds.
        storePromptList(m_prefs->store(),
                        "[{'id':'1','name':'One','content':'first','group':'G'},"
                        "{'id':2,'name':'Two','content':'second','depth':4},"
                        "{'id':'3','name':'Drei','content':'drittes Ä','enableStatus':'manual'}]");
        const QString path = writeExportFile(storedPrompts());
        // The number in the name is the fixed time in milliseconds since the epoch.
        QCOMPARE(QFileInfo(path).fileName(),
                 QStringLiteral("Injected_Prompt_%1.json").arg(kTransferNow.toMSecsSinceEpoch()));
        // QFileInfo makes both sides absolute, so the comparison is about the folder and not about
        // how its path was spelled.
        QCOMPARE(QFileInfo(path).absolutePath(),
                 QFileInfo(AppPaths::temporaryDir()).absoluteFilePath());
        const QByteArray text = test::readFile(path);
        // The whole file is one object with the stored list under "prompts". Comparing bytes also
        // fixes the formatting, which a comparison of parsed values would let pass.
        QCOMPARE(text, json::dumpUtf8(
                           Record{{"prompts", quotedJson(m_prefs->store().string(kPromptsKey))}}));
        QVERIFY(text.contains(QString::fromUtf8("Ä").toUtf8()));

        // Created after the library was stored, so the write of the preparation is not counted.
        PromptListWrites watch(m_prefs->store());
        const Transfer::Reading reading = readFile(path);
        QVERIFY(reading.ok());
        QCOMPARE(reading.prompts.size(), 3);
        StorageService storage;
        const auto merged =
            test::wait(Transfer::importPrompts(storage, reading.prompts, Mode::Merge, QString()));
        // Finding nothing new is a normal result, reported as Info. It must leave the preferences
        // alone: no store in the outcome, no write of the list and no replaced file.
        QCOMPARE(merged.kind, Kind::Info);
        QCOMPARE(merged.message, QStringLiteral("No new prompts to import"));
        QVERIFY(!merged.store);
        QCOMPARE(watch.count(), 0);
        QVERIFY(!watch.fileReplaced());
    }

    void exportFileNames()
    {
        // The given milliseconds go into the name unchanged; only the words before them depend on
        // the language.
        QCOMPARE(Transfer::exportFileName(1700000000123),
                 QStringLiteral("Injected_Prompt_1700000000123.json"));
        T::setChinese(true);
        QCOMPARE(Transfer::exportFileName(5), QString::fromUtf8("注入提示词_5.json"));
        // An export of no prompts is still a complete JSON object with an empty list, not an empty
        // text.
        QCOMPARE(Transfer::exportText({}), QByteArray("{\"prompts\":[]}"));
    }

    // The library holds only "Mine" with the id p1, and the file brings One, Two and Three. Merge
    // adds two of them, because One counts as the prompt already stored under its id, and Mine
    // keeps its name. AddNew takes all three as new prompts, and Replace drops Mine.
    void modes_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QString>("message");
        QTest::newRow("merge") << Mode::Merge << "" << QStringList{"Mine", "Two", "Three"}
                               << QStringList{"", "", ""} << "Successfully imported 2 new prompts";
        QTest::newRow("add_new") << Mode::AddNew << "" << QStringList{"Mine", "One", "Two", "Three"}
                                 << QStringList{"", "G", "", ""}
                                 << "Successfully imported 3 new prompts";
        QTest::newRow("replace") << Mode::Replace << "" << QStringList{"One", "Two", "Three"}
                                 << QStringList{"G", "", ""}
                                 << "Successfully imported and replaced all prompts";
        // A given group is trimmed and then set on every imported prompt, so One loses its own
        // group "G" to "Work".
        QTest::newRow("group trimmed")
            << Mode::Replace << "  Work  " << QStringList{"One", "Two", "Three"}
            << QStringList{"Work", "Work", "Work"}
            << "Successfully imported and replaced all prompts";
        // Blanks trim to nothing, which counts as no group given; One therefore keeps "G" and the
        // others stay without a group.
        QTest::newRow("group of blanks keeps the file's")
            << Mode::AddNew << "   " << QStringList{"Mine", "One", "Two", "Three"}
            << QStringList{"", "G", "", ""} << "Successfully imported 3 new prompts";
    }
    void modes()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, group);
        QFETCH(QStringList, names);
        QFETCH(QStringList, groups);
        QFETCH(QString, message);
        storePromptList(m_prefs->store(), "[{'id':'p1','name':'Mine','content':'mine'}]");
        const Transfer::Reading reading = readFixture("three_prompts.json");
        QVERIFY(reading.ok());

        PromptListWrites watch(m_prefs->store());
        StorageService storage;
        const auto outcome = test::wait(Transfer::importPrompts(storage, reading.prompts, mode, group));
        QCOMPARE(outcome.kind, Kind::Info);
        QCOMPARE(outcome.message, message);
        // The list is written once as a whole, however many prompts come in. One write per prompt
        // would give 2 or 3 here.
        QCOMPARE(watch.count(), 1);
        const QList<Record> stored = storedPrompts();
        QCOMPARE(namesOf(stored), names);
        QStringList storedGroups;
        for (const Record &prompt : stored)
            storedGroups << InjectedPrompt::group(prompt);
        QCOMPARE(storedGroups, groups);
        // Only the imported prompts get new ids. The loop starts at 1 because entry 0 is the
        // prompt that was there before, and its id must survive since other data may refer to it.
        if (mode == Mode::AddNew) {
            QCOMPARE(InjectedPrompt::id(stored[0]), QStringLiteral("p1"));
            for (qsizetype i = 1; i < stored.size(); ++i)
                QVERIFY2(isUuid4(InjectedPrompt::id(stored[i])),
                         qPrintable(InjectedPrompt::id(stored[i])));
        }
        // Fields as in the file, defaults added behind them, other keys kept.
        Record expected =
            quotedJson("{'id':'p3','name':'Three','content':'','extra':{'kept':true},"
                       "'role':'system','position':'relative','depth':1,'enableStatus':'global'}");
        // The new id cannot be predicted, so it is copied from the stored record; the loop above
        // has already checked its form.
        if (mode == Mode::AddNew)
            expected["id"] = stored.last()["id"];
        // Without a group the key is missing altogether, not present with an empty text, so it is
        // added to the expected record only when a group was given.
        if (!group.trimmed().isEmpty())
            expected["group"] = toStd(group.trimmed());
        // Three comes last in every mode, so one comparison serves all rows. Comparing the whole
        // record also notices a lost "extra" or an unexpected additional key.
        QCOMPARE(stored.last(), expected);
    }

    void failedSaveIsNoSuccess()
    {
        // A damaged stored list that cannot be kept aside is never overwritten, so the import
        // stores nothing; it must not report the prompts as imported.
        {
            // The permission is held only inside this block, so the import further down runs
            // without it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_prefs->store().setString(QStringLiteral("injected_prompts"), QStringLiteral("{damaged"));
        }
        // A plain file at the folder's path keeps the folder from being created, so the damaged
        // text cannot be put aside. That is what makes the save fail.
        test::writeFile(m_prefs->asideFolder(), "a file where the folder belongs");
        const Transfer::Reading reading = readFixture("three_prompts.json");
        QVERIFY(reading.ok());
        StorageService storage;
        const auto outcome = test::wait(Transfer::importPrompts(storage, reading.prompts, Mode::Merge, {}));
        QCOMPARE(outcome.kind, Kind::Error);
        QCOMPARE(outcome.message, QStringLiteral("Import failed: the prompts could not be saved"));
        QVERIFY(!outcome.store);
        // The damaged text must still be there character for character, since it is the only copy
        // left.
        QCOMPARE(m_prefs->store().getString(QStringLiteral("injected_prompts")),
                 std::optional<QString>(QStringLiteral("{damaged")));
    }

    void importInChinese()
    {
        T::setChinese(true);
        const Transfer::Reading reading = readFixture("three_prompts.json");
        // The same reading is merged twice. The first time the library is empty and all 3 prompts
        // are new; the second time their ids are known and nothing is left to add.
        StorageService storage;
        QCOMPARE(test::wait(Transfer::importPrompts(storage, reading.prompts, Mode::Merge, {})).message,
                 QString::fromUtf8("成功导入3个新提示词"));
        QCOMPARE(test::wait(Transfer::importPrompts(storage, reading.prompts, Mode::Merge, {})).message,
                 QString::fromUtf8("没有新的提示词需要导入"));
    }

    // Warnings stand for files that lack something the import needs, errors for content of the
    // wrong kind or files that cannot be read. Only errors carry the "Import failed: " prefix.
    void filesThatStopTheImport_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message"); // a prefix for errors
        QTest::newRow("third without content")
            << "third_without_content.json" << Kind::Warning << "Missing content field";
        QTest::newRow("empty list")
            << "prompts_empty.json" << Kind::Warning << "No prompts in imported file";
        QTest::newRow("null list")
            << "prompts_null.json" << Kind::Warning << "No prompts in imported file";
        QTest::newRow("top-level array")
            << "top_level_array.json" << Kind::Warning << "Invalid injected prompt format";
        QTest::newRow("no prompts key")
            << "no_prompts_key.json" << Kind::Warning << "Invalid injected prompt format";
        QTest::newRow("prompts not a list")
            << "prompts_not_list.json" << Kind::Error << "Import failed: \"prompts\" is not a list";
        QTest::newRow("item not an object")
            << "item_not_object.json" << Kind::Error << "Import failed: item 2 is not an object";
        QTest::newRow("name an object")
            << "object_name.json" << Kind::Error << "Import failed: \"name\" must be text";
        QTest::newRow("not JSON") << "not_json.json" << Kind::Error
                                  << "Import failed: Invalid injected prompt format";
        // Only the prefix is given, because the reason that follows is not fixed by this test.
        QTest::newRow("no such file") << "absent.json" << Kind::Error << "Import failed: ";
    }
    void filesThatStopTheImport()
    {
        QFETCH(QString, file);
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        const Transfer::Reading reading = readFixture(file);
        QCOMPARE(reading.kind, kind);
        QVERIFY(!reading.ok());
        if (kind == Kind::Error)
            QVERIFY2(reading.message.startsWith(message), qPrintable(reading.message));
        else
            QCOMPARE(reading.message, message);
        // A stopped reading hands over no prompts at all, so one bad entry cannot lead to a
        // partial import.
        QVERIFY(reading.prompts.isEmpty());
    }

    // A wrong pick of a huge file is refused by its size, before anything is read.
    void oversizedFileIsRefused()
    {
        const QString path = AppPaths::temporaryDir() + QStringLiteral("/huge_prompts.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Growing the file with resize avoids writing megabytes of data. One byte over the limit
        // is the smallest size that must be refused.
        QVERIFY(file.resize(Transfer::maxImportBytes + 1));
        file.close();
        const Transfer::Reading reading = readFile(path);
        QCOMPARE(reading.kind, Kind::Error);
        // The message proves which check answered: had the zero bytes been parsed, the complaint
        // would be about the format.
        QCOMPARE(reading.message, QStringLiteral("Import failed: The file is too large (at most 4 MB)"));
        QVERIFY(reading.prompts.isEmpty());
    }

    // A file nested deeper than any record may nest is refused like any text that is not JSON.
    void nestingDepth_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message"); // a prefix; empty: the file is read
        // The outer object is itself one level, so depth - 1 arrays inside it make the wanted
        // total. The prompt in each file is valid, which leaves the nesting as the only reason for
        // a refusal.
        const auto file = [](int depth) -> QByteArray {
            return "{\"extra\":" + test::nestedArrays(depth - 1) +
                   ",\"prompts\":[{\"id\":\"1\",\"name\":\"n\",\"content\":\"c\"}]}";
        };
        QTest::newRow("at the limit") << file(json::kMaxDepth) << QString();
        QTest::newRow("one deeper")
            << file(json::kMaxDepth + 1) << "Import failed: Invalid injected prompt format";
        // Far beyond the limit the answer must be the same ordinary error, not a stack used up by
        // recursion.
        QTest::newRow("20000 deep")
            << file(20000) << "Import failed: Invalid injected prompt format";
        QTest::newRow("not JSON") << QByteArray("{\"prompts\":[")
                                  << "Import failed: Invalid injected prompt format";
    }
    void nestingDepth()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        const Transfer::Reading reading = Transfer::readText(text);
        // At the limit the file is read normally, and the unknown top-level key "extra" does not
        // get in the way of the one prompt.
        if (message.isEmpty()) {
            QVERIFY2(reading.ok(), qPrintable(reading.message));
            QCOMPARE(reading.prompts.size(), 1);
            return;
        }
        QCOMPARE(reading.kind, Kind::Error);
        QVERIFY2(reading.message.startsWith(message), qPrintable(reading.message));
    }

    // Fields are checked in the order id, name, content, and the first one missing is reported:
    // the first row lacks all three and yields only the ID message. A null counts as missing, an
    // empty text does not.
    void missingFieldsInOrder_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("message");
        QTest::newRow("id") << "{'name':null,'content':null}"
                            << "Missing ID field";
        QTest::newRow("null id") << "{'id':null,'name':'n','content':'c'}"
                                 << "Missing ID field";
        QTest::newRow("name") << "{'id':'1','content':null}"
                              << "Missing name field";
        QTest::newRow("content") << "{'id':'1','name':''}"
                                 << "Missing content field";
        QTest::newRow("empty texts pass") << "{'id':'','name':'','content':''}"
                                          << "";
    }
    void missingFieldsInOrder()
    {
        QFETCH(QString, item);
        QFETCH(QString, message);
        // The item is wrapped in a one-element list, so each row needs to spell out only the
        // prompt itself.
        const QByteArray text =
            json::dumpUtf8(Record{{"prompts", Record::array({quotedJson(item)})}});
        const Transfer::Reading reading = Transfer::readText(text);
        QCOMPARE(reading.message, message);
        // A reading without complaint has the kind None and an empty message, so the empty message
        // of a row stands for success.
        QCOMPARE(reading.kind, message.isEmpty() ? Kind::None : Kind::Warning);
    }

    void fieldTypesRepaired()
    {
        const Transfer::Reading reading = readFixture("odd_types.json");
        QVERIFY(reading.ok());
        QCOMPARE(reading.prompts.size(), 2);
        // Id, name and content come out as text, even where that text reads "true" or "3.5", while
        // the depth stays a number. Role, position and status are filled with their defaults.
        QCOMPARE(
            reading.prompts[0],
            quotedJson(
                "{'id':'1712345678901','name':'true','content':'3.5','depth':2,'role':'system',"
                "'position':'relative','enableStatus':'global'}"));
        // The depth ends up as the default 1 and the prompt is still accepted, unlike in a preset,
        // where a depth that is no number stops the import.
        QCOMPARE(reading.prompts[1],
                 quotedJson("{'id':'s','name':'Text depth','content':'c','depth':1,'role':'system',"
                            "'position':'relative','enableStatus':'global'}"));
    }

    void legacyValuesMigrated()
    {
        const Transfer::Reading reading = readFixture("legacy_values.json");
        QVERIFY(reading.ok());
        QStringList values;
        // Status, position and role are joined with slashes, so a single list comparison covers
        // all three fields of every prompt.
        for (const Record &prompt : reading.prompts)
            values << InjectedPrompt::enableStatus(prompt) + "/" +
                          InjectedPrompt::position(prompt) + "/" + InjectedPrompt::role(prompt);
        // The last entry shows that a role is not translated: 相对 stays as it is in the role, while
        // the position beside it reads "relative".
        QCOMPARE(values, QStringList({"manual/chat_history/system", "disabled/chat_history/system",
                                      QString::fromUtf8("global/relative/相对")}));
    }

    void repeatedIdsGetNewOnes()
    {
        const Transfer::Reading reading = readFixture("repeated_id.json");
        QVERIFY(reading.ok());
        // The first prompt with an id keeps it, and the later one gets a generated id. This
        // happens while reading, before any import mode comes into play.
        QCOMPARE(InjectedPrompt::id(reading.prompts[0]), QStringLiteral("same"));
        QCOMPARE(InjectedPrompt::id(reading.prompts[1]), QStringLiteral("other"));
        QVERIFY(isUuid4(InjectedPrompt::id(reading.prompts[2])));

        // Merged, the three stay three prompts that can be deleted one by one.
        StorageService storage;
        test::wait(Transfer::importPrompts(storage, reading.prompts, Mode::Merge, {}));
        QCOMPARE(storedNames(), QStringList({"First", "Second", "Third"}));
        // Only First goes, because Third no longer shares its id.
        storage.deleteInjectedPrompt("same");
        QCOMPARE(storedNames(), QStringList({"Second", "Third"}));
    }

    void presetConverted()
    {
        // A preset is recognised but not converted yet: the reading is ok, its prompts are empty
        // and the raw items wait in presetItems. A caller has to look at isPreset before
        // importing, or it would import nothing.
        const Transfer::Reading reading = readFixture("preset.json");
        QVERIFY(reading.ok());
        QVERIFY(reading.isPreset);
        QVERIFY(reading.prompts.isEmpty());
        QCOMPARE(reading.presetItems.size(), 8);

        const Transfer::Reading extracted = Transfer::extractPreset(reading.presetItems);
        QVERIFY(extracted.ok());
        const qint64 m = kTransferNow.toMSecsSinceEpoch();
        // The id is the fixed time plus the item's index among all 8 items, so skipped items leave
        // gaps: "Deep" at index 4 gets m + 4 although it is the third prompt. The 7 in the group
        // name is the day of the month.
        auto expect = [m](int i, const char *name, const char *content, const char *role,
                          const char *position, int depth) {
            return Record{{"id", toStd(QString::number(m + i))},
                          {"name", name},
                          {"content", content},
                          {"role", role},
                          {"position", position},
                          {"depth", depth},
                          {"enableStatus", "manual"},
                          {"group", "Tavern Preset_7"}};
        };
        // Marker and blank items are skipped but counted; "injection_position" 0 with a depth
        // goes into the chat history, as the other front end places it.
        const QList<Record> expected = {
            expect(0, "Main Prompt", "Be helpful.", "system", "relative", 1),
            expect(3, "nameless", "No name here", "user", "relative", 1),
            expect(4, "Deep", "Depth four", "system", "chat_history", 4),
            expect(5, "Plain", "Neither key", "narrator", "relative", 1),
            expect(6, "Placed", "Position only", "system", "chat_history", 0),
            expect(7, "fraction", "Fraction", "system", "chat_history", 2),
        };
        // "Placed" ends at depth 0 and not at the default 1, "fraction" gets a whole depth, and
        // the role "narrator" is accepted although it is not one of the usual ones.
        QCOMPARE(extracted.prompts, expected);

        StorageService storage;
        const auto outcome = test::wait(Transfer::importPrompts(storage, extracted.prompts, Mode::Merge, {}));
        QCOMPARE(outcome.message, QStringLiteral("Successfully imported 6 new prompts"));
        // The converted records already carry every default, so the merge stores them exactly as
        // they are.
        QCOMPARE(storedPrompts(), expected);

        T::setChinese(true);
        // The group name is chosen at conversion, in the language set at that moment; the prompts
        // extracted earlier are not affected.
        const QList<Record> chinese = Transfer::_convertSillyTavernPrompts(reading.presetItems);
        QCOMPARE(InjectedPrompt::group(chinese[0]), QString::fromUtf8("酒馆预设_7"));
    }

    void presetWithATextDepthFails()
    {
        const Transfer::Reading reading = readFixture("preset_bad_depth.json");
        QVERIFY(reading.isPreset);
        PromptListWrites watch(m_prefs->store());
        // extractPreset turns the exception of the conversion into an Error reading, and the
        // prompts converted before the bad item are not handed over. The direct call at the end
        // shows the exception itself.
        const Transfer::Reading extracted = Transfer::extractPreset(reading.presetItems);
        QCOMPARE(extracted.kind, Kind::Error);
        QCOMPARE(extracted.message,
                 QStringLiteral("Import failed: \"injection_depth\" is not a number"));
        QVERIFY(extracted.prompts.isEmpty());
        QCOMPARE(watch.count(), 0);
        QVERIFY_THROWS_EXCEPTION(VantiError,
                                 Transfer::_convertSillyTavernPrompts(reading.presetItems));
    }

private:
    // Made new in init() and released in cleanup(), so it is valid inside the test functions only.
    std::unique_ptr<test::FreshPreferences> m_prefs;
};

// The moc file is included below because a class with Q_OBJECT is defined in this source file and
// not in a header.
VANTI_REGISTER_TEST(TestInjectedPromptTransfer)
#include "tst_injectedprompttransfer.moc"
