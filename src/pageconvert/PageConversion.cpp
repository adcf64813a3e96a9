#include "pageconvert/PageConversion.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>

namespace vanti::pageconvert {

namespace {

// Blocks of the arena: a 16-byte header holding the block's size class, then the block (16-byte
// aligned, as malloc's). Sizes up to 512 bytes go in steps of 16, larger ones in powers of two.
// A freed block waits in its class's list for the next allocation of that class: the parser
// frees its working buffers all along, and most come back at once in the same sizes.
constexpr size_t kBlockHeader = 16;
constexpr int kSmallClasses = 32;
constexpr size_t kChunkBytes = 1024 * 1024;

int sizeClass(size_t size, size_t &capacity)
{
    if (size <= 512) {
        const size_t steps = size == 0 ? 1 : (size + 15) / 16;
        capacity = steps * 16;
        return int(steps) - 1;
    }
    const int bits = 64 - __builtin_clzll(size - 1);
    capacity = size_t(1) << bits;
    return kSmallClasses + bits - 10;
}

} // namespace

ParseArena::ParseArena(const Limits &limits)
    : m_maxBytes(std::max<qint64>(limits.maxParseBytes, 0)),
      m_maxNodes(quint64(std::max<qint64>(limits.maxNodes, 0)))
{
}

ParseArena::~ParseArena()
{
    for (void *chunk : m_chunks)
        std::free(chunk);
}

void ParseArena::stop(Outcome why)
{
    m_outcome = why;
    std::longjmp(m_escape, 1);
}

void *ParseArena::newBlock(size_t capacity, int kind)
{
    const size_t needed = kBlockHeader + capacity;
    if (needed > size_t(m_end - m_next)) {
        const size_t chunk = std::max(needed, kChunkBytes);
        if (qint64(chunk) > m_maxBytes - m_reserved)
            stop(Outcome::OverParseMemory);
        // No signal lands inside malloc: a handler that abandons the parse (the fuzzing
        // harness's CPU bound) must not leave the heap's lock behind.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        void *memory = std::malloc(chunk);
        if (memory)
            m_chunks.push_back(memory);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!memory)
            stop(Outcome::OverMemory);
        m_reserved += qint64(chunk);
        m_next = static_cast<char *>(memory);
        m_end = m_next + chunk;
    }
    char *start = m_next;
    m_next += needed;
    *reinterpret_cast<std::uint32_t *>(start) = std::uint32_t(kind);
    return start + kBlockHeader;
}

void *ParseArena::allocate(void *userdata, size_t size)
{
    auto *arena = static_cast<ParseArena *>(userdata);
    if (size == sizeof(GumboNode) && ++arena->m_nodes > arena->m_maxNodes)
        arena->stop(Outcome::OverNodes);
    if (qint64(size) > arena->m_maxBytes)
        arena->stop(Outcome::OverParseMemory);
    size_t capacity = 0;
    const int kind = sizeClass(size, capacity);
    if (void *block = arena->m_free[kind]) {
        arena->m_free[kind] = *static_cast<void **>(block);
        return block;
    }
    return arena->newBlock(capacity, kind);
}

void ParseArena::release(void *userdata, void *block)
{
    if (!block)
        return;
    auto *arena = static_cast<ParseArena *>(userdata);
    const auto kind =
        *reinterpret_cast<const std::uint32_t *>(static_cast<char *>(block) - kBlockHeader);
    *static_cast<void **>(block) = arena->m_free[kind];
    arena->m_free[kind] = block;
}

const GumboNode *parse(ParseArena &arena, const QByteArray &utf8)
{
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::release;
    options.userdata = &arena;
    options.max_errors = 0; // a broken page would otherwise record an error per tag
    // A bound met inside the parser comes back here; what the parser held stays in the arena.
    if (setjmp(arena.m_escape) != 0)
        return nullptr;
    const GumboOutput *output =
        gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    return output ? output->document : nullptr;
}

Result convert(const QByteArray &utf8, const Style &style, const Limits &limits)
{
    Result result;
    ParseArena arena(limits);
    const GumboNode *document = parse(arena, utf8);
    result.parseBytes = arena.bytes();
    result.nodes = arena.nodes();
    result.outcome = arena.outcome();
    if (!document) {
        if (result.outcome == Outcome::Converted)
            result.outcome = Outcome::OverParseMemory; // gumbo gave no tree: it had no memory
        return result;
    }
    result.markdown = writeMarkdown(document, style, limits, &result.writtenChars);
    return result;
}

} // namespace vanti::pageconvert
