#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti::ui {

// The working copy of the API config list of the settings page and its rules: the active
// config sorts last, a new config becomes the active one, editing keeps the active flag, and
// the last config is never deleted.
class ApiConfigList
{
public:
    const QList<Record> &configs() const { return m_configs; }
    void setConfigs(QList<Record> configs);

    static bool isActive(const Record &config);
    // Active configs after the others; stable otherwise.
    void sortConfigs();
    // Positions (in the full list) of the configs a query shows.
    QList<int> filtered(const QString &query) const;

    void add(Record config);
    void replace(int index, Record config);
    void activate(int index);
    bool canDelete() const { return m_configs.size() > 1; }
    // Removes the config at `index`; a removed active config passes the flag to the first.
    bool remove(int index);

    // A key as lists may show it: never more than its first four characters nor more than a
    // quarter of it.
    static QString maskKey(const QString &key);

private:
    QList<Record> m_configs;
};

} // namespace vanti::ui
