#pragma once

#include <QtGlobal>
#include <cstring>

// What the app and its page converter (the program "vanti-page-convert", src/pageconvert/) say
// to each other. The app starts the program per page with the conversion's options and bounds on
// its command line and the page (UTF-8) as its standard input; the program writes one reply to
// its standard output and ends:
//   "VPC1", one byte of outcome, three little-endian 64-bit figures (the parse's memory in
//   bytes, its nodes, the characters the writer counted), a little-endian 32-bit length, then
//   that many bytes of Markdown (UTF-8; empty unless converted).
// A program that ends without a whole reply was ended by a bound of its own (its CPU time), by
// the app, or by a fault; the app tells which from how it ended.
namespace vanti::pageconvert {

inline constexpr const char *programName = "vanti-page-convert";

inline constexpr char magic[4] = {'V', 'P', 'C', '1'};
inline constexpr int headerBytes = 4 + 1 + 3 * 8 + 4;

enum class Outcome : quint8 {
    Converted = 0,
    OverParseMemory = 1, // the parser's memory (tree and working state), counted
    OverNodes = 2,       // the tree's elements, texts and comments
    OverMemory = 3,      // the program's address space
};

// The command line's options, each followed by its value.
inline constexpr const char *optBullet = "--bullet";
inline constexpr const char *optEmphasis = "--emphasis";
inline constexpr const char *optStrong = "--strong";
inline constexpr const char *optFencedCode = "--fenced-code"; // 0 or 1
inline constexpr const char *optMaxParseBytes = "--max-parse-bytes";
inline constexpr const char *optMaxNodes = "--max-nodes";
inline constexpr const char *optMaxMemoryBytes = "--max-memory-bytes";
inline constexpr const char *optMaxOutputChars = "--max-output-chars";
inline constexpr const char *optCpuSeconds = "--cpu-seconds";

// The CPU time a page may take: honest pages cost about linear time, so the allowance grows
// with the page; shapes whose parse is super-linear run out of it within seconds.
inline qint64 cpuSecondsFor(qint64 pageBytes, qint64 baseSeconds, qint64 secondsPerMb)
{
    constexpr qint64 mb = 1024 * 1024;
    return baseSeconds + (qMax<qint64>(pageBytes, 0) * secondsPerMb + mb - 1) / mb;
}

inline void putLe(char *at, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

inline quint64 getLe(const char *at, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= quint64(quint8(at[i])) << (8 * i);
    return value;
}

} // namespace vanti::pageconvert
