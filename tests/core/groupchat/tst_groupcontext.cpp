// The context of one role's request in a group room, as golden cases: each file
// tests/fixtures/groupchat/context_*.json holds a room (roles, record, loaded messages,
// settings, template overrides, language, clock) and cases that lay their own keys over it
// ("record" merged as a JSON merge patch, every other key replaced) with the rows the request
// must carry. To refresh the expected rows after a deliberate change, run the test with
// VANTI_REFRESH_GOLDEN=1 (it rewrites the files in the source tree) and review the diff.
#include "core/groupchat/GroupContextBuilder.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>

using namespace vanti;

namespace {

QString contextFolder()
{
    return test::fixturePath(QStringLiteral("groupchat"));
}

Record readFixture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Record();
    return json::tryParse(file.readAll()).value_or(Record());
}

QList<Record> listOf(const Record &array)
{
    QList<Record> out;
    if (array.is_array()) {
        for (const Record &item : array)
            out.append(item);
    }
    return out;
}

// The file's set-up with the case's keys laid over it.
Record caseOf(const Record &file, const Record &c)
{
    Record merged = file;
    merged.erase("cases");
    merged.erase("about");
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (it.key() == "record")
            merged["record"].merge_patch(it.value());
        else
            merged[it.key()] = it.value();
    }
    return merged;
}

GroupContextInput inputOf(const Record &c)
{
    GroupContextInput input;
    input.roles = listOf(c.value("roles", Record::array()));
    const QString roleName = json::getString(c, "role");
    for (const Record &role : std::as_const(input.roles)) {
        if (json::getString(role, "name") == roleName)
            input.role = role;
    }
    input.chatRecord = c.value("record", Record::object());
    input.messages = listOf(c.value("messages", Record::array()));
    const Record settings = c.value("settings", Record::object());
    input.historyCount = int(json::getInt(settings, "historyCount", 20));
    input.maxTokens = int(json::getInt(settings, "maxTokens", 20000));
    input.customPrompts = c.value("customPrompts", Record::object());
    input.chinese = json::getString(c, "language") == QLatin1String("zh");
    input.userName = json::getString(c, "userName");
    input.now = QDateTime::fromString(json::getString(c, "now"), Qt::ISODate);
    return input;
}

Record rowsOf(const QList<Record> &rows)
{
    Record out = Record::array();
    for (const Record &row : rows)
        out.push_back(row);
    return out;
}

QStringList fixtureFiles()
{
    return QDir(contextFolder())
        .entryList({QStringLiteral("context_*.json")}, QDir::Files, QDir::Name);
}

} // namespace

class TestGroupContext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!fixtureFiles().isEmpty(), "no context fixtures");
        if (qEnvironmentVariableIsEmpty("VANTI_REFRESH_GOLDEN"))
            return;
        for (const QString &name : fixtureFiles()) {
            const QString path = contextFolder() + u'/' + name;
            Record file = readFixture(path);
            for (Record &c : file["cases"])
                c["expected"] = rowsOf(GroupContextBuilder::build(inputOf(caseOf(file, c))));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(json::dumpPretty(file).toUtf8() + '\n');
        }
    }

    void goldenCases_data()
    {
        QTest::addColumn<Record>("input");
        QTest::addColumn<Record>("expected");
        for (const QString &name : fixtureFiles()) {
            const Record file = readFixture(contextFolder() + u'/' + name);
            QVERIFY2(file.contains("cases"), qPrintable(name));
            for (const Record &c : file["cases"]) {
                const QString caseName = name + QStringLiteral(" / ") + json::getString(c, "name");
                QTest::newRow(qPrintable(caseName))
                    << caseOf(file, c) << c.value("expected", Record::array());
            }
        }
    }
    void goldenCases()
    {
        QFETCH(Record, input);
        QFETCH(Record, expected);
        const QList<Record> rows = GroupContextBuilder::build(inputOf(input));
        QCOMPARE(json::dumpPretty(rowsOf(rows)), json::dumpPretty(expected));
    }

    // The rows are new maps: the room's messages and roles are left as they were.
    void inputIsLeftUnchanged()
    {
        const Record file = readFixture(contextFolder() + QStringLiteral("/context_history.json"));
        GroupContextInput input = inputOf(caseOf(file, file["cases"][0]));
        const QList<Record> before = input.messages;
        const QList<Record> rolesBefore = input.roles;
        GroupContextBuilder::build(input);
        QCOMPARE(input.messages, before);
        QCOMPARE(input.roles, rolesBefore);
    }

    // A template override that is not text fails the request (the turn reports it).
    void overrideOfWrongTypeThrows()
    {
        const Record file = readFixture(contextFolder() + QStringLiteral("/context_rows.json"));
        GroupContextInput input = inputOf(caseOf(file, file["cases"][0]));
        input.customPrompts = Record{{"groupChatSystem", 5}};
        QVERIFY_THROWS_EXCEPTION(VantiError, GroupContextBuilder::build(input));
    }

    // Lines are made oldest first and only until the budget is passed; a left-out message
    // (marked "-") takes no room.
    void budgetFillsOldestFirst_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("budget");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("made");
        const QStringList lines{"aaaa", "-", "bb", "cccccc"};
        QTest::newRow("all fit") << lines << 100 << QStringList{"aaaa", "bb", "cccccc"} << 4;
        QTest::newRow("exactly reached") << lines << 12 << QStringList{"aaaa", "bb", "cccccc"} << 4;
        QTest::newRow("one over") << lines << 11 << QStringList{"aaaa", "bb"} << 4;
        QTest::newRow("oldest alone over: nothing newer made") << lines << 3 << QStringList() << 1;
        QTest::newRow("an empty line fits a budget of 0")
            << QStringList{"", "x"} << 0 << QStringList{""} << 2;
        QTest::newRow("no lines") << QStringList() << 10 << QStringList() << 0;
    }
    void budgetFillsOldestFirst()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, budget);
        QFETCH(QStringList, kept);
        QFETCH(int, made);
        int calls = 0;
        const QStringList out = GroupContextBuilder::linesWithinBudget(
            lines.size(),
            [&](qsizetype i) -> std::optional<QString> {
                ++calls;
                return lines[i] == u"-" ? std::nullopt : std::optional<QString>(lines[i]);
            },
            budget);
        QCOMPARE(out, kept);
        QCOMPARE(calls, made);
    }
};

VANTI_REGISTER_TEST(TestGroupContext)
#include "tst_groupcontext.moc"
