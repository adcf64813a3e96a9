// The event stream of a reply, cut into pieces anywhere: the events must not depend on the cuts.
// The input's last bytes choose the piece lengths; the rest is the stream.
#include "fuzz/FuzzSupport.h"

#include "core/net/SseParser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <tuple>
#include <vector>

using namespace vanti;

namespace {

using Events = std::vector<std::tuple<QByteArray, QByteArray, QByteArray>>;

Events eventsOf(const QByteArray &stream, const std::vector<qsizetype> &pieces)
{
    Events events;
    SseParser parser([&](const SseEvent &e) {
        events.emplace_back(e.event, e.data, e.id);
        return true;
    });
    qsizetype at = 0;
    for (const qsizetype length : pieces) {
        if (at >= stream.size())
            break;
        const qsizetype n = std::min(length, stream.size() - at);
        parser.feed(QByteArrayView(stream).sliced(at, n));
        at += n;
    }
    if (at < stream.size())
        parser.feed(QByteArrayView(stream).sliced(at));
    parser.finish();
    return events;
}

} // namespace

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string raw = provider.ConsumeRandomLengthString(size);
    const QByteArray stream(raw.data(), qsizetype(raw.size()));
    std::vector<qsizetype> pieces;
    while (provider.remaining_bytes() > 0)
        pieces.push_back(provider.ConsumeIntegralInRange<qsizetype>(1, 64));
    const Events whole = eventsOf(stream, {});
    fuzz::require(eventsOf(stream, pieces) == whole, "events depend on where the stream is cut");
    fuzz::require(eventsOf(stream, std::vector<qsizetype>(size_t(stream.size()), 1)) == whole,
                  "events differ when the stream comes byte by byte");
    return 0;
}
