/*
 * Decodes, edits and encodes the stored list of discovery sources. The position in the list is
 * what counts while it is edited: load sorts by "order" once, move only shifts positions, and
 * encode writes the positions back as new order values. Nothing is saved here; callers hold the
 * list and store the encoded text.
 */
#include "core/roles/hub/HomeApiUrls.h"

#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"

#include <algorithm>

namespace vanti::hub {

QString HomeApiUrls::defaultUrl()
{
    // Asked at every call: a change of language switches the catalogue to the other hub.
    return T::isChinese() ? QStringLiteral("https://cards.vanti.app/cn")
                          : QStringLiteral("https://cards.vanti.app/global");
}

Record HomeApiUrls::makeEntry(const QString &url, qint64 nowMs, int order)
{
    Record entry = Record::object();
    entry["id"] = QString::number(nowMs).toStdString();
    entry["url"] = url.toStdString();
    entry["order"] = order;
    return entry;
}

QList<Record> HomeApiUrls::load(const std::optional<QString> &stored, qint64 nowMs)
{
    QList<Record> entries;
    // Only a missing setting yields the default source. A stored empty list stays empty.
    if (!stored) {
        entries.append(makeEntry(defaultUrl(), nowMs, 0));
        return entries;
    }
    const auto parsed = json::tryParse(*stored);
    const QString damaged =
        T::pick("发现页来源设置已损坏", "The discovery source settings are damaged");
    if (!parsed || !parsed->is_array())
        throw VantiError(damaged);
    for (const auto &item : *parsed) {
        // Checked for each item up front, so the sort below can read "order" as an integer without
        // a type error.
        if (!item.is_object() || !item.contains("order") || !item["order"].is_number_integer())
            throw VantiError(damaged);
        entries.append(item);
    }
    // Stable, so entries with equal orders keep their stored sequence.
    std::stable_sort(entries.begin(), entries.end(), [](const Record &a, const Record &b) {
        return a["order"].get<qint64>() < b["order"].get<qint64>();
    });
    return entries;
}

QString HomeApiUrls::encode(QList<Record> &entries)
{
    Record array = Record::array();
    for (int i = 0; i < entries.size(); ++i) {
        // Written into the caller's list as well, so the entries in memory match the encoded text:
        // orders 0, 5, 5 become 0, 1, 2.
        entries[i]["order"] = i;
        array.push_back(entries[i]);
    }
    return json::dumpQ(array);
}

// One of the two fields is filled: an empty warning means the address was accepted.
HomeApiUrls::Checked HomeApiUrls::validate(const QString &typed)
{
    const QString url = typed.trimmed();
    if (url.isEmpty())
        return {{}, T::pick("请输入API地址", "Please enter the API address")};
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        return {{},
                T::pick("API地址必须以http://或https://开头",
                        "API address must start with http:// or https://")};
    return {url, {}};
}

void HomeApiUrls::move(QList<Record> &entries, int from, int to)
{
    if (from < 0 || from >= entries.size())
        return;
    // Taking the entry out shifts those behind it up by one. Moving A in A B C D from 0 to 2 makes
    // to 1, which gives B A C D: A lands before C.
    if (from < to)
        --to;
    // After takeAt the list is one shorter, so size - 1 is the append position and the highest
    // valid index.
    to = std::clamp(to, 0, int(entries.size()) - 1);
    Record entry = entries.takeAt(from);
    entries.insert(to, std::move(entry));
}

} // namespace vanti::hub
