#pragma once

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"
#include "core/roles/hub/CharacterCard.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vanti::hub {

// The discovery hub's catalogue: the configured sources ("home_api_urls", else the built-in
// source of the current language), fetched one after another from url + "/cards.json", their
// cards merged by id. A fetch of all sources may start while another one runs (reload,
// language change): each fetch carries a generation and the replies of an older one are
// dropped, so two fetches never merge into one list. UI thread only.
class HubCatalog : public QObject
{
    Q_OBJECT
public:
    enum GenderTab { All = 0, Male = 1, Female = 2, Other = 3 };

    struct Options
    {
        int timeoutMs = 30'000;                // per source: connecting, waiting and in all
        qint64 maxBodyBytes = 8 * 1024 * 1024; // a larger cards.json fails its source
    };

    explicit HubCatalog(QObject *parent = nullptr);
    ~HubCatalog() override;

    void setOptions(const Options &options) { m_options = options; }
    const Options &options() const { return m_options; }

    // Reads the sources again, empties the list and fetches every source in order. Completes
    // when this fetch ends, or at once after a newer fetch took over. Never throws.
    QCoro::Task<void> fetchAll();

    const QList<CharacterCard> &cards() const { return m_cards; }
    const QList<Record> &sources() const { return m_sources; }
    bool isLoading() const { return m_loading; }
    // "No API URL added", "Fetching role data from all APIs failed", a damaged preference, or
    // empty.
    const QString &errorText() const { return m_error; }
    int currentIndex() const { return m_currentIndex; }
    int sourceCount() const { return int(m_sources.size()); }
    quint64 generation() const { return m_generation; }

    // The sources as stored, sorted by "order"; the built-in source when the preference is
    // absent; none for a stored []. Throws VantiError on a damaged preference.
    static QList<Record> loadSources();
    // The card list address of a source: its url as stored followed by "/cards.json".
    static QString cardsAddress(const QString &url) { return url + QStringLiteral("/cards.json"); }

    // Merges cards by id: a card whose id is listed already replaces it at its place, any other
    // is appended. `positions` maps each id of `into` to its index and is kept up to date.
    static void merge(QList<CharacterCard> &into, QHash<QString, qsizetype> &positions,
                      QList<CharacterCard> incoming);
    // Indexes into `cards` of those shown under a gender tab and a query (lower-cased name
    // holding the trimmed, lower-cased query), in list order.
    static QList<qsizetype> filter(const QList<CharacterCard> &cards, int tab, const QString &query);

Q_SIGNALS:
    // Loading, progress, error or cards changed.
    void changed();

private:
    // Fetches and reads one source; throws VantiError when it fails. nullopt: the source added
    // nothing (no body, no "cards").
    QCoro::Task<std::optional<QList<CharacterCard>>> fetchSource(int index, quint64 generation);
    void finish();

    Options m_options;
    QList<Record> m_sources;
    QList<CharacterCard> m_cards;
    QHash<QString, qsizetype> m_positions;
    bool m_loading = false;
    QString m_error;
    int m_currentIndex = 0;
    quint64 m_generation = 0;
    std::shared_ptr<HttpClient> m_client; // of the running fetch; closed by a newer one
};

} // namespace vanti::hub
