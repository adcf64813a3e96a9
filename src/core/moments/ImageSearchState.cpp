/*
 * Runs paged photo searches and keeps what a search page shows: results, totals, page, error text
 * and loading flag. The paging calls check their target and then go through search(), which
 * signals the loading state, awaits the client and signals the outcome. A generation counter,
 * raised by an accepted search, by clear() and by close(), tells a resumed search whether its
 * reply still counts.
 */
#include "core/moments/ImageSearchState.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"

#include <QPointer>

namespace vanti {

ImageSearchState::ImageSearchState(bool searchAllowed, QString accessKey, QUrl baseUrl,
                                   QObject *parent)
    : QObject(parent), m_supportsSearch(searchAllowed && !accessKey.isEmpty()),
      m_accessKey(std::move(accessKey)), m_client(std::move(baseUrl))
{
}

QCoro::Task<void> ImageSearchState::search(QString query, int page)
{
    if (m_closed)
        co_return;
    if (query.trimmed().isEmpty()) {
        ToastUtils::showWarning(T::pick("请输入搜索关键词", "Please enter search keywords"));
        co_return;
    }
    if (!m_supportsSearch) {
        ToastUtils::showWarning(T::pick("搜索功能未启用或未配置Unsplash密钥",
                                        "Search function not enabled or Unsplash key not configured"));
        co_return;
    }
    // The number taken here is compared again after the wait. If search A holds 1 and search B
    // raises the counter to 2, A's reply finds 1 != 2 and leaves without touching the loading
    // flag, which by then belongs to B.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_errorText.clear();
    // A first page starts a new query; a later page leaves the old photos in place until its reply
    // arrives.
    if (page == 1) {
        m_results.clear();
        m_lastQuery = query;
    }
    m_currentPage = page;
    Q_EMIT changed();

    // The object may be destroyed during the wait, so this pointer must be tested before a member
    // is read.
    const QPointer<ImageSearchState> self(this);
    auto searching = m_client.search(query, m_accessKey, page, kPerPage, QStringLiteral("zh-Hans"));
    const PhotoSearchReply reply = co_await std::move(searching);
    // A newer search, or the page's closing, makes this reply worthless.
    if (!self || m_closed || generation != m_generation)
        co_return;

    switch (reply.outcome) {
    case PhotoSearchReply::Outcome::Ok:
        m_results = reply.photos;
        m_totalResults = reply.total;
        m_totalPages = reply.totalPages;
        if (m_results.isEmpty() && page == 1)
            m_errorText = T::pick("未找到相关图片，请尝试其他关键词",
                                  "No related images found, please try other keywords");
        break;
    case PhotoSearchReply::Outcome::Status:
        m_errorText = T::pick("API请求失败: ", "API request failed: ") + QString::number(reply.status);
        break;
    case PhotoSearchReply::Outcome::Failed:
        // The client's description holds neither the address nor the key.
        m_errorText = T::pick("搜索失败: ", "Search failed: ") + reply.error;
        qCWarning(lcNet).noquote().nospace() << "搜索Unsplash图片失败: " << reply.error;
        break;
    }
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<void> ImageSearchState::previousPage()
{
    if (!canGoPrevious())
        co_return;
    auto searching = search(m_lastQuery, m_currentPage - 1);
    co_await std::move(searching);
}

QCoro::Task<void> ImageSearchState::nextPage()
{
    if (!canGoNext())
        co_return;
    auto searching = search(m_lastQuery, m_currentPage + 1);
    co_await std::move(searching);
}

QCoro::Task<void> ImageSearchState::jumpToPage(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    bool isNumber = false;
    // Text such as "2a" fails the conversion. While the total is still 0, every number is out of
    // range.
    const qint64 page = trimmed.toLongLong(&isNumber);
    if (!isNumber) {
        ToastUtils::showWarning(T::pick("请输入有效的页码", "Please enter valid page number"));
        co_return;
    }
    if (page < 1 || page > m_totalPages) {
        ToastUtils::showWarning(T::pick("页码范围：1-", "Page: 1-") + QString::number(m_totalPages));
        co_return;
    }
    if (page == m_currentPage) {
        ToastUtils::showInfo(T::pick("当前已在第%1页", "Current page: %1").arg(page));
        co_return;
    }
    auto searching = search(m_lastQuery, int(page));
    co_await std::move(searching);
}

void ImageSearchState::clear()
{
    // A running search is superseded by the reset.
    ++m_generation;
    m_results.clear();
    m_errorText.clear();
    m_loading = false;
    m_currentPage = 1;
    m_totalPages = 0;
    m_totalResults = 0;
    m_lastQuery.clear();
    Q_EMIT changed();
}

void ImageSearchState::close()
{
    // Nothing sets this back, so later calls of search() return at once.
    m_closed = true;
    ++m_generation;
}

} // namespace vanti
