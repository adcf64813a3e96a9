#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vanti {

// The rules of the API config list that every owner of the list follows, so that after each
// change exactly one config is active (readers still tolerate any number: the first wins).
// All functions work on a copy the caller then saves with StorageService::saveApiConfigs.
class ApiConfigList
{
public:
    // The one config a fresh store answers: the preset provider's endpoint and models, no key.
    static Record seedConfig();
    // The preset provider's entry the seed is built from (id, apiSpec, apiBaseUrl, models).
    static Record presetProvider();
    static Record seedConfigFrom(const Record &providerEntry);

    // The keys the config editor writes, in its order ("isActive" is the list owners').
    static const QStringList &keys();
    // A new config as the editor starts it: a new id and the editor's defaults, not active.
    static Record newConfig();

    static bool isActive(const Record &config);
    static int activeCount(const QList<Record> &configs);

    // A new config becomes the only active one; active configs move after the others.
    static void add(QList<Record> &configs, Record config);
    // The config with that id becomes the only active one; the order stays.
    static bool activate(QList<Record> &configs, const QString &id);
    // Replaces the config of the same id, keeping its active flag; then reorders as add does.
    static bool replace(QList<Record> &configs, Record edited);
    // Removes a config while more than one is left; when it was active the first remaining one
    // becomes active. False (nothing changed) for the last config or an unknown id.
    static bool remove(QList<Record> &configs, const QString &id);
    // A copy of a config (stored, or the editor's current values) under a new id and name:
    // 35 keys, inactive, without the regex rules.
    static Record duplicateOf(const Record &source, const QString &newName);
    // Appends duplicateOf the config with that id; null for an unknown id.
    static Record duplicate(QList<Record> &configs, const QString &id, const QString &newName);

    // Active configs after inactive ones, each group in its order.
    static void moveActiveLast(QList<Record> &configs);

    // Positions of the configs whose name, base URL, chat or embedding model holds the query
    // (trimmed, any case); every position for a blank query.
    static QList<int> filter(const QList<Record> &configs, const QString &query);

    // A key as lists may show it: never more than its first four characters nor more than a
    // quarter of it, then a fixed row of dots.
    static QString maskKey(const QString &key);
};

} // namespace vanti
