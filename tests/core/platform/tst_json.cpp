/*
 * Checks the JSON layer built around Record: reading text whole, through a filter, by listed
 * members or in pieces, writing it back, and typed reads of members. Many cases run one input
 * through several readers and require the same answer from them, so a reader that drifts from the
 * others shows up. Expected results for generated input come from a plain search through a list of
 * pairs. The piece readers are lambdas that copy from a byte array and advance an offset, which
 * must be back at zero before the next read. The tests share no state.
 */
#include "core/platform/Json.h"
#include "core/platform/JsonMembers.h"
#include "core/platform/Text.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestMain.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

using namespace vanti;

// Qt Test runs the private slots as tests; a slot ending in _data fills a table first, and its
// namesake then runs once per row and takes the columns by name with QFETCH. A failed QCOMPARE or
// QVERIFY returns from the function, so the rest of that row is skipped.
class TestJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Members come back in the order of the text and not sorted, in the nested object too, and a
    // key added by assignment goes last.
    void keepsInsertionOrder()
    {
        auto parsed = json::tryParse(std::string_view(R"({"zeta":1,"alpha":2,"mid":{"b":1,"a":2}})"));
        QVERIFY(parsed);
        (*parsed)["new"] = true;
        QCOMPARE(json::dumpQ(*parsed), QStringLiteral(R"({"zeta":1,"alpha":2,"mid":{"b":1,"a":2},"new":true})"));
    }

    // A key given again keeps the place of its first member and takes the last value, in
    // objects small and large (which find their members through an index), through every
    // reader; the order is the page's.
    void repeatedKeysKeepTheirFirstPlace_data()
    {
        QTest::addColumn<int>("members");
        // The key formula in the test needs counts that share no factor with the prime 7919; for a
        // multiple of it, all keys would be k0.
        for (const int members : {3, 15, 16, 17, 40, 3000})
            QTest::addRow("%d members", members) << members;
    }
    void repeatedKeysKeepTheirFirstPlace()
    {
        QFETCH(int, members);
        // Keys in a scrambled order, then the first, a middle and the last one again.
        std::vector<std::string> keys;
        // Stepping by 7919 modulo the count reaches each remainder once, so the keys are distinct
        // but out of order: three members give k0, k2, k1. The largest product, 2999 * 7919, is
        // about 23.7 million and fits an int.
        for (int i = 0; i < members; ++i)
            keys.push_back("k" + std::to_string((i * 7919) % members));
        std::vector<std::pair<std::string, int>> written;
        for (int i = 0; i < members; ++i)
            written.emplace_back(keys[size_t(i)], i);
        // The values given again are negative, so they differ from the first ones, which start at
        // 0; the extra -1 is what makes position 0 differ too. With three members the whole list
        // is repeated, and k0, k2 and k1 end as -1, -2 and -3.
        for (const int at : {0, members / 2, members - 1})
            written.emplace_back(keys[size_t(at)], -at - 1);
        std::string text = "{";
        std::vector<std::pair<std::string, int>> expected; // first place, last value
        for (const auto &[key, value] : written) {
            // A size of 1 means that the text holds just the opening brace, so the first member
            // gets no comma before it.
            text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
            // The search through the whole list is slow but plain: it shares no code with the
            // object under test, so the two cannot go wrong in the same way.
            const auto it = std::find_if(expected.begin(), expected.end(),
                                         [&](const auto &m) { return m.first == key; });
            if (it == expected.end())
                expected.emplace_back(key, value);
            else
                it->second = value;
        }
        text += "}";
        std::string wanted = "{";
        for (const auto &[key, value] : expected)
            wanted += (wanted.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
        wanted += "}";

        // A filter that accepts everything must not change the result, which puts the filtering
        // reader under the same comparison as the others.
        const Record::parser_callback_t keepAll = [](int, Record::parse_event_t, Record &) {
            return true;
        };
        // json::parse throws on bad text where the others give an empty optional; holding all four
        // results as optionals lets one loop check them.
        const std::optional<Record> read[] = {
            json::tryParse(text), json::parse(std::string_view(text)),
            json::tryParse(std::string_view(text), keepAll),
            json::tryParseBounded(std::string_view(text), json::kMaxValues)};
        for (const std::optional<Record> &value : read) {
            QVERIFY(value);
            QCOMPARE(json::dump(*value), wanted);
            // The Record is const here, and the const operator[] needs the key to exist. The
            // comparison of the whole dump just before has settled that.
            for (const auto &[key, member] : expected)
                QCOMPARE((*value)[key].get<int>(), member);
        }
    }

    // Every change of an object leaves it as the same changes leave a plain list of pairs
    // searched in turn, whether the object finds its members through an index (past a few)
    // or not: order, values, and what a look-up by any kind of key finds.
    void objectChangesMatchAListOfPairs_data()
    {
        QTest::addColumn<int>("keys");
        for (const int keys : {6, 20, 300})
            QTest::addRow("%d keys", keys) << keys;
    }
    void objectChangesMatchAListOfPairs()
    {
        QFETCH(int, keys);
        using Pairs = std::vector<std::pair<std::string, int>>;
        const auto findIn = [](Pairs &pairs, const std::string &key) {
            return std::find_if(pairs.begin(), pairs.end(),
                                [&](const auto &m) { return m.first == key; });
        };
        // The sizes are compared first, so walking the object alongside the list cannot run past
        // its end. Members are compared by position, which makes a wrong order fail even when the
        // values are right.
        const auto same = [](const Record &object, const Pairs &pairs) {
            if (object.size() != pairs.size())
                return false;
            auto it = object.begin();
            for (const auto &[key, value] : pairs) {
                if (it.key() != key || it.value() != value)
                    return false;
                ++it;
            }
            return true;
        };
        // The fixed seed gives the same run of changes each time, so a failing step can be reached
        // again.
        std::mt19937 random(7);
        Record object = Record::object();
        Pairs pairs;
        // There are 40 steps for each key name, so 240, 800 and 12,000 in the three rows. The
        // names come from a small pool, which makes the same key be set, erased and added again
        // many times.
        for (int step = 0; step < 40 * keys; ++step) {
            const std::string key = "key" + std::to_string(random() % unsigned(keys));
            const int value = int(random() % 1000);
            switch (random() % 7) {
            case 0:
            case 1: // set, adding at the end when new
                object[key] = value;
                if (const auto it = findIn(pairs, key); it != pairs.end())
                    it->second = value;
                else
                    pairs.emplace_back(key, value);
                break;
            case 2: // add only when new
                object.emplace(key, value);
                if (findIn(pairs, key) == pairs.end())
                    pairs.emplace_back(key, value);
                break;
            case 3: // erase by key
                // The list still holds the member at this point, so it can tell whether erase
                // should report one member removed or none. It is brought up to date only
                // afterwards.
                QCOMPARE(object.erase(std::string_view(key)),
                         size_t(findIn(pairs, key) != pairs.end() ? 1 : 0));
                if (const auto it = findIn(pairs, key); it != pairs.end())
                    pairs.erase(it);
                break;
            case 4: // erase a member in the middle by position
                if (!pairs.empty()) {
                    // One position fits both sides because the step before ended with both in the
                    // same order. The list must not be empty here, as the modulo would divide by
                    // zero.
                    const size_t at = random() % pairs.size();
                    object.erase(std::next(object.begin(), std::ptrdiff_t(at)));
                    pairs.erase(pairs.begin() + std::ptrdiff_t(at));
                }
                break;
            case 5: { // copies compare equal, and stay apart
                Record copy = object;
                QCOMPARE(copy, object);
                // No other case uses the key "extra", so a change that leaked from the copy into
                // the object would make the comparison with the list fail after this step.
                copy["extra"] = 1;
                QVERIFY(copy != object);
                Record assigned = Record::object();
                assigned = copy;
                QVERIFY(assigned.contains("extra"));
                break;
            }
            default: { // members of another object merged in: new ones at the end
                // The drawn key may be present or not, and "merged" is new the first time and
                // usually present later, so the update meets both cases. A member already there
                // keeps its place and takes the new value.
                const Record more = {{key, value}, {"merged", value}};
                object.update(more);
                for (const auto &[k, v] : more.items()) {
                    if (const auto it = findIn(pairs, k); it != pairs.end())
                        it->second = v.get<int>();
                    else
                        pairs.emplace_back(k, v.get<int>());
                }
            }
            }
            // Comparing after each step, and not once at the end, stops the test at the change
            // that broke the object, with its content in the message.
            QVERIFY2(same(object, pairs), json::dump(object).c_str());
            // The range is two wider than the pool of keys: with six keys, key6 and key7 can be
            // asked for but are never added, so look-ups that must fail occur even when the object
            // is full.
            const std::string probe = "key" + std::to_string(random() % unsigned(keys + 2));
            const auto expected = findIn(pairs, probe);
            const bool present = expected != pairs.end();
            QCOMPARE(object.contains(probe), present);
            QCOMPARE(object.contains(std::string_view(probe)), present);
            QCOMPARE(object.count(probe.c_str()), size_t(present ? 1 : 0));
            QCOMPARE(object.find(probe) != object.end(), present);
            // at() throws for a missing key and adds nothing. The operator[] of an object that is
            // not const would insert the key here, and the next comparison with the list would
            // fail.
            if (present)
                QCOMPARE(object.at(probe).get<int>(), expected->second);
            else
                QVERIFY_THROWS_EXCEPTION(Record::out_of_range, object.at(probe));
        }
    }

    void numberKinds_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("double one") << "1.0" << "1.0";
        QTest::newRow("integer one") << "1" << "1";
        QTest::newRow("shortest round trip") << "0.1" << "0.1";
        QTest::newRow("temperature") << "0.7" << "0.7";
        // This is 2^53 + 1, which a double cannot hold: it would come out ending in 992. The row
        // passes only if integers are kept as integers.
        QTest::newRow("large integer") << "9007199254740993" << "9007199254740993";
        QTest::newRow("negative double") << "-2.50" << "-2.5";
        // The exponent makes this a double although its value is whole, so it is written with a
        // point.
        QTest::newRow("exponent") << "1e3" << "1000.0";
    }
    void numberKinds()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        auto parsed = json::tryParse(input);
        QVERIFY(parsed);
        QCOMPARE(json::dumpQ(*parsed), output);
    }

    // The C++ type of the assigned value decides how it prints, so a double that happens to be
    // whole can still be told from an integer when the text is read again.
    void builtDoublesPrintWithPoint()
    {
        Record r = Record::object();
        r["t"] = 1.0;
        r["n"] = 1;
        QCOMPARE(json::dumpQ(r), QStringLiteral(R"({"t":1.0,"n":1})"));
    }

    void invalidInputGivesNullopt_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("truncated") << R"({"a":)";
        QTest::newRow("trailing garbage") << R"({"a":1} x)";
        QTest::newRow("single quotes") << "{'a':1}";
    }
    void invalidInputGivesNullopt()
    {
        QFETCH(QString, input);
        QVERIFY(!json::tryParse(input));
    }

    // No JSON text holds a NUL byte: one outside a string is malformed, and what follows it is
    // not passed over, through every parse function and the piece reader (a NUL in a later
    // piece too). Escaped, it is a character like any other.
    void nulByteIsMalformed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // The head is a C string and ends at its own terminator, so the NUL byte has to be
        // appended separately. The tail is a QByteArray, which keeps its length even with NUL
        // bytes inside.
        const auto nul = [](const char *head, const QByteArray &tail = {}) -> QByteArray {
            return QByteArray(head) + '\0' + tail;
        };
        QTest::newRow("a number, then NUL") << nul("123") << false;
        QTest::newRow("an object, then NUL and text that is no JSON")
            << nul(R"({"a":1})", "{not json") << false;
        QTest::newRow("a chat record, then NULs and garbage")
            << nul(R"({"id":"c1","title":"T","messages":[{"role":"user","content":"hi"}]})",
                   QByteArray(100, '\0') + "\xff\xfe garbage")
            << false;
        // The list is complete after five bytes, and 204,800 spaces follow before the NUL. A
        // reader that stopped once it had a whole value would accept this text.
        QTest::newRow("a list, then spaces past the first piece, then NUL")
            << QByteArray("[1,2]" + QByteArray(200 * 1024, ' ') + '\0' + "[") << false;
        QTest::newRow("NUL before the value") << nul("", "{}") << false;
        QTest::newRow("NUL between members") << nul(R"({"a":1)", R"(,"b":2})") << false;
        QTest::newRow("NUL inside a string") << nul(R"({"a":"x)", R"(y"})") << false;
        // In a raw literal the backslash stays, so the decoder receives the six characters of the
        // escape and not a NUL byte.
        QTest::newRow("escaped NUL inside a string") << QByteArray(R"({"a":"x\u0000y"})") << true;
    }
    void nulByteIsMalformed()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        // The length is passed explicitly, since a view made from the pointer alone would end at
        // the first NUL: the row "123" followed by NUL would become a valid number.
        const std::string_view whole(text.constData(), size_t(text.size()));
        QCOMPARE(bool(json::tryParse(text)), accepted);
        const Record::parser_callback_t keepAll = [](int, Record::parse_event_t, Record &) {
            return true;
        };
        QCOMPARE(bool(json::tryParse(whole, keepAll)), accepted);
        QCOMPARE(bool(json::tryParseMembers(whole, {"a"})), accepted);
        // The reason starts as the wrong one, so the check for Malformed passes only if the reader
        // has written it. The reason for the piece reader below starts the same way.
        json::Refusal why = json::Refusal::TooLarge;
        QCOMPARE(bool(json::tryParseBounded(whole, json::kMaxValues, &why)), accepted);
        if (!accepted)
            QCOMPARE(why, json::Refusal::Malformed);
        // Pieces of one byte put a boundary between any two bytes, seven gives uneven cuts, and 1
        // MB is longer than these texts, so the buffer's capacity sets the size.
        for (const qint64 piece : {qint64(1), qint64(7), qint64(1) << 20}) {
            qint64 at = 0;
            json::Refusal pieceWhy = json::Refusal::TooLarge;
            const auto pulled = json::tryParseBounded(
                [&](char *buffer, qint64 capacity) {
                    // The smallest of the three limits wins: the piece size, the room in the
                    // buffer and what is left of the text. Once the text is used up this gives 0,
                    // which marks the end of the input.
                    const qint64 n = std::min({piece, capacity, qint64(text.size()) - at});
                    std::memcpy(buffer, text.constData() + at, size_t(n));
                    at += n;
                    return n;
                },
                json::kMaxValues, &pieceWhy);
            QCOMPARE(bool(pulled), accepted);
            if (!accepted)
                QCOMPARE(pieceWhy, json::Refusal::Malformed);
            // The first read has moved the offset forward; without this the next reader would
            // start where that one stopped.
            at = 0;
            QCOMPARE(json::readsBounded(
                         [&](char *buffer, qint64 capacity) {
                             const qint64 n = std::min({piece, capacity, qint64(text.size()) - at});
                             std::memcpy(buffer, text.constData() + at, size_t(n));
                             at += n;
                             return n;
                         },
                         json::kMaxValues),
                     accepted);
        }
        if (accepted) {
            // The decoded string has three characters, x, NUL and y, so the conversion must go by
            // length and not stop at the NUL.
            QCOMPARE(json::toText(json::parse(text)["a"]), QStringLiteral("x") + QChar(0) + "y");
            return;
        }
        QVERIFY_THROWS_EXCEPTION(Record::parse_error, json::parse(text));
    }

    // Nesting up to the limit is JSON like any other; one level more is malformed, through every
    // parse function, and far deeper text is refused without overflowing the stack.
    void nestingDepthIsLimited_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        const int limit = json::kMaxDepth;
        QTest::newRow("arrays at the limit") << test::nestedArrays(limit) << true;
        QTest::newRow("arrays one deeper") << test::nestedArrays(limit + 1) << false;
        // The innermost {} is a level of its own, so limit - 1 wrappers reach the limit exactly.
        // For a limit of 3 the text would be {"k":{"k":{}}}; the next row adds one more wrapper.
        QTest::newRow("objects at the limit")
            << QByteArray(QByteArray("{\"k\":").repeated(limit - 1) + "{}" + QByteArray(limit - 1, '}'))
            << true;
        QTest::newRow("objects one deeper")
            << QByteArray(QByteArray("{\"k\":").repeated(limit) + "{}" + QByteArray(limit, '}'))
            << false;
        QTest::newRow("member at the limit, then another") << test::deepFirstMember(limit) << true;
        QTest::newRow("member one deeper, then another")
            << test::deepFirstMember(limit + 1) << false;
        QTest::newRow("member 20000 deep, then another") << test::deepFirstMember(20000) << false;
        QTest::newRow("a million open brackets") << QByteArray(1'000'000, '[') << false;
        // Closing a level gives it back: siblings at the limit are no deeper than one of them.
        QTest::newRow("siblings at the limit")
            << QByteArray("[" + test::nestedArrays(limit - 1) + "," + test::nestedArrays(limit - 1) + "]")
            << true;
        // Brackets inside a string are characters and open no level, so this text is one level
        // deep however many it holds.
        QTest::newRow("deep text inside a string")
            << QByteArray("[\"" + QByteArray(limit + 1, '[') + "\"]") << true;
    }
    void nestingDepthIsLimited()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        const auto parsed = json::tryParse(text);
        QCOMPARE(bool(parsed), accepted);
        const Record::parser_callback_t keepAll = [](int, Record::parse_event_t, Record &) {
            return true;
        };
        const auto filtered = json::tryParse(std::string_view(text.constData(), size_t(text.size())), keepAll);
        QCOMPARE(bool(filtered), accepted);
        // Reading past a member checks its nesting all the same.
        const auto picked =
            json::tryParseMembers(std::string_view(text.constData(), size_t(text.size())), {"b"});
        QCOMPARE(bool(picked), accepted);
        if (accepted) {
            QCOMPARE(json::parse(text), *parsed);
            QCOMPARE(*filtered, *parsed);
            return;
        }
        // The exception is caught by hand because its description is checked as well as its type.
        try {
            json::parse(text);
            QFAIL("the text was accepted");
        } catch (const Record::parse_error &e) {
            // Callers show the decoder's description, tag removed.
            QVERIFY(!json::parseErrorText(e).startsWith(u'['));
        }
    }

    // Every value counts once (the document, each element, each member's value; keys do not):
    // a document of exactly the allowed count is read, one value more is refused as too large,
    // whether the text is whole or comes in pieces of any size. Malformed text stays malformed.
    void boundedParseCountsValues_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("maxValues");
        QTest::addColumn<int>("outcome"); // -1 read, else the Refusal
        // The results fit one int column: -1 stands for a text that was read, and a refusal is
        // stored as its enum value.
        const int read = -1;
        const int tooLarge = int(json::Refusal::TooLarge);
        const int malformed = int(json::Refusal::Malformed);
        QTest::newRow("a scalar") << QByteArray("7") << qint64(1) << read;
        QTest::newRow("a scalar, nothing allowed") << QByteArray("7") << qint64(0) << tooLarge;
        QTest::newRow("list of three at four") << QByteArray(R"(["",0,null])") << qint64(4) << read;
        QTest::newRow("list of three at three")
            << QByteArray(R"(["",0,null])") << qint64(3) << tooLarge;
        // Five values: the document, the object under "a", the list under "b", true and 1.5. The
        // three keys add nothing, so a bound of 4 in the next row is one too few.
        QTest::newRow("members count, keys do not")
            << QByteArray(R"({"a":{"b":[true]},"c":1.5})") << qint64(5) << read;
        QTest::newRow("members, one short")
            << QByteArray(R"({"a":{"b":[true]},"c":1.5})") << qint64(4) << tooLarge;
        // The repeated part gives 100,000 texts and the last one makes 100,001; the list itself
        // brings the count to 100,002.
        const QByteArray empties = "[" + QByteArray("\"\",").repeated(100000) + "\"\"]";
        QTest::newRow("100,001 empty texts at the count") << empties << qint64(100002) << read;
        QTest::newRow("100,001 empty texts, one short") << empties << qint64(100001) << tooLarge;
        QTest::newRow("malformed within the count")
            << QByteArray("[1,2") << qint64(10) << malformed;
        // The bound leaves room for this text, so it is the nesting that refuses it, and that is
        // reported as malformed and not as too large.
        QTest::newRow("too deep within the count")
            << test::nestedArrays(json::kMaxDepth + 1) << qint64(1000) << malformed;
        QTest::newRow("trailing text") << QByteArray("[1] 2") << qint64(10) << malformed;
        QTest::newRow("empty") << QByteArray() << qint64(10) << malformed;
    }
    void boundedParseCountsValues()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, maxValues);
        QFETCH(int, outcome);
        const std::string_view whole(text.constData(), size_t(text.size()));
        // The reason starts as -1, the mark for a text that was read, so a row expecting a refusal
        // fails if the reader gives none.
        json::Refusal why = json::Refusal(-1);
        const auto parsed = json::tryParseBounded(whole, maxValues, &why);
        QCOMPARE(parsed ? -1 : int(why), outcome);
        if (parsed)
            QCOMPARE(*parsed, json::parse(text));
        // Small pieces cut tokens in two: seven bytes of ["",0,null] end after the n of null, and
        // the reader has to carry on with "ull" from the next call. The outcome must not depend on
        // where the cuts fall.
        for (const qint64 piece : {qint64(1), qint64(7), qint64(1) << 20}) {
            qint64 at = 0;
            json::Refusal pieceWhy = json::Refusal(-1);
            const auto pulled = json::tryParseBounded(
                [&](char *buffer, qint64 capacity) {
                    const qint64 n = std::min({piece, capacity, qint64(text.size()) - at});
                    std::memcpy(buffer, text.constData() + at, size_t(n));
                    at += n;
                    return n;
                },
                maxValues, &pieceWhy);
            QCOMPARE(pulled ? -1 : int(pieceWhy), outcome);
            if (parsed)
                QCOMPARE(*pulled, *parsed);
            // The check that builds nothing answers as the read does.
            at = 0;
            json::Refusal checkWhy = json::Refusal(-1);
            const bool reads = json::readsBounded(
                [&](char *buffer, qint64 capacity) {
                    const qint64 n = std::min({piece, capacity, qint64(text.size()) - at});
                    std::memcpy(buffer, text.constData() + at, size_t(n));
                    at += n;
                    return n;
                },
                maxValues, &checkWhy);
            QCOMPARE(reads ? -1 : int(checkWhy), outcome);
        }
    }

    // Text read in pieces earns its values as it is read: a text of tiny values is refused within
    // its first megabyte, long before the count, while the same text whole is read to the
    // count, and text of values as long as the bound asks for is read whole.
    void piecesEarnTheirValues_data()
    {
        QTest::addColumn<QByteArray>("value"); // repeated 300,000 times in a list
        QTest::addColumn<bool>("readInPieces");
        // The bound applies to refused rows; the row that is read whole leaves it at 0 and is
        // checked against the full length instead.
        QTest::addColumn<qint64>("readUpTo"); // at most, in bytes, when refused
        QTest::newRow("empty texts, 900 KB") << QByteArray("\"\"") << false << qint64(512 * 1024);
        QTest::newRow("one-digit numbers, 600 KB")
            << QByteArray("7") << false << qint64(256 * 1024);
        QTest::newRow("texts of six letters, 2.7 MB")
            << QByteArray("\"abcdef\"") << true << qint64(0);
    }
    void piecesEarnTheirValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, readInPieces);
        QFETCH(qint64, readUpTo);
        // The last value is added apart so that no comma stands before the closing bracket:
        // 299,999 + 1 values, and one more for the list.
        const QByteArray text = "[" + QByteArray(value + ",").repeated(299999) + value + "]";
        // Reading the text whole under the same bound comes first. It shows that the text is well
        // formed and within the count, so a refusal in pieces below must come from the values
        // being too many for the bytes read so far.
        QVERIFY(json::tryParseBounded(std::string_view(text.constData(), size_t(text.size())),
                                      json::kMaxValues));
        qint64 at = 0;
        json::Refusal why = json::Refusal::Malformed;
        const auto pulled = json::tryParseBounded(
            [&](char *buffer, qint64 capacity) {
                // The buffer is filled as far as it goes, so the offset counts bytes handed over,
                // which may be more than the decoder has looked at. The limits in the table leave
                // room for that.
                const qint64 n = std::min(capacity, qint64(text.size()) - at);
                std::memcpy(buffer, text.constData() + at, size_t(n));
                at += n;
                return n;
            },
            json::kMaxValues, &why);
        QCOMPARE(bool(pulled), readInPieces);
        if (readInPieces) {
            QCOMPARE(pulled->size(), size_t(300000));
            QCOMPARE(at, qint64(text.size()));
        } else {
            QCOMPARE(why, json::Refusal::TooLarge);
            QVERIFY2(at <= readUpTo, qPrintable(QString::number(at)));
        }
    }

    // Text read in pieces is read no further than the value too many, and what the reader
    // throws reaches the caller.
    void boundedParseStopsReading()
    {
        // The text is about 2 MB, but with 1000 values allowed the list and 999 zeros use up the
        // bound, and the zero too many stands near byte 2,000. The check below allows 200,000
        // bytes because input is fetched a buffer at a time.
        const QByteArray text = "[" + QByteArray("0,").repeated(1'000'000) + "0]";
        qint64 at = 0;
        const auto reader = [&](char *buffer, qint64 capacity) {
            const qint64 n = std::min(capacity, qint64(text.size()) - at);
            std::memcpy(buffer, text.constData() + at, size_t(n));
            at += n;
            return n;
        };
        json::Refusal why = json::Refusal::Malformed;
        QVERIFY(!json::tryParseBounded(reader, 1000, &why));
        QCOMPARE(why, json::Refusal::TooLarge);
        QVERIFY2(at < 200'000, qPrintable(QString::number(at)));

        at = 0;
        // The first call hands over at most ten bytes, which is the list's start and five zeros,
        // far from the bound of 1000. The reader must therefore call again, and that call throws
        // in the middle of the parse.
        const auto failing = [&](char *buffer, qint64 capacity) -> qint64 {
            if (at > 0)
                throw std::runtime_error("the disk went away");
            return reader(buffer, std::min<qint64>(capacity, 10));
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, json::tryParseBounded(failing, 1000));
    }

    // The throwing parse reports what the decoder found, so import errors can name it.
    void parseThrowsTheDecodersDescription_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("described");
        QTest::newRow("truncated") << QByteArray(R"({"a":)") << "syntax error";
        QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << "syntax error";
        // The expected text holds the depth as a number, so it has to change together with
        // json::kMaxDepth.
        QTest::newRow("too deep") << test::nestedArrays(json::kMaxDepth + 1)
                                  << "nested deeper than 512 levels";
    }
    void parseThrowsTheDecodersDescription()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, described);
        try {
            json::parse(text);
            QFAIL("the text was accepted");
        } catch (const Record::parse_error &e) {
            QVERIFY2(json::parseErrorText(e).contains(described), e.what());
        }
    }

    void filterDropsValues()
    {
        // Refusing a key drops its whole value with it. The depth is part of the test because a
        // key of the outer object is reported at depth 1; a "b" nested further down would stay.
        const Record::parser_callback_t skipB = [](int depth, Record::parse_event_t event,
                                                   Record &parsed) {
            return !(depth == 1 && event == Record::parse_event_t::key && parsed == "b");
        };
        const auto parsed = json::tryParse(std::string_view(R"({"a":1,"b":[2],"c":3})"), skipB);
        QVERIFY(parsed);
        QCOMPARE(json::dumpQ(*parsed), QStringLiteral(R"({"a":1,"c":3})"));
        // Dropping everything leaves a JSON null, which is still a successful read. Malformed text
        // must give nullopt even though the filter would have kept none of it.
        const Record::parser_callback_t dropAll = [](int, Record::parse_event_t, Record &) {
            return false;
        };
        const auto dropped = json::tryParse(std::string_view("[1]"), dropAll);
        QVERIFY(dropped);
        QVERIFY(dropped->is_null());
        QVERIFY(!json::tryParse(std::string_view("[1"), dropAll));
    }

    void membersPicksListedKeys_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("picked"); // "" for nullopt
        QTest::newRow("listed members, nested values whole")
            << QByteArray(R"({"talks":[{"a":[1,{"b":2}]}],"meta":{"n":"x","l":[1.0,{}]},"t":"s"})")
            << R"({"meta":{"n":"x","l":[1.0,{}]},"t":"s"})";
        // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit integer; it would lose
        // digits if it passed through a double or a signed type.
        QTest::newRow("scalars of every kind")
            << QByteArray(R"({"meta":null,"t":[true,false,-1,18446744073709551615,0.5]})")
            << R"({"meta":null,"t":[true,false,-1,18446744073709551615,0.5]})";
        // Just the members of the outermost object are matched, so a "meta" inside "x" does not
        // count, and an object without a match gives an empty object.
        QTest::newRow("absent members") << QByteArray(R"({"x":{"meta":1}})") << "{}";
        QTest::newRow("repeated key: the last value")
            << QByteArray(R"({"t":1,"meta":{"a":1},"t":[2]})") << R"({"t":[2],"meta":{"a":1}})";
        // Valid text that is no object has no members to pick and gives a JSON null, unlike broken
        // text, which gives nullopt.
        QTest::newRow("array") << QByteArray(R"([{"meta":1}])") << "null";
        QTest::newRow("scalar") << QByteArray(R"("meta")") << "null";
        QTest::newRow("broken inside a skipped member")
            << QByteArray(R"({"talks":[1,,2],"meta":{}})") << "";
        QTest::newRow("broken inside a listed member") << QByteArray(R"({"meta":{"a":}})") << "";
        QTest::newRow("bad UTF-8 in a skipped string")
            << QByteArray("{\"talks\":\"\xff\",\"t\":1}") << "";
        QTest::newRow("trailing garbage") << QByteArray(R"({"t":1} x)") << "";
    }
    void membersPicksListedKeys()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, picked);
        const auto got =
            json::tryParseMembers(std::string_view(text.constData(), size_t(text.size())), {"meta", "t"});
        // A null QString compares equal to the empty one in the table, so nullopt matches "". A
        // Record holding null dumps as the word null and stays distinct.
        QCOMPARE(got ? json::dumpQ(*got) : QString(), picked);
    }

    void typedReadsTolerateWrongKinds()
    {
        // A value of the wrong kind gives the fallback and does not throw: "i" is no string, "s"
        // is no bool. Numbers convert between kinds, 2.5 to 2 and 3 to 3.0, and the list of
        // strings leaves out the 1 between "a" and "b".
        auto r = *json::tryParse(std::string_view(R"({"s":"x","b":true,"i":3,"d":2.5,"l":["a",1,"b"],"n":null})"));
        QCOMPARE(json::getString(r, "s"), QStringLiteral("x"));
        QCOMPARE(json::getString(r, "i", QStringLiteral("fb")), QStringLiteral("fb"));
        QCOMPARE(json::getBool(r, "s", true), true);
        QCOMPARE(json::getBool(r, "b"), true);
        QCOMPARE(json::getInt(r, "i"), 3);
        QCOMPARE(json::getInt(r, "d"), 2);
        QCOMPARE(json::getDouble(r, "i"), 3.0);
        QCOMPARE(json::getStringList(r, "l"), QStringList({"a", "b"}));
        QCOMPARE(json::getString(Record::array(), "s", QStringLiteral("fb")), QStringLiteral("fb"));
        QCOMPARE(json::toText(r["n"]), QString());
        QCOMPARE(json::toText(r["l"]), QStringLiteral(R"(["a",1,"b"])"));
    }

    void utf8RoundTripsThroughQString()
    {
        // The length checked at the end adds up as 2 characters, a space, 2 units for the emoji, a
        // space and 4 letters, which makes 10.
        const QString text = QStringLiteral("你好 😀 café");
        Record r = {{"t", toStd(text)}};
        auto back = json::tryParse(json::dumpQ(r));
        QVERIFY(back);
        QCOMPARE(json::getString(*back, "t"), text);
        // Budgets count UTF-16 code units: the emoji is two.
        QCOMPARE(text.size(), 10);
    }

    void invalidUtf8IsReplacedNotThrown()
    {
        // The literal is split because b is a hex digit: written together, the escape would take
        // it in and read \xffb.
        Record r = {{"t", std::string("a\xff" "b")}};
        const QString out = json::dumpQ(r);
        // The check covers the text before the bad byte and leaves open what stands in its place.
        QVERIFY(out.startsWith(QStringLiteral("{\"t\":\"a")));
    }
};

VANTI_REGISTER_TEST(TestJson)
#include "tst_json.moc"
