/*
 * Checks how a live page card reads its data file from the temp folder, and how the card looks
 * when painted. The fixture files are written once, before any case runs. Each data row then names
 * a chat id and a slug, and the loaded record is dumped back to JSON and compared with the
 * expected text. The picture case builds its card from inputs in memory.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/storage/PathUtils.h"
#include "ui/livepages/LivePageCardWidget.h"

#include <QDir>
#include <QFile>

using namespace vanti;
using namespace vanti::ui;

class TestLivePageCard : public QObject
{
    Q_OBJECT
    QString m_folder;

    // m_folder must be set and created before the first call. A failing QVERIFY returns from this
    // helper only; the caller carries on, with the test already marked as failed.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private Q_SLOTS:
    void initTestCase()
    {
        PathUtils::init();
        m_folder = PathUtils::documentsPath() + QStringLiteral("/livepage_temp");
        QDir().mkpath(m_folder);
        // File names are chat id, underscore, slug: "chat1" and "score" give chat1_score.json. The
        // spaces in the JSON are missing from the expected text, so a match shows the file was
        // parsed and not handed on raw.
        write(QStringLiteral("chat1_score.json"), "{\"home\": 2, \"away\": 1}");
        write(QStringLiteral("chat1_list.json"), "[1, 2]");
        write(QStringLiteral("chat1_broken.json"), "{\"home\": ");
        QDir().mkpath(PathUtils::documentsPath() + QStringLiteral("/elsewhere"));
        // A readable, valid object outside the temp folder. "../elsewhere/x" with "y" resolves to
        // this very file, so an empty result in that row cannot be explained by a missing file.
        QFile outside(PathUtils::documentsPath() + QStringLiteral("/elsewhere/x_y.json"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("{\"secret\": true}");
    }

    void loadFromTempFile_data()
    {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("expected"); // JSON, empty: none
        QTest::newRow("object") << "chat1" << "score" << "{\"home\":2,\"away\":1}";
        QTest::newRow("absent") << "chat1" << "nothing" << "";
        QTest::newRow("array") << "chat1" << "list" << "";
        QTest::newRow("damaged") << "chat1" << "broken" << "";
        QTest::newRow("chat id leading elsewhere") << "../elsewhere/x" << "y" << "";
        QTest::newRow("slug with a separator") << "chat1" << "a/../../elsewhere/x_y" << "";
    }

    void loadFromTempFile()
    {
        QFETCH(QString, chatId);
        QFETCH(QString, slug);
        QFETCH(QString, expected);
        const std::optional<Record> data = test::wait(LivePageCardWidget::loadFromTempFile(chatId, slug));
        // No record turns into a null QString, which compares equal to the empty text of the rows
        // that expect nothing.
        QCOMPARE(data ? json::dumpQ(*data) : QString(), expected);
    }

    void card()
    {
        LivePageCardWidget::Inputs inputs;
        inputs.config.slug = QStringLiteral("score");
        inputs.config.name = QStringLiteral("Scoreboard");
        inputs.config.icon = QStringLiteral("🏆");
        test::useLanguage(false);
        LivePageCardWidget card(inputs);
        card.resize(320, card.sizeHint().height());
        // The card paints its name itself.
        VANTI_VERIFY_PICTURE(&card, QStringLiteral("livepage_card"), {});
    }
};

VANTI_REGISTER_TEST(TestLivePageCard)
#include "tst_livepagecard.moc"
