#include "core/backup/BackupPageState.h"

#include "core/backup/BackupService.h"
#include "core/backup/BackupZipReader.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/DownloadFolder.h"
#include "core/shell/ToastUtils.h"

#include <QCoroTimer>
#include <QPointer>
#include <chrono>

namespace vanti {

BackupPageState::BackupPageState(BackupService &service, Dialogs dialogs, QObject *parent)
    : QObject(parent), m_service(service), m_dialogs(std::move(dialogs)),
      m_options(RestoreSelection::defaultOptions()),
      m_detailed(RestoreSelection::emptyDetailedOptions())
{
}

bool BackupPageState::restoreOption(const QString &category) const
{
    const auto it = m_options.find(toStd(category));
    return it == m_options.end() || !it->is_boolean() || it->get<bool>();
}

void BackupPageState::setRestoreOption(const QString &category, bool on)
{
    m_options[toStd(category)] = on;
    Q_EMIT changed();
}

bool BackupPageState::itemChosen(const QString &category, const QString &itemKey) const
{
    const auto map = m_detailed.find(toStd(category));
    if (map == m_detailed.end() || !map->is_object())
        return true;
    const auto it = map->find(toStd(itemKey));
    return it == map->end() || RestoreSelection::isChosen(*it);
}

void BackupPageState::setItemChosen(const QString &category, const QString &itemKey, bool chosen)
{
    m_detailed[toStd(category)][toStd(itemKey)] = chosen;
    Q_EMIT changed();
}

void BackupPageState::setAllItemsChosen(const QString &category, bool chosen)
{
    Record &map = m_detailed[toStd(category)];
    if (!map.is_object())
        map = Record::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        it.value() = chosen;
    Q_EMIT changed();
}

Record BackupPageState::freshSelection(const Record &preview)
{
    Record out = Record::object();
    for (const QString &category : RestoreSelection::itemCategories()) {
        Record map = Record::object();
        const auto list = preview.is_object() ? preview.find(toStd(category)) : preview.end();
        if (preview.is_object() && list != preview.end() && list->is_array()) {
            // A key seen before keeps its place.
            auto &entries = map.get_ref<Record::object_t &>();
            for (const Record &item : *list) {
                if (item.is_object())
                    entries.emplace(toStd(RestoreSelection::itemKey(item)), Record(true));
            }
        }
        out[toStd(category)] = std::move(map);
    }
    return out;
}

void BackupPageState::setProgress(double progress, const QString &status)
{
    m_progress = progress;
    m_status = status;
    Q_EMIT changed();
}

QCoro::Task<void> BackupPageState::onCreateBackupPressed()
{
    QPointer<BackupPageState> self(this);
    const std::optional<QString> password = co_await m_dialogs.password(PasswordUse::Create);
    if (!self || !password)
        co_return;
    m_creating = true;
    setProgress(0.1, T::pick("准备创建备份...", "Preparing backup..."));
    setProgress(0.3, T::pick("正在打包数据...", "Packaging data..."));
    // The archive in the temporary folder holds every chat and API key. Once this flow is
    // over, saved, shared or not, nothing can reach it any more: it is removed then.
    QString archive;
    try {
        BackupService &service = m_service;
        archive = co_await service.createBackup(*password);
        if (!self) {
            auto discarding = BackupService::discardArchive(archive);
            co_await discarding;
            co_return;
        }
        setProgress(0.7, T::pick("正在保存备份文件...", "Saving backup file..."));
        const std::optional<bool> share = co_await m_dialogs.shareOrSave();
        if (!self) {
            auto discarding = BackupService::discardArchive(archive);
            co_await discarding;
            co_return;
        }
        if (share == true) {
            ShareOptions options;
            options.subject = T::pick("Vanti备份文件", "Vanti Backup File");
            options.text =
                T::pick("这是您的Vanti应用数据备份文件", "This is your Vanti app data backup file");
            QList<ShareFile> files{ShareFile::fromFile(archive)};
            auto share = ShareUtils::shareFiles(std::move(files), std::move(options));
            co_await share;
        } else {
            // The archive was made in the temporary folder, from which it is removed: the
            // user's copy goes to the download folder. A failure is told, and the flow goes on.
            DownloadFolder::Save saving;
            saving.file = archive;
            saving.savedText =
                T::pick("备份文件已保存到下载目录：", "Backup file saved to download directory: ");
            saving.toastMs = 5000;
            saving.progress = [this](double share) {
                setProgress(0.7 + 0.29 * share,
                            T::pick("正在保存备份文件...", "Saving backup file..."));
            };
            auto saved = DownloadFolder::save(std::move(saving), this);
            co_await saved;
        }
        auto discarding = BackupService::discardArchive(archive);
        co_await discarding;
        archive.clear();
        if (!self)
            co_return;
        setProgress(1.0, T::pick("备份完成！", "Backup completed!"));
        if (share == true)
            ToastUtils::showInfo(T::pick("备份创建成功", "Backup created successfully"));
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(T::pick("创建备份失败: ", "Failed to create backup: ") +
                                  describeError(e));
    }
    // A share that failed.
    if (!archive.isEmpty()) {
        auto discarding = BackupService::discardArchive(archive);
        co_await discarding;
    }
    if (self) {
        m_creating = false;
        Q_EMIT changed();
    }
}

QCoro::Task<void> BackupPageState::selectBackupFile()
{
    QPointer<BackupPageState> self(this);
    const std::optional<QString> file = co_await m_dialogs.pickFile();
    if (!self || !file || file->isEmpty())
        co_return;
    m_loadingPreview = true;
    setProgress(0.1, T::pick("正在分析备份文件...", "Analyzing backup file..."));
    BackupService &service = m_service;
    try {
        std::optional<Record> preview;
        try {
            preview = co_await service.getBackupPreview(*file, std::nullopt);
        } catch (const BackupPasswordError &) {
            // An encrypted archive: the password is asked below.
        }
        // Any other failure (not an archive at all, a damaged entry) is no case for a password:
        // it is told as a failed preview below.
        if (!self)
            co_return;
        if (!preview) {
            ToastUtils::showError(T::pick("此备份已加密，请输入密码。",
                                          "This backup is encrypted. Please enter the password."));
            const std::optional<QString> password = co_await m_dialogs.password(PasswordUse::Open);
            if (!self)
                co_return;
            if (!password) {
                m_loadingPreview = false;
                Q_EMIT changed();
                co_return;
            }
            try {
                preview = co_await service.getBackupPreview(*file, *password);
            } catch (const BackupPasswordError &) {
                // Only a refused password is blamed on the password: damage found once it
                // was accepted is told as it is, with the entry it is in, below.
                if (self) {
                    ToastUtils::showError(
                        T::pick("备份密码不正确。", "Incorrect backup password."));
                    m_loadingPreview = false;
                    Q_EMIT changed();
                }
                co_return;
            }
            if (!self)
                co_return;
            m_password = *password;
        }
        showPreview(*file, std::move(*preview));
    } catch (const std::exception &e) {
        if (self) {
            ToastUtils::showError(T::pick("预览备份失败: ", "Failed to preview backup: ") +
                                  describeError(e));
            m_loadingPreview = false;
            Q_EMIT changed();
        }
    }
}

QCoro::Task<void> BackupPageState::restoreBackup()
{
    QPointer<BackupPageState> self(this);
    if (!m_file) {
        ToastUtils::showError(T::pick("请先选择备份文件", "Please select a backup file"));
        co_return;
    }
    m_restoring = true;
    setProgress(0.1, T::pick("准备恢复备份...", "Preparing restore backup..."));
    try {
        const bool confirmed = co_await m_dialogs.confirmRestore();
        if (!self)
            co_return;
        if (confirmed) {
            setProgress(0.3, T::pick("正在解压缩备份文件...", "Unpacking backup file..."));
            // The restore goes on with what it was given, whatever the page does meanwhile
            // (a clear, or closing it). It answers false instead of raising, so a wrong
            // password ends as a failed restore.
            BackupService &service = m_service;
            const BackupService::RestoreResult result =
                co_await service.restoreBackupSelective(*m_file, m_options, m_detailed, m_password);
            if (!self)
                co_return;
            const bool ok = result.ok;
            setProgress(1.0, ok ? T::pick("恢复完成！", "Restore completed!")
                                : T::pick("恢复失败！", "Restore failed!"));
            if (ok) {
                // Entries the archive could not place safely, and files it could not read or
                // merge, are left out: the user learns how many, which and why, not a plain
                // success.
                const QString skipped = result.notice();
                if (skipped.isEmpty())
                    ToastUtils::showInfo(T::pick("恢复完成！", "Restore completed!"));
                else
                    ToastUtils::showWarning(T::pick("恢复完成！", "Restore completed! ") + skipped,
                                            5000);
                const std::chrono::milliseconds wait(Intervals::current().restartNoticeMs);
                co_await QCoro::sleepFor(wait);
                if (!self)
                    co_return;
                ToastUtils::showInfo(QStringLiteral("Please restart the application manually to "
                                                    "apply the restored settings."),
                                     5000);
                if (m_dialogs.restartNotice)
                    m_dialogs.restartNotice(skipped);
            } else if (result.error.isEmpty()) {
                ToastUtils::showError(T::pick("恢复失败！", "Restore failed!"));
            } else {
                // Why, in the user's words: a damaged backup reads differently from a full disk.
                ToastUtils::showError(T::pick("恢复失败！", "Restore failed! ") + result.error);
            }
        }
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(T::pick("恢复失败: ", "Restore failed: ") + describeError(e));
    }
    if (self) {
        m_restoring = false;
        Q_EMIT changed();
    }
}

void BackupPageState::showPreview(QString file, Record preview)
{
    m_detailed = freshSelection(preview);
    m_file = std::move(file);
    m_preview = std::move(preview);
    ++m_previewSerial;
    m_loadingPreview = false;
    Q_EMIT changed();
}

void BackupPageState::clearSelection()
{
    m_file.reset();
    m_preview.reset();
    ++m_previewSerial;
    m_options = RestoreSelection::defaultOptions();
    m_detailed = RestoreSelection::emptyDetailedOptions();
    Q_EMIT changed();
}

} // namespace vanti
