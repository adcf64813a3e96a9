// The event stream of a reply, cut into pieces anywhere: the events, and whether a line or an
// event was refused as too long, must not depend on the cuts. The input's last bytes choose the
// limit (the parser's own, or a short one that inputs of a fuzzer's length reach) and the piece
// lengths; the rest is the stream.
#include "fuzz/FuzzSupport.h"

#include "core/net/SseParser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <tuple>
#include <vector>

using namespace vanti;

namespace {

using Events = std::vector<std::tuple<QByteArray, QByteArray, QByteArray>>;

struct Parsed
{
    Events events;
    bool tooLong = false;
    bool operator==(const Parsed &) const = default;
};

Parsed eventsOf(const QByteArray &stream, const std::vector<qsizetype> &pieces, qsizetype limit)
{
    Parsed parsed;
    Events &events = parsed.events;
    SseParser parser(
        [&](const SseEvent &e) {
            fuzz::require(e.data.size() <= limit, "an event longer than the limit was delivered");
            events.emplace_back(e.event, e.data, e.id);
            return true;
        },
        limit);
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
    parsed.tooLong = parser.tooLong();
    return parsed;
}

} // namespace

VANTI_FUZZ_APPLICATION(false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string raw = provider.ConsumeRandomLengthString(size);
    const QByteArray stream(raw.data(), qsizetype(raw.size()));
    const qsizetype limit = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<qsizetype>(1, 512)
                                                   : SseParser::kMaxEventBytes;
    std::vector<qsizetype> pieces;
    while (provider.remaining_bytes() > 0)
        pieces.push_back(provider.ConsumeIntegralInRange<qsizetype>(1, 64));
    const Parsed whole = eventsOf(stream, {}, limit);
    fuzz::require(eventsOf(stream, pieces, limit) == whole, "events depend on where the stream is cut");
    fuzz::require(eventsOf(stream, std::vector<qsizetype>(size_t(stream.size()), 1), limit) == whole,
                  "events differ when the stream comes byte by byte");
    return 0;
}
