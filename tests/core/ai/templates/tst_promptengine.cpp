// The substitution language: fill order, sections and their truth, time variables, language.
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "tests/support/TestMain.h"

#include <QRandomGenerator>

using namespace vanti;

// Lets QTest store a TemplateValues in a data column and hand it back through QFETCH. The macro
// has to stand at global scope, outside any namespace, which is why the type is written with its
// full name.
Q_DECLARE_METATYPE(vanti::TemplateValues)

namespace {

// The defining algorithm, written as plainly as possible: one replace-all per key, in order.
QString referenceFill(QString text, const TemplateValues &values)
{
    // Each pass runs over the whole text, including what earlier keys put there, so the order of
    // the list decides the result. Text inserted by a pass is not searched again for the same key.
    for (const auto &[key, value] : values)
        text.replace(QStringLiteral("{{") + key + QStringLiteral("}}"), value);
    return text;
}

// The parse result is dereferenced unchecked, so jsonText must be valid JSON.
Record rec(const char *jsonText)
{
    return *json::tryParse(std::string_view(jsonText));
}

} // namespace

class TestPromptEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this after each test function and each data row. The tests below fix the clock
    // and switch the language, and neither may carry over into the next test.
    void cleanup()
    {
        test::resetGlobals();
        // The prompt language sticks until the cache is cleared, so a test that picked Chinese
        // would otherwise decide what later tests read.
        PromptTemplates::clearCache();
    }

    void eval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TemplateValues>("values");
        QTest::addColumn<QString>("expected");

        QTest::newRow("later key fills a placeholder inside an earlier value")
            << "A {{settings}}" << TemplateValues{{"settings", "I am {{user}}"}, {"user", "Mo"}}
            << "A I am Mo";
        // The same pair in reverse: user runs first and finds nothing in "A {{settings}}", and no
        // pass for it follows once settings has brought its placeholder in.
        QTest::newRow("earlier key leaves a placeholder inside a later value literal")
            << "A {{settings}}" << TemplateValues{{"user", "Mo"}, {"settings", "I am {{user}}"}}
            << "A I am {{user}}";
        QTest::newRow("missing key stays with its braces")
            << "{{char}} and {{nobody}}" << TemplateValues{{"char", "Ann"}} << "Ann and {{nobody}}";
        QTest::newRow("blanks inside the braces are another key")
            << "{{ char }}|{{char }}" << TemplateValues{{"char", "Ann"}} << "{{ char }}|{{char }}";
        QTest::newRow("letter case matters")
            << "{{Char}}{{CHAR}}{{char}}" << TemplateValues{{"char", "Ann"}}
            << "{{Char}}{{CHAR}}Ann";
        QTest::newRow("every occurrence is filled")
            << "{{a}}-{{a}}-{{a}}" << TemplateValues{{"a", "x"}} << "x-x-x";
        // Read as a pattern, a.b would also match axb, and (x) would match a bare x.
        QTest::newRow("regex characters in a key are literal")
            << "{{a.b}} {{axb}} {{(x)}}" << TemplateValues{{"a.b", "1"}, {"(x)", "2"}}
            << "1 {{axb}} 2";
        // These are the markers that a regex replacement or QString::arg would expand; the value
        // must arrive unchanged.
        QTest::newRow("replacement characters in a value are literal")
            << "{{a}}" << TemplateValues{{"a", "$1 \\1 $& %1"}} << "$1 \\1 $& %1";
        QTest::newRow("empty map returns the text unchanged")
            << "{{a}} {{#b}}x{{/b}}" << TemplateValues{} << "{{a}} {{#b}}x{{/b}}";
        // The search for "{{a}}" first matches at the second brace, which leaves one brace on
        // either side of the x.
        QTest::newRow("extra brace before a placeholder stays")
            << "{{{a}}}" << TemplateValues{{"a", "x"}} << "{x}";
        // The first key makes the search text "{{a}}{{b}}", which is the whole input. By the time
        // a has its turn, no placeholder is left.
        QTest::newRow("a key spelled with braces matches across placeholders")
            << "{{a}}{{b}}" << TemplateValues{{"a}}{{b", "AB"}, {"a", "1"}} << "AB";
        // Filling a turns the text into "{{xb}}", a placeholder that was not in the input, and the
        // next key fills it. A single scan over the original text would miss it.
        QTest::newRow("a replacement can complete a later placeholder")
            << "{{{{a}}b}}" << TemplateValues{{"a", "x"}, {"xb", "done"}} << "done";
        // After a the text is "{{{b}}". Filling b puts "{x}}" behind the remaining brace, which
        // makes "{{x}}", and x turns that into Z.
        QTest::newRow("a value ending in a brace joins the next placeholder")
            << "{{a}}{{b}}" << TemplateValues{{"a", "{"}, {"b", "{x}}"}, {"x", "Z"}} << "Z";
        // The a pass gives "{{b}} <{{b}}|{{c}}>". The b pass fills both of its placeholders and
        // brings {{a}} back, which stays because a is done, and c then fills all that is left of
        // its own.
        QTest::newRow("placeholders inside values: later keys filled, earlier ones kept")
            << "{{b}} {{a}}"
            << TemplateValues{{"a", "<{{b}}|{{c}}>"}, {"b", "<{{a}}|{{c}}>"}, {"c", "C"}}
            << "<{{a}}|C> <<{{a}}|C>|C>";
        // Searching the inserted text again for the same key would never end here.
        QTest::newRow("a value holding its own placeholder keeps it")
            << "{{a}}" << TemplateValues{{"a", "x{{a}}y"}} << "x{{a}}y";
        // The list acts as s = "[{{u}}]" followed by u = "Mo". Had the repeated key moved to the
        // end, u would run first and the result would be "[{{u}}]".
        QTest::newRow("a repeated key keeps its first position and last value")
            << "{{s}}" << TemplateValues{{"s", "{{u}}"}, {"u", "Mo"}, {"s", "[{{u}}]"}} << "[Mo]";
        QTest::newRow("empty value removes the placeholder")
            << "a{{x}}b" << TemplateValues{{"x", ""}} << "ab";
        QTest::newRow("non-ASCII keys and values")
            << "以下是{{角色}}的设定：{{char}}"
            << TemplateValues{{"角色", "小明"}, {"char", "「A」"}} << "以下是小明的设定：「A」";
        QTest::newRow("unclosed placeholder at the end")
            << "{{a}} {{a" << TemplateValues{{"a", "x"}} << "x {{a";
    }
    void eval()
    {
        QFETCH(QString, text);
        QFETCH(TemplateValues, values);
        QFETCH(QString, expected);
        QCOMPARE(PromptTemplates::eval(text, values), expected);
    }

    // The engine takes a one-pass route when it can; whatever the route, the result must be
    // that of filling key after key. Random texts over a brace-heavy alphabet find the cases
    // where the routes could part.
    void evalMatchesKeyByKeyFilling()
    {
        // The fixed seed gives the same texts on each run, so a mismatch can be reproduced.
        QRandomGenerator rng(20240611);
        // Braces are doubled in the list so that they make up four of the eight characters drawn
        // from.
        const QString alphabet = QStringLiteral("{{}}ab x");
        // Pieces that make well-formed placeholders likely, including ones of other keys.
        const QStringList pieces = {"a",     "b", " ", "{{a}}", "{{b}}", "{{ab}}", "{{}}",
                                    "{{x}}", "{", "}", "{{",    "}}",    "{{a}",   "x"};
        // The odd keys make search texts that overlap ordinary placeholders: the empty key looks
        // for "{{}}", "a}" for "{{a}}}" and "{a" for "{{{a}}".
        const QStringList keys = {"a", "b", "ab", "", "a}", "{a", "x"};
        // Draws 0 to maxLength units, as bounded() excludes its upper limit. A unit is one
        // character or one whole piece, so 8 pieces can be much longer than 8 characters.
        auto randomText = [&](int maxLength, bool fromPieces) {
            QString s;
            const int n = int(rng.bounded(maxLength + 1));
            for (int i = 0; i < n; ++i) {
                s += fromPieces
                         ? pieces.at(int(rng.bounded(qsizetype(pieces.size()))))
                         : QString(alphabet.at(int(rng.bounded(qsizetype(alphabet.size())))));
            }
            return s;
        };
        for (int round = 0; round < 60000; ++round) {
            // Two rounds in three build their texts from pieces, the third from single characters,
            // which reaches broken brace runs the pieces seldom form.
            const bool fromPieces = round % 3 != 0;
            TemplateValues values;
            // Gives 0 to 4 draws; the list can end up shorter, because repeated keys are skipped.
            const int count = int(rng.bounded(5));
            QSet<QString> used;
            for (int i = 0; i < count; ++i) {
                const QString key = keys.at(int(rng.bounded(qsizetype(keys.size()))));
                // Each key enters the list once, so the comparison does not depend on how a
                // repeated key is treated; the eval table has its own row for that.
                if (used.contains(key))
                    continue;
                used.insert(key);
                QString value = randomText(fromPieces ? 3 : 5, fromPieces);
                // Some rounds use brace-free values, the most common case.
                if (round % 5 == 0)
                    value.remove(u'{').remove(u'}');
                values.append({key, value});
            }
            const QString text = randomText(fromPieces ? 8 : 24, fromPieces);
            const QString got = PromptTemplates::eval(text, values);
            const QString want = referenceFill(text, values);
            // A plain comparison would report just the two results. The message adds the text and
            // the values in fill order, which are needed to replay the case by hand.
            if (got != want) {
                QString desc;
                for (const auto &[k, v] : values)
                    desc += k + QStringLiteral("=>") + v + QStringLiteral("; ");
                // This form of arg() fills its markers in one pass, so nothing inside the inserted
                // texts is taken for a marker.
                QFAIL(qPrintable(QStringLiteral("text '%1' values %2 got '%3' want '%4'")
                                     .arg(text, desc, got, want)));
            }
        }
    }

    void timeVariables_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no leading zeros")
            << QDateTime(QDate(2025, 1, 5), QTime(9, 7, 3)) << "2025-1-5 9:7:3";
        QTest::newRow("two digits")
            << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)) << "2024-12-31 23:59:58";
        QTest::newRow("midnight") << QDateTime(QDate(2025, 3, 7), QTime(0, 0, 0))
                                  << "2025-3-7 0:0:0";
    }
    void timeVariables()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        // The clock must be fixed before the calls below, since the time variables are taken from
        // it.
        Clock::setFixed(now);
        const QString text =
            QStringLiteral("{{year}}-{{month}}-{{day}} {{hour}}:{{minute}}:{{second}}");
        QCOMPARE(PromptTemplates::evalWithTime(text, {}), expected);
        QCOMPARE(PromptTemplates::evalWithConditionsAndTime(text, Record::object()), expected);

        const TemplateValues vars = PromptTemplates::getTimeVariables();
        QStringList keys;
        for (const auto &entry : vars)
            keys << entry.first;
        // The order is part of the contract, because keys are filled in list order: a value
        // standing at year can still have its day placeholder filled, but not the reverse.
        QCOMPARE(keys, QStringList({"year", "month", "day", "hour", "minute", "second"}));
    }

    void evalWithTimeCallerWins()
    {
        Clock::setFixed(QDateTime(QDate(2025, 2, 3), QTime(10, 0, 0)));
        QCOMPARE(PromptTemplates::evalWithTime(QStringLiteral("{{year}}-{{month}}-{{day}}"), {}),
                 QStringLiteral("2025-2-3"));
        // The caller's year replaces the clock's 2025, while month and day still come from the
        // clock.
        QCOMPARE(PromptTemplates::evalWithTime(QStringLiteral("{{year}}-{{month}}-{{day}}"),
                                               {{"year", "1999"}}),
                 QStringLiteral("1999-2-3"));
        // The caller's year keeps the time variable's place, before day: a day placeholder in
        // its value is filled.
        QCOMPARE(PromptTemplates::evalWithTime(QStringLiteral("{{year}}"), {{"year", "Y{{day}}"}}),
                 QStringLiteral("Y3"));
        // Caller keys come after all time variables: a year placeholder in a caller value is
        // left as written.
        QCOMPARE(PromptTemplates::evalWithTime(QStringLiteral("{{x}}"), {{"x", "{{year}}"}}),
                 QStringLiteral("{{year}}"));
        // The caller also wins on the route with sections, and the JSON number 7 is written as
        // plain "7".
        QCOMPARE(PromptTemplates::evalWithConditionsAndTime(QStringLiteral("{{year}}"),
                                                            rec("{\"year\": 7}")),
                 QStringLiteral("7"));
    }

    // Absent, null, false and empty text count as false. Everything else tried here is true,
    // including 0, 0.0, an empty list and the texts "0" and "false", so C++ or JavaScript truth
    // rules must not be carried over.
    void sectionTruth_data()
    {
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("expected");
        const char *a = "A";
        const char *b = "B";
        QTest::newRow("absent") << "{}" << b;
        QTest::newRow("null") << "{\"is_aside\": null}" << b;
        QTest::newRow("false") << "{\"is_aside\": false}" << b;
        QTest::newRow("empty text") << "{\"is_aside\": \"\"}" << b;
        QTest::newRow("true") << "{\"is_aside\": true}" << a;
        QTest::newRow("text false") << "{\"is_aside\": \"false\"}" << a;
        QTest::newRow("text 0") << "{\"is_aside\": \"0\"}" << a;
        QTest::newRow("number 0") << "{\"is_aside\": 0}" << a;
        QTest::newRow("text x") << "{\"is_aside\": \"x\"}" << a;
        QTest::newRow("empty list") << "{\"is_aside\": []}" << a;
        QTest::newRow("decimal 0.0") << "{\"is_aside\": 0.0}" << a;
    }
    void sectionTruth()
    {
        QFETCH(QString, values);
        QFETCH(QString, expected);
        // The text holds a positive and a negative section for the same key. Exactly one letter
        // may remain, so "AB" or an empty result would show that the two kinds disagree about
        // truth.
        const QString text =
            QStringLiteral("{{#is_aside}}A{{/is_aside}}{{^is_aside}}B{{/is_aside}}");
        QCOMPARE(PromptTemplates::evalWithConditions(text, *json::tryParse(values)), expected);
    }

    void sections_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("expected");

        // Null is false for a section, yet as a variable it still counts as a present key and is
        // written out instead of leaving the placeholder.
        QTest::newRow("null variable outside a section is written as null") << "v={{v}}"
                                                                            << "{\"v\": null}"
                                                                            << "v=null";
        QTest::newRow("value kinds as text")
            << "{{i}} {{t}} {{f}} {{d}} {{s}}"
            << "{\"i\": -42, \"t\": true, \"f\": false, \"d\": 1.5, \"s\": \"x\"}"
            << "-42 true false 1.5 x";
        QTest::newRow("unclosed positive tag stays literally") << "a{{#k}}b"
                                                               << "{\"k\": true}"
                                                               << "a{{#k}}b";
        QTest::newRow("unclosed negative tag stays literally") << "a{{^k}}b"
                                                               << "{}"
                                                               << "a{{^k}}b";
        QTest::newRow("closing tag of another key is no section") << "{{#a}}x{{/b}}"
                                                                  << "{\"a\": true, \"b\": true}"
                                                                  << "{{#a}}x{{/b}}";
        // Both keys are present and true, so the tags stay because of their spelling alone. The é
        // shows that letters here means ASCII letters.
        QTest::newRow("key outside letters digits underscore is no section")
            << "{{#a-b}}x{{/a-b}}|{{#é}}y{{/é}}"
            << "{\"a-b\": true, \"é\": true}"
            << "{{#a-b}}x{{/a-b}}|{{#é}}y{{/é}}";
        // Just the two tags go. The line break after the opening tag belongs to the body, so it
        // adds to the one after A and leaves an empty line.
        QTest::newRow("multi-line body kept whole") << "A\n{{#s}}\nline1\nline2{{/s}}\nZ\n"
                                                    << "{\"s\": \"yes\"}"
                                                    << "A\n\nline1\nline2\nZ\n";
        // The cut runs from the opening tag to the end of the closing tag, which leaves "A\n"
        // directly before "\nZ\n".
        QTest::newRow("dropped section leaves the line breaks around it")
            << "A\n{{#s}}\nline1\nline2{{/s}}\nZ\n"
            << "{}"
            << "A\n\nZ\n";
        QTest::newRow("body is not trimmed") << "[{{#s}}  x  {{/s}}]"
                                             << "{\"s\": 1}"
                                             << "[  x  ]";
        QTest::newRow("sections side by side resolve independently")
            << "{{#a}}1{{/a}}{{#b}}2{{/b}}{{#a}}3{{/a}}"
            << "{\"a\": true}"
            << "13";
        // The first opening tag pairs with the first closing tag, so the body is "x{{#a}}y". The
        // inner opening tag and the last closing tag are left over as text.
        QTest::newRow("positive inside positive of the same key: outer match runs to first close")
            << "{{#a}}x{{#a}}y{{/a}}z{{/a}}"
            << "{\"a\": true}"
            << "x{{#a}}yz{{/a}}";
        // b is absent, so resolving the inner section would drop the y. It stays, tags included,
        // because a kept body is not searched again for positive sections.
        QTest::newRow("positive inside positive of another key is kept as a whole")
            << "{{#a}}x{{#b}}y{{/b}}z{{/a}}"
            << "{\"a\": true}"
            << "x{{#b}}y{{/b}}z";
        // Unlike the row above, the inner section is of the other kind and does get resolved:
        // positives are dealt with before negatives, so the {{^b}} is still seen.
        QTest::newRow("negative inside a kept positive is resolved")
            << "{{#a}}x{{^b}}y{{/b}}z{{/a}}"
            << "{\"a\": true}"
            << "xyz";
        // The inner positive is resolved first, giving "{{^a}}xyz{{/a}}", and the negative around
        // it is then kept because a is absent.
        QTest::newRow("positive inside a kept negative is resolved")
            << "{{^a}}x{{#b}}y{{/b}}z{{/a}}"
            << "{\"b\": true}"
            << "xyz";
        // Sections are resolved before variables are filled, so a value cannot bring in a working
        // section even though k is true.
        QTest::newRow("section tags arriving through a value stay")
            << "{{v}}"
            << "{\"v\": \"{{#k}}x{{/k}}\", \"k\": true}"
            << "{{#k}}x{{/k}}";
        // One key can serve both as the condition and as the value shown inside its section.
        QTest::newRow("variables inside a kept section are filled") << "{{#s}}S: {{s}}{{/s}}"
                                                                    << "{\"s\": \"go\"}"
                                                                    << "S: go";
        QTest::newRow("section key is case-sensitive") << "{{#S}}x{{/S}}"
                                                       << "{\"s\": true}"
                                                       << "";
    }
    void sections()
    {
        QFETCH(QString, text);
        QFETCH(QString, values);
        QFETCH(QString, expected);
        QCOMPARE(PromptTemplates::evalWithConditions(text, *json::tryParse(values)), expected);
    }

    // On the route with time, year and month take part as true section keys, so the negative month
    // section is dropped. Without the time variables, year is simply absent and its section
    // disappears.
    void timeVariablesAreTrueSectionKeys()
    {
        Clock::setFixed(QDateTime(QDate(2025, 2, 3), QTime(10, 0, 0)));
        QCOMPARE(PromptTemplates::evalWithConditionsAndTime(
                     QStringLiteral("{{#year}}Y{{/year}}{{^month}}M{{/month}}"), Record::object()),
                 QStringLiteral("Y"));
        QCOMPARE(PromptTemplates::evalWithConditions(QStringLiteral("{{#year}}Y{{/year}}"),
                                                     Record::object()),
                 QString());
    }

    void languageFollowsChoiceAfterCacheIsCleared()
    {
        T::setChinese(true);
        // Has to follow setChinese(), because the language in use is looked up again after the
        // cache is cleared.
        PromptTemplates::clearCache();
        QVERIFY(PromptTemplates::rolePlaySystem().startsWith(QStringLiteral("你是世界一流的演员")));
        QCOMPARE(PromptTemplates::currentLanguageCode(), QStringLiteral("zh"));

        // The choice is kept until the locale service clears it.
        T::setChinese(false);
        QVERIFY(PromptTemplates::rolePlaySystem().startsWith(QStringLiteral("你是")));

        // Clearing the cache makes the English choice take effect, for the prompt texts and the
        // language code alike.
        PromptTemplates::clearCache();
        QVERIFY(PromptTemplates::rolePlaySystem().startsWith(
            QStringLiteral("You are a world-class actor")));
        QCOMPARE(PromptTemplates::currentLanguageCode(), QStringLiteral("en"));
    }

    // An unknown key gives an empty text, not an error. The count has to be adjusted whenever a
    // template key is added or removed.
    void unknownKeyIsEmpty()
    {
        QVERIFY(PromptTemplates::get(QStringLiteral("noSuchPrompt")).isEmpty());
        QCOMPARE(PromptTemplates::templateKeys().size(), 32);
    }
};

VANTI_REGISTER_TEST(TestPromptEngine)
#include "tst_promptengine.moc"
