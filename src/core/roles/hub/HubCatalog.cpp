/*
 * Fetches the configured sources one after another and merges their cards into one list for the
 * interface. fetchAll resets the state, then awaits fetchSource for each source; that downloads
 * the reply and parses it on a worker, and merge adds the result back in the coroutine. The shared
 * state is guarded by m_generation and a QPointer, which are checked after each network wait and
 * before results are merged, so a superseded fetch changes nothing. Listeners learn of each step
 * through changed().
 */
#include "core/roles/hub/HubCatalog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/roles/hub/HomeApiUrls.h"
#include "core/roles/hub/HubFetch.h"

#include <QCoreApplication>
#include <QPointer>

namespace vanti::hub {

namespace {

// Indexed by GenderTab, so the order must follow that enum. The empty slot for All is not compared
// with any card.
const char *const kGenders[] = {"", "male", "female", "other"};

// The server's version and build, read from the first source for a diagnostic line only.
void logServerVersion(const Record &reply)
{
    // Errors are caught here because a malformed version or build must not cost the source its
    // cards.
    try {
        QString version;
        if (const auto it = reply.find("version"); it != reply.end() && !it->is_null()) {
            if (!it->is_string())
                throw VantiError(QStringLiteral("\"version\" is not a text"));
            version = toQ(it->get_ref<const std::string &>());
        }
        qint64 build = 0;
        if (const auto it = reply.find("build"); it != reply.end() && !it->is_null()) {
            bool ok = it->is_number_integer();
            // An integer is accepted directly or as text: "42" gives 42, while "42a" clears ok and
            // ends in the log line of the handler.
            if (ok)
                build = it->get<qint64>();
            else if (it->is_string())
                build = toQ(it->get_ref<const std::string &>()).toLongLong(&ok);
            if (!ok)
                throw VantiError(QStringLiteral("\"build\" is not an integer"));
        }
        qCInfo(lcRoles).noquote() << QStringLiteral("hub server version %1 build %2, app %3")
                                         .arg(version)
                                         .arg(build)
                                         .arg(QCoreApplication::applicationVersion());
    } catch (const std::exception &e) {
        qCInfo(lcRoles).noquote() << "hub version check failed:" << describeError(e);
    }
}

// Reads a source's reply; nullopt when it adds nothing. Throws VantiError when it fails.
std::optional<QList<CharacterCard>> readCardList(const HttpResponse &response, const QString &base,
                                                 int index)
{
    HubBody body = HubFetch::decode(response);
    // An empty reply adds nothing and is no failure; a reply with text that is not JSON fails the
    // source below.
    if (!body.json && body.text.isEmpty())
        return std::nullopt;
    if (!body.json || !body.json->is_object())
        throw VantiError(T::pick("回复不是JSON对象", "The reply is not a JSON object"));
    const Record &reply = *body.json;
    if (index == 0)
        logServerVersion(reply);
    const auto list = reply.find("cards");
    if (list == reply.end() || list->is_null())
        return std::nullopt;
    if (!list->is_array())
        throw VantiError(T::pick("\"cards\" 不是列表", "\"cards\" is not a list"));
    // Every card is read before any is merged: one malformed card fails the whole source.
    QList<CharacterCard> cards;
    cards.reserve(qsizetype(list->size()));
    for (const Record &item : *list)
        cards.append(CharacterCard::fromJson(item, base));
    return cards;
}

} // namespace

HubCatalog::HubCatalog(QObject *parent) : QObject(parent) {}

HubCatalog::~HubCatalog()
{
    // Closes the request still under way. A coroutine that resumes later finds its QPointer null
    // and leaves without touching members.
    if (m_client)
        m_client->close();
}

QList<Record> HubCatalog::loadSources()
{
    return HomeApiUrls::load(PreferenceStore::instance().getString(QStringLiteral("home_api_urls")),
                             Clock::nowMs());
}

QCoro::Task<void> HubCatalog::fetchAll()
{
    QPointer<HubCatalog> self(this);
    // If fetch 1 is waiting when fetch 2 starts, m_generation becomes 2; fetch 1 then wakes with
    // its own 1, sees the difference and returns.
    const quint64 generation = ++m_generation;
    if (m_client)
        m_client->close(); // the older fetch's reply would be dropped anyway
    m_client.reset();

    m_loading = true;
    m_error.clear();
    // Cards and positions are cleared together, since a leftover position would make merge write
    // to an index that is no longer there.
    m_cards.clear();
    m_positions.clear();
    m_currentIndex = 0;
    try {
        m_sources = loadSources();
    } catch (const VantiError &e) {
        m_sources.clear();
        m_loading = false;
        m_error = e.message();
        Q_EMIT changed();
        co_return;
    }
    if (m_sources.isEmpty()) {
        m_loading = false;
        m_error = T::pick("没有添加API地址", "No API URL added");
        Q_EMIT changed();
        co_return;
    }
    Q_EMIT changed();

    const int count = int(m_sources.size());
    for (int i = 0; i < count; ++i) {
        m_currentIndex = i;
        Q_EMIT changed();
        // Taken before the wait, so the log lines below need not read m_sources, which a newer
        // fetch may have replaced by then.
        const QString url = cardsAddress(json::getString(m_sources[i], "url"));
        std::optional<QList<CharacterCard>> cards;
        QString failure;
        try {
            auto fetching = fetchSource(i, generation);
            cards = co_await fetching;
        } catch (const std::exception &e) {
            // Recorded instead of rethrown, so one failing source does not keep the following ones
            // from being fetched.
            failure = describeError(e);
        }
        // self is tested first because reading m_generation of a destroyed catalogue would be
        // invalid. Nothing after the wait may touch a member before this check.
        if (!self || generation != m_generation)
            co_return; // a newer fetch owns the list now
        if (!failure.isEmpty())
            qCWarning(lcRoles).noquote()
                << QStringLiteral("hub source %1 failed: %2 (%3)").arg(i).arg(failure, url);
        else if (!cards)
            qCInfo(lcRoles).noquote()
                << QStringLiteral("hub source %1 added nothing (%2)").arg(i).arg(url);
        else
            merge(m_cards, m_positions, std::move(*cards));
        if (i == count - 1) {
            // Cards merged from an earlier source keep the error empty, even when the last source
            // fails.
            if (!cards && m_cards.isEmpty())
                m_error =
                    T::pick("从所有API获取角色数据失败", "Fetching role data from all APIs failed");
            finish();
        }
    }
}

void HubCatalog::finish()
{
    m_loading = false;
    m_client.reset();
    Q_EMIT changed();
}

QCoro::Task<std::optional<QList<CharacterCard>>> HubCatalog::fetchSource(int index, quint64 generation)
{
    const QString base = json::getString(m_sources[index], "url");
    const QString address = cardsAddress(base);
    // A copy, so that setOptions during the wait does not change the limits of this request and
    // the error text names the limit that applied.
    const Options options = m_options;
    auto client = HubFetch::makeClient(options.timeoutMs, options.maxBodyBytes);
    // Stored so that a newer fetch or the destructor can close it, while the local pointer keeps
    // the client alive during the wait.
    m_client = client;
    QPointer<HubCatalog> self(this);
    auto fetching = HubFetch::get(client, address, options.timeoutMs);
    const HttpResponse response = co_await fetching;
    // The nullopt returned here is not mistaken for an empty source, because fetchAll makes the
    // same check before it uses the result.
    if (!self || generation != m_generation)
        co_return std::nullopt;
    if (!response.ok())
        throw VantiError(HubFetch::describe(response, options.maxBodyBytes));
    // Up to 8 MiB of JSON: read on a worker, so that the window never stalls.
    auto reading = runOnWorker([response, base, index] { return readCardList(response, base, index); });
    co_return co_await reading;
}

// Merging b' and c into a, b gives a, b', c: the later source wins but the card keeps its place.
// Repeated ids within one incoming list are handled the same way.
void HubCatalog::merge(QList<CharacterCard> &into, QHash<QString, qsizetype> &positions,
                       QList<CharacterCard> incoming)
{
    into.reserve(into.size() + incoming.size());
    for (CharacterCard &card : incoming) {
        const auto found = positions.constFind(card.id);
        if (found != positions.constEnd()) {
            into[*found] = std::move(card);
        } else {
            // The size before the append is the index the card will get, so the position must be
            // recorded first.
            positions.insert(card.id, into.size());
            into.append(std::move(card));
        }
    }
}

QList<qsizetype> HubCatalog::filter(const QList<CharacterCard> &cards, int tab, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    // A tab outside Male to Other, such as All, applies no gender filter.
    const bool byGender = tab >= Male && tab <= Other;
    const QLatin1String gender(byGender ? kGenders[tab] : "");
    QList<qsizetype> out;
    out.reserve(cards.size());
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const CharacterCard &card = cards[i];
        if (byGender && card.gender.compare(gender, Qt::CaseInsensitive) != 0)
            continue;
        if (!needle.isEmpty() && !card.name.toLower().contains(needle))
            continue;
        // Indexes are returned, not cards, so the result fits only the list it was made from and
        // must be computed again after a reload.
        out.append(i);
    }
    return out;
}

} // namespace vanti::hub
