#pragma once

#include "platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <memory>

namespace vanti {

class PreferenceStore;
class DbService;

// The persistence facade over the preference store, the content files and the database.
// Pages and services make their own instances freely: they are cheap, and all of them share
// the one preference store and the one database connection.
//
// Each area keeps its operations in its own source file (StorageService_<area>.cpp) and its
// declarations in its own section below.
class StorageService
{
public:
    StorageService();
    ~StorageService();
    StorageService(const StorageService &) = delete;
    StorageService &operator=(const StorageService &) = delete;

    PreferenceStore &prefs() const;

    // ---- Database: connection (StorageService.cpp) ----

    // This object's own database access (sharing the one connection).
    DbService &dbService() const;
    // Waits once per object for the shared connection (opened and migrated on first use).
    // Throws what the open throws.
    QCoro::Task<void> ensureDatabaseInitialized();

    // ---- Chat records and messages (StorageService_chats.cpp) ----

    // ---- Preference keys and record lists (StorageService_prefs.cpp) ----

    // ---- Content files (StorageService_files.cpp) ----

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vanti
