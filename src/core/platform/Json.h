#pragma once

#include "core/platform/JsonObject.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vanti {

// Every record, file and wire body is this: keys keep their insertion order (as in nlohmann's
// ordered_json, with members found through a hash once an object has many, see OrderedMembers)
// and integers stay apart from doubles (which print in shortest round-trip form, 1.0 as "1.0").
using Record = nlohmann::basic_json<jsonobject::OrderedMembers>;

namespace json {

// Arrays and objects nested deeper than this are malformed. Copying, comparing and printing a
// value recurse once per level, so text from outside (a file, a card, a reply) nested deep
// enough would overflow the stack; no real record comes near it.
inline constexpr int kMaxDepth = 512;

// Every parse of text goes through these, so that the depth limit holds everywhere.
// Parses text; nullopt when it is not valid JSON or nests deeper than kMaxDepth. Never throws.
std::optional<Record> tryParse(std::string_view text);
std::optional<Record> tryParse(const QByteArray &utf8);
std::optional<Record> tryParse(const QString &text);
// The same with the decoder's filter, which drops a value by answering false (a top-level value
// dropped leaves null).
std::optional<Record> tryParse(std::string_view text, const Record::parser_callback_t &filter);

// The most values a document from outside is allowed to hold, for the readers that bound it
// (tryParseBounded). Every value counts once: each element of a list, each member's value, the
// document itself. A value takes a node of its own and most take a block on the heap besides,
// some 40 to 100 bytes in all, so a text of tiny values ("", repeated) takes twenty times its
// length once decoded. Two million hold a topic archive of 200,000 messages and take some
// 200 MB.
inline constexpr qint64 kMaxValues = 2'000'000;
// Text read in pieces earns its values as it is read as well: the first kFreeValues, then one
// for every kBytesPerValue bytes. A chat message holds one value for every 30 bytes or more; a
// text of tiny values is refused within its first megabyte instead of at the count.
inline constexpr qint64 kFreeValues = 1 << 16;
inline constexpr qint64 kBytesPerValue = 8;

// Why a bounded parse gave no value.
enum class Refusal {
    Malformed, // not valid JSON, or nested deeper than kMaxDepth
    TooLarge,  // more values than allowed
};

// Parses text as tryParse does and counts its values: nullopt, with why, when it is malformed
// or holds more than maxValues values. The reader stops at the first value too many: nothing
// past it is built. Never throws.
std::optional<Record> tryParseBounded(std::string_view text, qint64 maxValues,
                                      Refusal *why = nullptr);
// The same for text read piece by piece, which also holds no more values than it has earned
// (kFreeValues, kBytesPerValue): `read` puts up to `capacity` bytes into `buffer` and answers how
// many (0 at the end); what it throws passes through. One piece is held at a time, and reading
// stops where the parse stops.
using TextReader = std::function<qint64(char *buffer, qint64 capacity)>;
std::optional<Record> tryParseBounded(const TextReader &read, qint64 maxValues,
                                      Refusal *why = nullptr);
// Whether tryParseBounded would read the text `read` gives, building nothing: false, with why,
// where it would answer nullopt.
bool readsBounded(const TextReader &read, qint64 maxValues, Refusal *why = nullptr);

// Parses text; throws the decoder's parse_error (see parseErrorText) when it is not valid JSON
// or nests deeper than kMaxDepth.
Record parse(std::string_view text);
Record parse(const QByteArray &utf8);
Record parse(const QString &text);

// The text of a parse failure for a message: the decoder's own description without its
// "[json.exception...] " tag.
QString parseErrorText(const std::exception &e);

// Compact serialisation. Invalid UTF-8 inside strings is replaced instead of throwing.
std::string dump(const Record &value);
QString dumpQ(const Record &value);
QByteArray dumpUtf8(const Record &value);
QString dumpPretty(const Record &value, int indent = 2);

// Typed reads that tolerate missing keys and wrong kinds: the fallback is returned instead.
QString getString(const Record &obj, std::string_view key, const QString &fallback = {});
bool getBool(const Record &obj, std::string_view key, bool fallback = false);
qint64 getInt(const Record &obj, std::string_view key, qint64 fallback = 0);
double getDouble(const Record &obj, std::string_view key, double fallback = 0.0);
QStringList getStringList(const Record &obj, std::string_view key);
// The member's value, or null when the key is missing.
Record valueOrNull(const Record &obj, std::string_view key);

// The text of a JSON string value; for other kinds their compact JSON text, null gives "".
QString toText(const Record &value);

Record fromStringList(const QStringList &list);

} // namespace json
} // namespace vanti
