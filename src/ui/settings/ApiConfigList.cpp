/*
 * Holds an ordered list of config records and applies the rules for adding, editing, activating,
 * removing and searching them. The active mark is a string field in the record, so add() and
 * activate() clear it everywhere before setting one. Indexes refer to the current order, which
 * setConfigs(), add() and replace() may change by sorting, so look them up again after such a
 * call.
 */
#include "ui/settings/ApiConfigList.h"

#include <algorithm>

namespace vanti::ui {

void ApiConfigList::setConfigs(QList<Record> configs)
{
    m_configs = std::move(configs);
    sortConfigs();
}

bool ApiConfigList::isActive(const Record &config)
{
    return json::getString(config, "isActive") == QLatin1String("true");
}

void ApiConfigList::sortConfigs()
{
    // Just "inactive before active" counts as less, so equal flags keep their order: active A, B,
    // C becomes B, C, A.
    std::stable_sort(m_configs.begin(), m_configs.end(), [](const Record &a, const Record &b) {
        return !isActive(a) && isActive(b);
    });
}

QList<int> ApiConfigList::filtered(const QString &query) const
{
    QList<int> out;
    const QString needle = query.trimmed().toLower();
    for (int i = 0; i < m_configs.size(); ++i) {
        if (query.isEmpty()) {
            out.append(i);
            continue;
        }
        for (const char *key : {"name", "apiBaseUrl", "chatModel", "embeddingModel"}) {
            if (json::getString(m_configs[i], key).toLower().contains(needle)) {
                out.append(i);
                break;
            }
        }
    }
    return out;
}

void ApiConfigList::add(Record config)
{
    for (auto &c : m_configs)
        c["isActive"] = "false";
    config["isActive"] = "true";
    m_configs.append(std::move(config));
    sortConfigs();
}

void ApiConfigList::replace(int index, Record config)
{
    if (index < 0 || index >= m_configs.size())
        return;
    // The flag of the stored record wins over whatever the edited one carries.
    config["isActive"] = isActive(m_configs[index]) ? "true" : "false";
    m_configs[index] = std::move(config);
    sortConfigs();
}

void ApiConfigList::activate(int index)
{
    if (index < 0 || index >= m_configs.size())
        return;
    for (auto &c : m_configs)
        c["isActive"] = "false";
    m_configs[index]["isActive"] = "true";
}

bool ApiConfigList::remove(int index)
{
    if (!canDelete() || index < 0 || index >= m_configs.size())
        return false;
    const bool wasActive = isActive(m_configs[index]);
    m_configs.removeAt(index);
    if (wasActive && !m_configs.isEmpty())
        m_configs.first()["isActive"] = "true";
    return true;
}

QString ApiConfigList::maskKey(const QString &key)
{
    if (key.isEmpty())
        return {};
    // A 10-character key shows 2 characters, a 3-character key none; the fixed run of dots hides
    // the length.
    const qsizetype shown = std::min<qsizetype>(4, key.size() / 4);
    return key.left(shown) + QStringLiteral("••••••••");
}

} // namespace vanti::ui
