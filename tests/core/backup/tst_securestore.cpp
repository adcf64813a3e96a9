// Runs on a private session bus with an unlocked keyring of its own
// (tests/support/with-secret-service, chosen by CMake for tests that name it).
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/backup/SecureStore.h"
#include "core/platform/Ids.h"

using namespace vanti;

class TestSecureStore : public QObject
{
    Q_OBJECT

    // Entries of each run under a service name of their own.
    SecureStore m_store{QStringLiteral("vanti-test-") + newUuid()};

private Q_SLOTS:
    void absentEntryReadsAsNothing()
    {
        QCOMPARE(test::wait(m_store.read(QStringLiteral("never-written"))), std::nullopt);
        // Removing what is not there succeeds.
        test::wait(m_store.remove(QStringLiteral("never-written")));
    }

    void writeReadOverwriteRemove_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("key") << QStringLiteral("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=");
        QTest::newRow("json") << QStringLiteral("{\"alg\":\"AES-256-GCM\",\"salt\":\"x\"}");
        QTest::newRow("chinese") << QStringLiteral("密钥 🔑");
        QTest::newRow("empty") << QString(QLatin1String(""));
    }
    void writeReadOverwriteRemove()
    {
        QFETCH(QString, value);
        const QString key = QStringLiteral("entry-") + QString::fromLatin1(QTest::currentDataTag());
        test::wait(m_store.write(key, QStringLiteral("first")));
        test::wait(m_store.write(key, value));
        const std::optional<QString> read = test::wait(m_store.read(key));
        QVERIFY(read);
        QCOMPARE(*read, value);
        test::wait(m_store.remove(key));
        QCOMPARE(test::wait(m_store.read(key)), std::nullopt);
    }

    void servicesAreApart()
    {
        SecureStore other(m_store.serviceName() + QStringLiteral("-other"));
        test::wait(m_store.write(QStringLiteral("cloud_key"), QStringLiteral("mine")));
        QCOMPARE(test::wait(other.read(QStringLiteral("cloud_key"))), std::nullopt);
        test::wait(m_store.remove(QStringLiteral("cloud_key")));
    }
};

VANTI_REGISTER_TEST(TestSecureStore)
#include "tst_securestore.moc"
