/*
 * Drives MomentsAutoLog, which keeps its log as a JSON array of strings on disk, and checks the
 * form of the lines MomentAutoScheduler puts into it. Each test runs in its own temporary
 * documents folder with the log's state reset, seeds the file where it needs one, logs or clears,
 * and then compares the file or the lines in memory. log() and clear() are called without waiting,
 * so the file is read back only after flush() has been awaited.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/moments/MomentAutoScheduler.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::test;

namespace autologtest {

// Both ends are included, and a last below first gives an empty list: numbered(1, 0) seeds the
// empty array for the row "none" of latest().
QStringList numbered(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out << QStringLiteral("line %1").arg(i);
    return out;
}

// The messages of log lines (what follows the time and the two spaces).
QStringList messages(const QStringList &lines)
{
    QStringList out;
    // Cuts at the first pair of spaces and keeps all that follows, so a message with double spaces
    // of its own stays whole.
    for (const QString &line : lines)
        out << line.section(QStringLiteral("  "), 1);
    return out;
}

} // namespace autologtest

using namespace autologtest;

class TestMomentsAutoLog : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_documents;

    QString path() const { return m_documents->filePath(QStringLiteral("logs/moments_auto_log.json")); }

    void writeFile(const QByteArray &bytes)
    {
        const DiskGuard::Allowed preparing("a test's own preparation");
        QDir().mkpath(m_documents->filePath(QStringLiteral("logs")));
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void writeLines(const QStringList &lines)
    {
        Record array = Record::array();
        for (const QString &line : lines)
            array.push_back(toStd(line));
        writeFile(QByteArray::fromStdString(array.dump()));
    }
    // The file's lines; `ok` false when it is no array.
    QStringList fileLines(bool *isArray = nullptr)
    {
        const DiskGuard::Allowed reading("a test's check of a written file");
        QFile file(path());
        // A missing file returns here without touching *isArray, so callers start it at false and
        // a true proves that an array was read.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const std::optional<Record> parsed = json::tryParse(file.readAll());
        if (isArray)
            *isArray = parsed && parsed->is_array();
        QStringList out;
        if (parsed && parsed->is_array())
            for (const Record &line : *parsed)
                out << toQ(line.get<std::string>());
        return out;
    }

private Q_SLOTS:
    void init()
    {
        // The log is reached through static calls, so its state outlives a test; it is dropped
        // before the roots point at the new folder.
        MomentsAutoLog::resetForTests();
        m_documents = std::make_unique<QTemporaryDir>();
        PathUtils::setRootsForTests(m_documents->path(), m_documents->filePath(QStringLiteral("cache")));
    }
    void cleanup()
    {
        // Pending writes end while the folder is still set; once PathUtils is reset there is no
        // folder to write to.
        wait(MomentsAutoLog::flush());
        MomentsAutoLog::resetForTests();
        PathUtils::resetForTests();
    }

    void keepsTheNewest500()
    {
        writeLines(numbered(1, 500));
        QCOMPARE(wait(MomentsAutoLog::latestLoaded()).size(), 100);
        MomentsAutoLog::log(QStringLiteral("one more"));
        wait(MomentsAutoLog::flush());
        const QStringList lines = fileLines();
        QCOMPARE(lines.size(), 500);
        QCOMPARE(lines.first(), QStringLiteral("line 2"));
        QCOMPARE(messages({lines.last()}), QStringList{QStringLiteral("one more")});
    }

    void longFileLoadsItsNewest500()
    {
        writeLines(numbered(1, 800));
        MomentsAutoLog::log(QStringLiteral("next"));
        wait(MomentsAutoLog::flush());
        const QStringList lines = fileLines();
        QCOMPARE(lines.size(), 500);
        QCOMPARE(lines.first(), QStringLiteral("line 302"));
        QCOMPARE(lines.at(498), QStringLiteral("line 800"));
    }

    void objectFileIsReplaced()
    {
        // Valid JSON but no array: its content is not taken over, and the next write puts an array
        // in its place.
        writeFile(R"({"lines": ["old"]})");
        MomentsAutoLog::log(QStringLiteral("first"));
        wait(MomentsAutoLog::flush());
        bool isArray = false;
        const QStringList lines = fileLines(&isArray);
        QVERIFY(isArray);
        QCOMPARE(messages(lines), QStringList{QStringLiteral("first")});
    }

    void latest_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("first");
        QTest::newRow("150") << 150 << 51;
        QTest::newRow("30") << 30 << 1;
        QTest::newRow("none") << 0 << 0;
    }
    void latest()
    {
        QFETCH(int, stored);
        QFETCH(int, first);
        writeLines(numbered(1, stored));
        const QStringList latest = wait(MomentsAutoLog::latestLoaded());
        QCOMPARE(latest, stored ? numbered(first, stored) : QStringList());
    }

    void emptyMessageWritesNothing()
    {
        MomentsAutoLog::log(QString());
        wait(MomentsAutoLog::flush());
        QVERIFY(!QFile::exists(path()));
        QVERIFY(MomentsAutoLog::latest().isEmpty());
    }

    void linesBeforeTheFolderIsKnownFollowTheFile()
    {
        writeLines(numbered(1, 3));
        // Takes the folder away: "early" stays in memory through the flush, and the first write
        // after the folder returns puts it behind the three lines already in the file.
        PathUtils::resetForTests();
        MomentsAutoLog::log(QStringLiteral("early"));
        wait(MomentsAutoLog::flush());
        QCOMPARE(fileLines(), numbered(1, 3)); // nothing written without the folder
        PathUtils::setRootsForTests(m_documents->path(), m_documents->filePath(QStringLiteral("cache")));
        MomentsAutoLog::log(QStringLiteral("late"));
        wait(MomentsAutoLog::flush());
        const QStringList lines = fileLines();
        QCOMPARE(lines.mid(0, 3), numbered(1, 3));
        QCOMPARE(messages(lines.mid(3)), QStringList({"early", "late"}));
    }

    void clearEmptiesTheFile()
    {
        writeLines(numbered(1, 10));
        MomentsAutoLog::clear();
        wait(MomentsAutoLog::flush());
        bool isArray = false;
        QVERIFY(fileLines(&isArray).isEmpty());
        // Clearing leaves a file with an empty array instead of removing it; a missing file would
        // leave isArray false.
        QVERIFY(isArray);
        QVERIFY(MomentsAutoLog::latest().isEmpty());
    }

    void schedulerLinesHaveTheirForm()
    {
        MomentAutoScheduler::_record(QStringLiteral("MomentAutoScheduler - 角色 Mia 时间组 0 详情: hour=")
                                     + MomentAutoScheduler::formatReal(9.0) + QStringLiteral("h"));
        const QStringList lines = wait(MomentsAutoLog::latestLoaded());
        QCOMPARE(lines.size(), 1);
        static const QRegularExpression form(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  MomentAutoScheduler - )"));
        QVERIFY2(form.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        QVERIFY(lines.first().contains(QStringLiteral("hour=9.0h")));
        // Whole numbers keep one decimal, as 9.0 does above; 28/3 is written with the 16 digits
        // needed to read back the same double.
        QCOMPARE(MomentAutoScheduler::formatReal(28.0 / 3.0), QStringLiteral("9.333333333333334"));
        QCOMPARE(MomentAutoScheduler::formatReal(13.5), QStringLiteral("13.5"));
    }
};

VANTI_REGISTER_TEST(TestMomentsAutoLog)
#include "tst_momentsautolog.moc"
