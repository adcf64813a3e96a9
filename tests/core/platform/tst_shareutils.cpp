/*
 * Checks how share requests pass from ShareUtils to the installed ShareFacility, and how its
 * answers come back as a status or a thrown VantiError. A fresh recording facility is installed
 * before each test. The test scripts its outcomes, drives the share coroutine to its end with
 * test::wait, and then compares both the result and the recorded requests. The data table covers
 * the fallback: a failed file share is retried as a text share when there is text to send.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/ShareFacility.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"

#include <QFileInfo>

using namespace vanti;

namespace sharetest {
// A facility that answers as scripted and records what it was asked.
class RecordingFacility : public ShareFacility
{
public:
    // An answer, or a failure with this message.
    struct Outcome
    {
        // Held as an int so that a row can script a value beyond the named ones, such as the 7 in
        // shareFiles_data.
        int status = int(Status::completed);
        QString error;
    };
    Outcome fileOutcome;
    Outcome textOutcome;
    // One entry is added per call, so the size of this list and of textShares tells how often each
    // share was asked for.
    QList<QList<File>> fileShares;
    QList<QPair<QString, std::optional<QString>>> textShares;
    // Overwritten by each file share, so these two hold the values of the latest call.
    std::optional<QString> fileSubject;
    std::optional<QString> fileText;

    QCoro::Task<Status> shareText(QString text, std::optional<QString> subject) override
    {
        // Recorded before the answer, so a share that then fails still counts as asked for.
        textShares.append({text, subject});
        co_return answer(textOutcome);
    }
    QCoro::Task<Status> shareFiles(QList<File> files, std::optional<QString> subject,
                                   std::optional<QString> text) override
    {
        fileShares.append(files);
        fileSubject = subject;
        fileText = text;
        co_return answer(fileOutcome);
    }

private:
    static Status answer(const Outcome &outcome)
    {
        // A message takes precedence over the status, so the status of a failing outcome is never
        // read.
        if (!outcome.error.isEmpty())
            throw VantiError(outcome.error);
        return Status(outcome.status);
    }
};

// Gives the message of a VantiError, or an empty string when the run finishes. Other exceptions
// pass through and fail the test.
QString errorOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const VantiError &e) {
        return e.message();
    }
    return {};
}
} // namespace sharetest

using namespace sharetest;
using Outcome = RecordingFacility::Outcome;
// QTest::addColumn and QFETCH need both types known to the meta-type system.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestShareUtils : public QObject
{
    Q_OBJECT
    std::shared_ptr<RecordingFacility> m_facility;

private Q_SLOTS:
    // Qt Test calls this before every data row too, so the recorded lists start empty for each
    // row.
    void init()
    {
        m_facility = std::make_shared<RecordingFacility>();
        ShareFacility::install(m_facility);
    }
    void cleanup() { ShareFacility::install(nullptr); }

    void shareFiles_data()
    {
        QTest::addColumn<Outcome>("file");
        QTest::addColumn<Outcome>("text");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<int>("result"); // -1: fails
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("textShared");
        const Outcome completed{int(ShareFacility::Status::completed), {}};
        const Outcome dismissed{int(ShareFacility::Status::dismissed), {}};
        const Outcome unavailable{int(ShareFacility::Status::unavailable), {}};
        const Outcome later{7, {}};
        const Outcome fileFails{0, "no file share"};
        const Outcome textFails{0, "no text share"};
        const std::optional<QString> text = QString("Screenshot from Vanti");
        using S = ShareResultStatus;
        // The text share is scripted to fail here, so a needless fallback after a completed file
        // share would not go unnoticed.
        QTest::newRow("completed") << completed << textFails << text << int(S::success) << ""
                                   << false;
        QTest::newRow("dismissed") << dismissed << completed << text << int(S::dismissed) << ""
                                   << false;
        QTest::newRow("unavailable") << unavailable << completed << text << int(S::unavailable)
                                     << "" << false;
        QTest::newRow("an answer after those") << later << completed << text
                                               << int(S::unavailable) << "" << false;
        // The file error is swallowed once the text share answers: the result is dismissed and
        // nothing is thrown.
        QTest::newRow("failed with text: the text share's status")
            << fileFails << dismissed << text << int(S::dismissed) << "" << true;
        QTest::newRow("failed without text") << fileFails << completed << std::optional<QString>()
                                             << -1 << "no file share" << false;
        // The optional is set but its string is empty. That counts as no text, so no fallback
        // happens and the file error surfaces.
        QTest::newRow("failed with empty text") << fileFails << completed
                                                << std::optional<QString>(QString()) << -1
                                                << "no file share" << false;
        QTest::newRow("both fail: the text error")
            << fileFails << textFails << text << -1 << "no text share" << true;
    }
    void shareFiles()
    {
        QFETCH(Outcome, file);
        QFETCH(Outcome, text);
        QFETCH(std::optional<QString>, message);
        QFETCH(int, result);
        QFETCH(QString, error);
        QFETCH(bool, textShared);
        m_facility->fileOutcome = file;
        m_facility->textOutcome = text;
        const ShareFile json{"/tmp/export/rules.json", QString("My rules.json"),
                             QString("application/json")};
        const ShareOptions options{QString("Subject"), message};
        // Must be registered before the share runs. Qt Test also fails the test if an expected
        // message never arrives, so this checks that the failure is logged.
        if (!file.error.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "分享文件失败: no file share");
        // The "completed" row has a text error as well, but its text share is never asked for, so
        // no warning may be expected there.
        if (textShared && !text.error.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "分享文本失败: no text share");
        ShareResult shared;
        // On a throw the assignment does not happen and shared keeps its default, which is why the
        // status is compared only for results from 0 up.
        const QString thrown =
            errorOf([&] { shared = test::wait(ShareUtils::shareFiles({json}, options)); });
        QCOMPARE(thrown, error);
        if (result >= 0)
            QCOMPARE(int(shared.status), result);
        // The file is handed over by path and type; its display name stays behind.
        QCOMPARE(m_facility->fileShares.size(), 1);
        QCOMPARE(m_facility->fileShares[0].size(), 1);
        QCOMPARE(m_facility->fileShares[0][0].path, QString("/tmp/export/rules.json"));
        QCOMPARE(m_facility->fileShares[0][0].mimeType, QString("application/json"));
        QCOMPARE(m_facility->fileSubject, std::optional<QString>("Subject"));
        QCOMPARE(m_facility->fileText, message);
        QCOMPARE(m_facility->textShares.size(), textShared ? 1 : 0);
        if (textShared) {
            // Each row with textShared set carries a text, so message holds a value here.
            QCOMPARE(m_facility->textShares[0].first, *message);
            QCOMPARE(m_facility->textShares[0].second, std::optional<QString>("Subject"));
        }
    }

    void shareText()
    {
        m_facility->textOutcome = {int(ShareFacility::Status::dismissed), {}};
        QCOMPARE(test::wait(ShareUtils::shareText(QString("S"), "body")).status,
                 ShareResultStatus::dismissed);
        QCOMPARE(m_facility->textShares.size(), 1);
        // ShareUtils takes the subject first and the facility takes the text first; these two
        // checks would catch a swap.
        QCOMPARE(m_facility->textShares[0].first, QString("body"));
        QCOMPARE(m_facility->textShares[0].second, std::optional<QString>("S"));
        m_facility->textOutcome = {0, "mail refused"};
        QTest::ignoreMessage(QtWarningMsg, "分享文本失败: mail refused");
        QCOMPARE(errorOf([] { test::wait(ShareUtils::shareText(std::nullopt, "body")); }),
                 QString("mail refused"));
        // Index 1 is the second, failing call: a missing subject arrives as nullopt, not as an
        // empty string.
        QCOMPARE(m_facility->textShares[1].second, std::nullopt);
    }

    void withoutFacilityUnavailable()
    {
        // Takes away the facility that init() installed. Both shares must then answer unavailable
        // rather than throw.
        ShareFacility::install(nullptr);
        QCOMPARE(test::wait(ShareUtils::shareFiles({ShareFile::fromFile("/tmp/a.json")})).status,
                 ShareResultStatus::unavailable);
        QCOMPARE(test::wait(ShareUtils::shareText(std::nullopt, "x")).status,
                 ShareResultStatus::unavailable);
    }

    void fromFile()
    {
        // Covers the overloads for a path string and for a QFileInfo; both leave name and type
        // unset.
        for (const ShareFile &file :
             {ShareFile::fromFile("/tmp/a.json"), ShareFile::fromFile(QFileInfo("/tmp/a.json"))}) {
            QCOMPARE(file.path, QString("/tmp/a.json"));
            QVERIFY(!file.name);
            QVERIFY(!file.mimeType);
        }
    }
};

VANTI_REGISTER_TEST(TestShareUtils)
#include "tst_shareutils.moc"
