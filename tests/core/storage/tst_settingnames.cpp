// Messages about stored settings name what the user made in the user's words, never the
// program's key for it, in both languages.
#include "core/platform/Bilingual.h"
#include "core/storage/SettingNames.h"
#include "tests/support/TestMain.h"

using namespace vanti;

class TestSettingNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { T::setChinese(false); }

    void namesWhatFailed_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("saving");
        QTest::addColumn<QString>("reading");
        QTest::newRow("roles") << "role_configs" << false << "Saving the role list failed"
                               << "Cannot read the stored role list";
        QTest::newRow("roles, zh") << "role_configs" << true << "保存角色列表失败"
                                   << "无法读取已保存的角色列表";
        QTest::newRow("masks") << "mask_configs" << false << "Saving the mask list failed"
                               << "Cannot read the stored mask list";
        QTest::newRow("a role's auto posting")
            << "moments_auto_config_role-7" << false
            << "Saving the moments auto posting settings failed"
            << "Cannot read the stored moments auto posting settings";
        QTest::newRow("a single setting")
            << "floating_ball_alpha" << false << "Saving the settings failed"
            << "Cannot read the stored settings";
        QTest::newRow("a single setting, zh") << "floating_ball_alpha" << true << "保存设置失败"
                                              << "无法读取已保存的设置";
        // Only a whole family name matches: a key that merely starts like a named one is not it.
        QTest::newRow("a longer key")
            << "role_configs_backup" << false << "Saving the settings failed"
            << "Cannot read the stored settings";
    }
    void namesWhatFailed()
    {
        QFETCH(QString, key);
        QFETCH(bool, chinese);
        QFETCH(QString, saving);
        QFETCH(QString, reading);
        T::setChinese(chinese);
        QCOMPARE(SettingNames::savingFailed(key), saving);
        QCOMPARE(SettingNames::cannotRead(key), reading);
    }
};

VANTI_REGISTER_TEST(TestSettingNames)
#include "tst_settingnames.moc"
