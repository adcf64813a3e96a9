/*
 * Keeps one loading flag for each open cycle and derives both session flags from that table. Each
 * mutator notes the flags before its change and report() compares them with those after it, so
 * closing one of two loading cycles signals nothing.
 */
#include "core/chat/RequestCycles.h"

#include <algorithm>

namespace vanti {

RequestCycles::Id RequestCycles::open(bool loading)
{
    const bool wasRequesting = isRequesting();
    const bool wasLoading = isLoading();
    const Id id = m_next++;
    m_open.insert(id, loading);
    report(wasRequesting, wasLoading);
    return id;
}

void RequestCycles::setLoading(Id cycle, bool loading)
{
    const auto it = m_open.find(cycle);
    if (it == m_open.end() || it.value() == loading)
        return;
    const bool wasLoading = isLoading();
    it.value() = loading;
    // An open cycle was found, so the session was requesting before.
    report(true, wasLoading);
}

void RequestCycles::close(Id cycle)
{
    if (!m_open.contains(cycle))
        return;
    const bool wasLoading = isLoading();
    m_open.remove(cycle);
    report(true, wasLoading);
}

void RequestCycles::closeAll()
{
    if (m_open.isEmpty())
        return;
    const bool wasLoading = isLoading();
    m_open.clear();
    report(true, wasLoading);
}

bool RequestCycles::isLoading() const
{
    // With no open cycle this is false, so closing the last one clears both flags.
    return std::any_of(m_open.cbegin(), m_open.cend(), [](bool loading) { return loading; });
}

void RequestCycles::report(bool wasRequesting, bool wasLoading)
{
    if (wasRequesting != isRequesting() || wasLoading != isLoading())
        Q_EMIT changed();
}

} // namespace vanti
