// The record of a new chat against golden files: tests/fixtures/chatlist/new_*.json each hold
// the dialog's inputs (lists, group switch, the chips chosen and released, switches, system
// prompt, stored defaults, language) and the expected record, key order included.
//
// To refresh the expected records after an intended change, run this test with
// VANTI_REFRESH_GOLDEN=1 (the files are rewritten in place), then review the diff by eye.
#include "tests/support/TestMain.h"

#include "core/chatlist/ChatRecordForm.h"
#include "core/chatlist/NewChatRecordBuilder.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"

#include <QDir>
#include <QFile>

using namespace vanti;

namespace {

// Handed to the builder along with kNewId in place of the real time and a random id, so that the
// golden files can hold both values.
const char *const kBuildTime = "2024-05-06T07:08:09.123";
const char *const kNewId = "3f2c1e9a-8b7d-4c6e-9f01-23456789abcd";

// A missing key or a value that is not an array gives an empty list, so a fixture may leave out
// lists it does not need.
QList<Record> listOf(const Record &fixture, const char *key)
{
    QList<Record> list;
    const auto it = fixture.find(key);
    if (it != fixture.end() && it->is_array())
        for (const Record &item : *it)
            list.append(item);
    return list;
}

// Absent and null stay apart: without the key the result is empty, while a key holding null gives
// an optional that contains a null record.
std::optional<Record> optionalOf(const Record &fixture, const char *key)
{
    const auto it = fixture.find(key);
    if (it == fixture.end())
        return std::nullopt;
    return *it;
}

// The form as the dialog leaves it after the fixture's clicks.
ChatRecordForm formOf(const Record &fixture)
{
    ChatRecordForm form;
    const auto initial = optionalOf(fixture, "initial_role_id");
    form.load(listOf(fixture, "roles"), listOf(fixture, "masks"), listOf(fixture, "apis"),
              json::getBool(fixture, "group_chat_enabled"),
              initial ? std::optional<QString>(json::toText(*initial)) : std::nullopt,
              optionalOf(fixture, "defaults"));
    for (const Record &action : listOf(fixture, "actions")) {
        // An action is a pair of name and value. The name decides the kind of value: text for
        // choosing and releasing, a bool for the switches, a number for the ratio. They run in
        // file order, since a release acts on what was chosen before it.
        const QString what = json::toText(action.at(0));
        const Record &value = action.at(1);
        if (what == QLatin1String("choose_role"))
            form.chooseRole(json::toText(value));
        else if (what == QLatin1String("release_role"))
            form.releaseRole(json::toText(value));
        else if (what == QLatin1String("choose_mask"))
            form.chooseMask(json::toText(value));
        else if (what == QLatin1String("release_mask"))
            form.releaseMask(json::toText(value));
        else if (what == QLatin1String("choose_api"))
            form.chooseApi(json::toText(value));
        else if (what == QLatin1String("role_play"))
            form.setRolePlayEnabled(value.get<bool>());
        else if (what == QLatin1String("long_term_memory"))
            form.longTermMemoryEnabled = value.get<bool>();
        else if (what == QLatin1String("allow_new_topic"))
            form.allowNewTopic = value.get<bool>();
        else if (what == QLatin1String("ratio"))
            form.chatDisplayRatio = value.get<double>();
        else
            qFatal("unknown action %s", qPrintable(what));
    }
    form.systemPrompt = json::getString(fixture, "system_prompt");
    return form;
}

// Keeps the record's own order, so comparing two of these lists also catches keys that have moved.
QStringList keysOf(const Record &record)
{
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

} // namespace

// Each fixture is one row: formOf() replays its clicks, the builder turns the form into a record,
// and that record is compared with the stored one by keys, then by values, then as text.
class TestNewChatRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void golden_data()
    {
        QTest::addColumn<QString>("path");
        const QDir dir(test::fixturePath(QStringLiteral("chatlist")));
        const QStringList files = dir.entryList({QStringLiteral("new_*.json")}, QDir::Files,
                                                QDir::Name);
        // A wrong fixture folder would list no files and so create no rows; the minimum turns that
        // into a failure.
        QVERIFY(files.size() >= 10);
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << dir.filePath(file);
    }
    void golden()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        auto fixture = json::tryParse(file.readAll());
        QVERIFY2(fixture && fixture->is_object(), qPrintable(path));
        // Closed before the refresh branch below, which writes to the same path.
        file.close();

        T::setChinese(json::getBool(*fixture, "chinese"));
        // The builder's clock counts microseconds, so the .123 of the constant arrives as 123000.
        const qint64 micros = isotime::parse(QString::fromLatin1(kBuildTime))->microsSinceEpoch();
        // The app's clock is elsewhere: only the injected one may be used.
        Clock::setFixed(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
        const NewChatRecordBuilder builder([micros] { return micros; },
                                           [] { return QString::fromLatin1(kNewId); });
        const ChatRecordForm form = formOf(*fixture);
        // The defaults go in twice, once into the form through load() and once here, from the same
        // fixture entry.
        const Record actual = builder.build(form, optionalOf(*fixture, "defaults"));

        if (qEnvironmentVariableIntValue("VANTI_REFRESH_GOLDEN") == 1) {
            (*fixture)["expected"] = actual;
            QVERIFY(AtomicFile::write(path, json::dumpPretty(*fixture).toUtf8() + '\n'));
            // A refresh run ends as skipped, not passed, because nothing was compared.
            QSKIP("golden file rewritten");
        }
        // A new fixture without "expected" yields a null record here. It has no keys, so the next
        // comparison fails and shows the keys that were built.
        const Record expected = fixture->value("expected", Record());
        // Must come before the loop: operator[] on a const record needs the key to exist, and
        // equal key lists guarantee that.
        QCOMPARE(keysOf(actual), keysOf(expected));
        // Value by value first, so that a failure names the key and both values instead of
        // printing two whole records.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(actual[it.key()] == it.value(),
                     qPrintable(QString::fromStdString(it.key()) + QStringLiteral(": ") +
                                json::dumpQ(actual[it.key()]) + QStringLiteral(" != ") +
                                json::dumpQ(it.value())));
        // Kinds matter too: reals stay reals and colours integers.
        QCOMPARE(json::dumpQ(actual), json::dumpQ(expected));
    }
};

VANTI_REGISTER_TEST(TestNewChatRecord)
#include "tst_newchatrecord.moc"
