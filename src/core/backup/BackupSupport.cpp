/*
 * Builds the texts, errors and small lookups that backup, preview and restore share. The text
 * builders are told by a flag whether to answer in Chinese or English, while raise leaves that
 * choice to T::pick as it throws. The only state is the test hook, kept under one mutex so that
 * setting and calling it on different threads cannot overlap.
 */
#include "core/backup/BackupSupport.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <mutex>

namespace vanti::backup {

void log(const QString &line)
{
    qCDebug(lcStorage).noquote() << line;
}

void warn(const QString &line)
{
    qCWarning(lcStorage).noquote() << line;
}

namespace {

std::mutex g_treeHookMutex;
std::function<void(const QString &)> g_treeHook;

} // namespace

void setTreeHookForTests(std::function<void(const QString &name)> hook)
{
    const std::lock_guard lock(g_treeHookMutex);
    g_treeHook = std::move(hook);
}

void treeBuilt(const QString &name)
{
    // Held through the call too: a hook that itself calls treeBuilt or setTreeHookForTests would
    // deadlock.
    const std::lock_guard lock(g_treeHookMutex);
    if (g_treeHook)
        g_treeHook(name);
}

void raise(const char *zh, const char *en, const QString &detail)
{
    throw VantiError(T::pick(zh, en) + detail);
}

QString unreadableIndexText(bool chinese)
{
    return chinese ? QStringLiteral("备份文件已损坏或过大：无法读取其索引文件")
                   : QStringLiteral("The backup file is damaged or too large: its index cannot "
                                    "be read");
}

namespace {

// The first few names, joined.
QString named(const QStringList &names, bool chinese)
{
    constexpr qsizetype kNamed = 3;
    QString out = names.mid(0, kNamed).join(chinese ? QStringLiteral("、") : QStringLiteral(", "));
    // Five names a to e give "a, b, c, …"; exactly three are joined without the mark.
    if (names.size() > kNamed)
        out += chinese ? QStringLiteral("等") : QStringLiteral(", …");
    return out;
}

} // namespace

QString unreadableFilesText(const QStringList &names, bool chinese)
{
    // One arg call fills both places in a single pass, so a "%1" within a file name stays as it
    // is.
    return (chinese ? QStringLiteral("备份中已损坏或过大而无法读取的文件：%1 个（%2）")
                    : QStringLiteral("Files of the backup that are damaged or too large to read: "
                                     "%1 (%2)."))
        .arg(QString::number(names.size()), named(names, chinese));
}

QString notMergedFilesText(const QStringList &names, bool chinese)
{
    return (chinese ? QStringLiteral("未能合并而保留了本机原文件的文件：%1 个（%2）")
                    : QStringLiteral("Files not merged, your own kept as they were: %1 (%2)."))
        .arg(QString::number(names.size()), named(names, chinese));
}

// The pointer leads into the object itself, so it must not outlive the object or the member.
const Record *present(const Record &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

} // namespace vanti::backup
