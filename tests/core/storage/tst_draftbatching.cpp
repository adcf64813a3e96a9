// Drafts are saved as the user types: the file is written in batches, and what was typed last
// is on disk once the application has quit.
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/Intervals.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/StorageService.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace vanti;

namespace {

const QString kTyped = QStringLiteral("The quick brown fox jumps over the lazy dog, 敏捷的棕色狐狸 ");

QString typedAfter(int keystrokes)
{
    QString text;
    while (text.size() < keystrokes)
        text += kTyped;
    return text.left(keystrokes);
}

// The helper process: an application that takes 100 keystrokes into a draft, then quits as a
// user would. It reports how often the preference file was written, how long the typing took
// and the batch interval.
int draftBurst(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    PreferenceStore store(QString::fromLocal8Bit(argv[2]));
    PreferenceStore::setInstance(&store);
    PreferenceStore::flushOnQuit();
    StorageService storage;
    int keystrokes = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, &app, [&] {
        storage.saveDraftMessage(QStringLiteral("chat-1"), typedAfter(++keystrokes));
        if (keystrokes == 100) {
            typing.stop();
            QCoreApplication::quit();
        }
    });
    typing.start(2);
    const int code = QCoreApplication::exec();
    std::printf("typed_ms=%lld batch_ms=%d writes=%lld\n", static_cast<long long>(clock.elapsed()),
                Intervals::current().preferenceBatchMs, static_cast<long long>(store.fileWrites()));
    std::fflush(stdout);
    PreferenceStore::setInstance(nullptr);
    return code;
}

[[maybe_unused]] const bool draftBurstMode =
    test::registerChildMode("--draft-burst", &draftBurst);

} // namespace

class TestDraftBatching : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void burstIsWrittenOnceOrTwiceAndWhollyAfterQuit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--draft-burst"), path});
        child.start();
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitCode(), 0);
        const QByteArray out = child.readAllStandardOutput();
        const qsizetype at = out.indexOf("writes=");
        QVERIFY2(at >= 0, out.constData());
        const int writes = out.mid(at + 7).trimmed().toInt();
        const auto number = [&out](const char *key) {
            const qsizetype from = out.indexOf(key) + qsizetype(std::strlen(key));
            return out.mid(from, out.indexOf(' ', from) - from).toLongLong();
        };
        // One batch per interval the typing lasted (a busy machine stretches the 2 ms
        // keystrokes), and the last one at quit: on an idle machine that is one or two.
        const qint64 batchMs = std::max<qint64>(1, number("batch_ms="));
        const qint64 allowed = 2 + number("typed_ms=") / batchMs;
        QVERIFY2(writes >= 1 && writes <= allowed, out.constData());
        QVERIFY2(writes < 100, out.constData());

        PreferenceStore reread(path);
        PreferenceStore::setInstance(&reread);
        StorageService storage;
        QCOMPARE(storage.getDraftMessage(QStringLiteral("chat-1")), typedAfter(100));
        PreferenceStore::setInstance(nullptr);
    }

    // The draft of a sent message is gone from the file at once, not after the batch interval:
    // an app killed right after the send does not offer the sent text again.
    void sentDraftIsClearedOnDiskAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        PreferenceStore store(path);
        store.setBatchInterval(60'000);
        PreferenceStore::setInstance(&store);
        StorageService storage;
        storage.saveDraftMessage(QStringLiteral("chat-1"), QStringLiteral("Hello there"));
        storage.saveDraftMessage(QStringLiteral("chat-2"), QStringLiteral("Kept"));
        QVERIFY(test::written(store.flushAsync()));
        QVERIFY(PreferenceStore(path).string(QStringLiteral("draft_messages")).contains("Hello there"));

        storage.clearSentDraft(QStringLiteral("chat-1"));
        QTRY_VERIFY(!store.hasPendingWrites());
        PreferenceStore reread(path);
        PreferenceStore::setInstance(&reread);
        QCOMPARE(storage.getDraftMessage(QStringLiteral("chat-1")), QString());
        QCOMPARE(storage.getDraftMessage(QStringLiteral("chat-2")), QStringLiteral("Kept"));
        PreferenceStore::setInstance(nullptr);
    }
};

VANTI_REGISTER_TEST(TestDraftBatching)
#include "tst_draftbatching.moc"
