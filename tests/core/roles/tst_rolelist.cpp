// The role list without widgets: order, search, and the save rule on the page's list and on the
// stored list (read-modify-write by id).
#include "core/platform/AppPaths.h"
#include "core/platform/Notifier.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/roles/RoleEditorState.h"
#include "core/roles/RoleList.h"
#include "core/storage/StorageService.h"
#include "tests/core/roles/CardTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>

using namespace vanti;

namespace {

Record role(const char *id, const char *name, const char *pinned = nullptr)
{
    Record r = Record::object();
    if (id)
        r["id"] = id;
    if (name)
        r["name"] = name;
    if (pinned)
        r["is_pinned"] = pinned;
    return r;
}

QStringList namesOf(const QList<Record> &roles)
{
    QStringList names;
    for (const Record &r : roles)
        names.append(json::getString(r, "name", QStringLiteral("<none>")));
    return names;
}

} // namespace

class TestRoleList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void sortsPinnedFirstThenByCodeUnits()
    {
        QList<Record> roles{role("1", "b"), role("2", "A"), role("3", "a"), role("4", nullptr)};
        RoleList::sortRoles(roles);
        QCOMPARE(namesOf(roles), (QStringList{"<none>", "A", "a", "b"}));
        roles[3]["is_pinned"] = "true";
        roles[0]["is_pinned"] = "false";
        RoleList::sortRoles(roles);
        QCOMPARE(namesOf(roles), (QStringList{"b", "<none>", "A", "a"}));
    }

    void filters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        // The unfiltered list keeps its order (a role added on top stays there).
        QTest::newRow("empty keeps order") << QString() << QStringList{"b", "A", "<none>", "a"};
        QTest::newRow("A finds both cases") << "A" << QStringList{"A", "a"};
        QTest::newRow("spaces list every named role sorted") << "  " << QStringList{"A", "a", "b"};
        QTest::newRow("no match") << "zz" << QStringList{};
    }
    void filters()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        const QList<Record> roles{role("1", "b"), role("2", "A"), role("3", nullptr),
                                  role("4", "a")};
        QCOMPARE(namesOf(RoleList::filterRoles(roles, query)), names);
    }

    void saveRule_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("same id replaced in place, name free to repeat")
            << QByteArray("{\"id\":\"r2\",\"name\":\"Ann\"}") << false
            << QStringList{"r1", "r2", "r3"} << QStringList{"Ann", "Ann", "Cid"} << false;
        QTest::newRow("same name confirmed: replaced, its id kept")
            << QByteArray("{\"id\":\"new\",\"name\":\"Bob\",\"x\":\"1\"}") << true
            << QStringList{"r1", "r2", "r3"} << QStringList{"Ann", "Bob", "Cid"} << false;
        QTest::newRow("same name not confirmed (auto-save): inserted at the top")
            << QByteArray("{\"id\":\"new\",\"name\":\"Bob\"}") << false
            << QStringList{"new", "r1", "r2", "r3"} << QStringList{"Bob", "Ann", "Bob", "Cid"}
            << true;
        QTest::newRow("new name: at the top though it sorts later")
            << QByteArray("{\"id\":\"new\",\"name\":\"Zed\"}") << true
            << QStringList{"new", "r1", "r2", "r3"} << QStringList{"Zed", "Ann", "Bob", "Cid"}
            << true;
    }
    void saveRule()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, confirmed);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        QFETCH(bool, inserted);
        QList<Record> roles{role("r1", "Ann"), role("r2", "Bob"), role("r3", "Cid")};
        const auto result = RoleList::applySave(roles, *json::tryParse(config), confirmed);
        QCOMPARE(test::idsOf(roles), ids);
        QCOMPARE(namesOf(roles), names);
        QCOMPARE(result.inserted, inserted);
        QCOMPARE(roles[result.index], result.config);
    }

    // Which saves may take over a stored role of the same name: only those the user confirmed.
    // The saves go through the rule above, so a wrong answer here overwrites another role.
    void replacesSameName_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("importConfirmed");
        QTest::addColumn<bool>("replaces");
        QTest::addColumn<QStringList>("names"); // the stored list after saving a new "Bob"
        const QStringList replaced{"Ann", "Bob", "Cid"};
        const QStringList added{"Bob", "Ann", "Bob", "Cid"};
        QTest::newRow("auto-save") << int(RoleSaveKind::AutoSave) << false << false << added;
        QTest::newRow("auto-save of an import the user let overwrite")
            << int(RoleSaveKind::AutoSave) << true << false << added;
        QTest::newRow("plain save") << int(RoleSaveKind::Save) << false << false << added;
        QTest::newRow("save of an import the user let overwrite")
            << int(RoleSaveKind::Save) << true << true << replaced;
        QTest::newRow("save after the editor's overwrite question")
            << int(RoleSaveKind::Overwrite) << false << true << replaced;
    }
    void replacesSameName()
    {
        QFETCH(int, kind);
        QFETCH(bool, importConfirmed);
        QFETCH(bool, replaces);
        QFETCH(QStringList, names);
        const bool answer = RoleList::replacesSameName(RoleSaveKind(kind), importConfirmed);
        QCOMPARE(answer, replaces);
        StorageService storage;
        storage.saveRoleConfigs({role("r1", "Ann"), role("r2", "Bob"), role("r3", "Cid")});
        RoleList::saveToStore(storage, test::cards::parsed("{\"id\":\"new\",\"name\":\"Bob\"}"),
                              answer);
        const QList<Record> stored = storage.getRoleConfigs();
        QCOMPARE(namesOf(stored), names);
        // The other Bob keeps its id either way; only a confirmed save takes it over.
        QCOMPARE(test::idsOf(stored).contains(QStringLiteral("new")), !replaces);
    }

    void sameNameOverwriteKeepsOtherKeysOfTheConfigOnly()
    {
        QList<Record> roles{role("r1", "Bob", "true")};
        const auto result =
            RoleList::applySave(roles, test::cards::parsed("{\"id\":\"new\",\"name\":\"Bob\"}"), true);
        // The replacing config is stored as given, apart from the id it takes over.
        QCOMPARE(toQ(json::dump(result.config)), QStringLiteral("{\"id\":\"r1\",\"name\":\"Bob\"}"));
    }

    // A write applies the change to the stored list: a role another screen stored after this
    // page loaded survives.
    void storeWritesReadModifyWrite()
    {
        StorageService storage;
        storage.saveRoleConfigs({role("r1", "Ann")});
        QList<Record> pageList = storage.getRoleConfigs();
        storage.saveRoleConfigs({role("r1", "Ann"), role("other", "Made elsewhere")});

        const auto result =
            RoleList::saveToStore(storage, test::cards::parsed("{\"id\":\"r9\",\"name\":\"Ann\"}"), true);
        RoleList::applySave(pageList, result.config, false);
        QCOMPARE(json::getString(result.config, "id"), QStringLiteral("r1"));
        QCOMPARE(test::idsOf(storage.getRoleConfigs()), (QStringList{"r1", "other"}));

        QVERIFY(test::wait(
            RoleList::updateStored(storage, "other", [](Record &r) { r["is_pinned"] = "true"; })));
        const quint64 revision = PreferenceStore::instance().revision("role_configs");
        QVERIFY(!test::wait(RoleList::updateStored(storage, "missing", [](Record &r) { r["x"] = "y"; })));
        QCOMPARE(PreferenceStore::instance().revision("role_configs"), revision); // nothing written
        const auto stored = storage.getRoleConfigs();
        QCOMPARE(json::getString(stored[1], "is_pinned"), QStringLiteral("true"));
        QCOMPARE(json::getString(stored[0], "name"), QStringLiteral("Ann"));
    }

    // A pin and an unpin of one role in quick succession: the first change is still being
    // made on the worker when the second is asked, and the second must land last.
    void changesOfTheListLandInTheOrderAsked()
    {
        StorageService storage;
        storage.saveRoleConfigs({role("r1", "Ann"), role("r2", "Bob")});
        // Shared with the workers, which may outlive a failed test function.
        struct Gate
        {
            QSemaphore inside;
            QSemaphore goOn;
            QMutex mutex;
            QStringList ran;
        };
        const auto gate = std::make_shared<Gate>();
        auto pinning = RoleList::updateStored(storage, "r2", [gate](Record &r) {
            gate->inside.release();
            gate->goOn.acquire();
            r["is_pinned"] = "true";
            const QMutexLocker lock(&gate->mutex);
            gate->ran << "pin";
        });
        const auto release = qScopeGuard([gate] { gate->goOn.release(); });
        QTRY_VERIFY_WITH_TIMEOUT(gate->inside.available() > 0, vanti::test::kWaitMs);
        auto unpinning = RoleList::updateStored(storage, "r2", [gate](Record &r) {
            r["is_pinned"] = "false";
            const QMutexLocker lock(&gate->mutex);
            gate->ran << "unpin";
        });
        gate->goOn.release();
        QVERIFY(test::wait(std::move(unpinning)));
        QVERIFY(test::wait(std::move(pinning)));
        QCOMPARE(json::getString(storage.getRoleConfigs()[1], "is_pinned"), QStringLiteral("false"));
        const QMutexLocker lock(&gate->mutex);
        QCOMPARE(gate->ran, (QStringList{"pin", "unpin"}));
    }

    // An unreadable stored list is refused as the getter refuses it, and left as it is.
    void changeOfAnUnreadableListThrows()
    {
        StorageService storage;
        PreferenceStore::instance().setStringLater("role_configs", "[{\"id\": ");
        bool thrown = false;
        try {
            test::wait(RoleList::updateStored(storage, "r1", [](Record &r) { r["x"] = "y"; }));
        } catch (const VantiError &e) {
            thrown = true;
            QCOMPARE(e.message(), QStringLiteral("Cannot read the stored role list"));
        }
        QVERIFY(thrown);
        QCOMPARE(PreferenceStore::instance().string("role_configs"), QStringLiteral("[{\"id\": "));
    }

    // A pin, a save and an automatic save of the list change it in memory at once and reach the
    // file with one batched write, on the store's worker (the guard fails a write on this
    // thread).
    void listWritesAreBatched()
    {
        PreferenceStore store(AppPaths::configDir() + QStringLiteral("/batched-roles.json"));
        PreferenceStore::setInstance(&store);
        StorageService storage;
        storage.saveRoleConfigs({role("r1", "Ann"), role("r2", "Bob")});
        QTRY_VERIFY(!store.hasPendingWrites());
        const qint64 writes = store.fileWrites();

        // The pin's list is made on a worker: the batch must not have been written meanwhile.
        store.setBatchInterval(600000);
        QVERIFY(test::wait(
            RoleList::updateStored(storage, "r2", [](Record &r) { r["is_pinned"] = "true"; })));
        RoleList::saveToStore(storage, role("r3", "Cy"), false);
        RoleList::saveToStore(storage, role("r4", "Ann"), RoleList::replacesSameName(RoleSaveKind::AutoSave, true));
        QCOMPARE(test::idsOf(storage.getRoleConfigs()), (QStringList{"r4", "r3", "r1", "r2"}));
        QCOMPARE(store.fileWrites(), writes);
        QVERIFY(test::written(store.flushAsync()));
        QCOMPARE(store.fileWrites(), writes + 1);
        const PreferenceStore reread(store.filePath());
        QCOMPARE(reread.getString(QStringLiteral("role_configs")), store.getString(QStringLiteral("role_configs")));
        PreferenceStore::setInstance(nullptr);
    }

    // The file cannot be written: the user is told, the list stays in memory for the retry.
    void refusedListWriteReachesTheUser()
    {
        const QString blocker = AppPaths::configDir() + QStringLiteral("/role-blocker");
        QVERIFY(QFile(blocker).open(QIODevice::WriteOnly));
        PreferenceStore store(blocker + QStringLiteral("/prefs.json"));
        store.setBatchInterval(10);
        PreferenceStore::setInstance(&store);
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        StorageService storage;
        QFuture<bool> written = storage.saveRoleConfigs({role("r1", "Ann")});
        QTRY_VERIFY(written.isFinished());
        QVERIFY(!written.result());
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().at(0).toInt(), int(Notifier::Error));
        QCOMPARE(toasts.first().at(1).toString(), QStringLiteral("Saving the role list failed"));
        QCOMPARE(test::idsOf(storage.getRoleConfigs()), QStringList{"r1"});
        PreferenceStore::setInstance(nullptr);
    }
};

VANTI_REGISTER_TEST(TestRoleList)
#include "tst_rolelist.moc"
