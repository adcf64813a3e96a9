#pragma once

#include "core/livepages/LivePageConfig.h"

#include <QCoroTask>
#include <QList>
#include <optional>

namespace vanti {

class StorageService;

// Reads and writes the live page records. Never fails towards the caller: every error is
// logged and gives the neutral result (empty, none, false).
class LivePageManager
{
public:
    explicit LivePageManager(StorageService &storage) : m_storage(storage) {}

    // What a new page is made of; the optional fields stay absent when not given.
    struct NewPage
    {
        QString name;
        QString slug;
        QString htmlCode;
        std::optional<QString> icon;
        std::optional<QString> dataDefine;
        std::optional<QString> dataDemo;
        std::optional<QString> note;
        bool showIcon = true;

        // The record of these contents under `id`, created and updated at `nowMs`.
        LivePageConfig toRecord(QString id, qint64 nowMs) const;
    };

    // Every record, most recently updated first; empty on any failure (one unreadable row
    // empties the whole result).
    QCoro::Task<QList<LivePageConfig>> getAllLivePages();
    // The record with that slug; none when there is none or on failure.
    QCoro::Task<std::optional<LivePageConfig>> getLivePageBySlug(QString slug);
    QCoro::Task<std::optional<LivePageConfig>> getLivePageById(QString id);
    // Stores a new record under a new id, created and updated now. False when another record
    // holds the slug (also one stored by a create running at the same time) or on failure.
    // The slug's form is not checked here: callers check it with isValidSlug.
    QCoro::Task<bool> createLivePage(NewPage page);
    // Stores the record with its update time set to now (inserted again when it was deleted
    // meanwhile). False when another record holds its slug or on failure.
    QCoro::Task<bool> updateLivePage(LivePageConfig page);
    // True once the delete ran, also when no record had the id.
    QCoro::Task<bool> deleteLivePage(QString id);
    // Whether the slug has a valid form and no record other than `excludeId` holds it.
    QCoro::Task<bool> isSlugAvailable(QString slug, std::optional<QString> excludeId = {});
    // Lower-case letters, digits, "_" and "-", at least one.
    static bool isValidSlug(const QString &slug);

private:
    StorageService &m_storage;
};

} // namespace vanti
