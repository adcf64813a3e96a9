#pragma once

#include "core/moments/PhotoSearchClient.h"

#include <QObject>
#include <QUrl>

namespace vanti {

// The search side of the image selector without widgets: the query the pages belong to, the
// result page shown, the totals, the error text and whether a search is running. One search
// runs at a time in the sense that only the newest one counts: a reply of a search that a newer
// one superseded, or that arrives after close(), is dropped.
class ImageSearchState : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPerPage = 20;

    ImageSearchState(bool searchAllowed, QString accessKey,
                     QUrl baseUrl = PhotoSearchClient::configuredBaseUrl(),
                     QObject *parent = nullptr);

    // Searching is offered when the opener allows it and the access key is not empty.
    bool supportsSearch() const { return m_supportsSearch; }

    const QList<FoundPhoto> &results() const { return m_results; }
    bool isLoading() const { return m_loading; }
    const QString &errorText() const { return m_errorText; }
    int currentPage() const { return m_currentPage; }
    qint64 totalPages() const { return m_totalPages; }
    qint64 totalResults() const { return m_totalResults; }
    // The query of the newest page-1 search, untrimmed: the one that paging searches.
    const QString &lastQuery() const { return m_lastQuery; }

    bool canGoPrevious() const { return m_currentPage >= 2 && !m_loading; }
    bool canGoNext() const { return m_currentPage < m_totalPages && !m_loading; }

    // Searches a page of `query` (sent untrimmed; only its emptiness is judged trimmed). Warns
    // by toast when the query is blank or searching is not offered.
    QCoro::Task<void> search(QString query, int page);
    QCoro::Task<void> previousPage();
    QCoro::Task<void> nextPage();
    // Acts on the page-jump field's text: nothing when blank, a warning when it is no number or
    // out of range, an info when it is the current page, else searches the last query there.
    QCoro::Task<void> jumpToPage(QString text);
    // The query field's clear button: no results, no error, page 1, no totals, no last query.
    void clear();
    // The page closed: later replies are dropped and nothing more is signalled.
    void close();

Q_SIGNALS:
    void changed();

private:
    bool m_supportsSearch = false;
    QString m_accessKey;
    PhotoSearchClient m_client;
    bool m_closed = false;
    quint64 m_generation = 0;

    QList<FoundPhoto> m_results;
    bool m_loading = false;
    QString m_errorText;
    int m_currentPage = 1;
    qint64 m_totalPages = 0;
    qint64 m_totalResults = 0;
    QString m_lastQuery;
};

} // namespace vanti
