// The messages of a voice-call turn, as golden cases: each fixture under
// tests/fixtures/voice/context/ holds a chat record, the call's history, the stored prompts,
// memories and knowledge books, and the role/content list the turn must send, written by hand.
// In expected texts "{{voicePrompt}}" stands for the built-in voice-call instruction of the
// case's language and "{{fill}}" for the padding a case asks for with "systemFill".
#include "core/ai/templates/PromptTemplates.h"
#include "core/memory/MemoryService.h"
#include "core/memory/VectorBookCache.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/StorageService.h"
#include "core/voice/VoiceCallContext.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>

using namespace vanti;
using namespace vanti::test;
using namespace Qt::StringLiterals;

namespace voice_context_test {

// Relative to the fixtures root: both readFixture() and the listing in goldenCases_data() go
// through fixturePath().
const QString kFolder = QStringLiteral("voice/context");

Record readFixture(const QString &relative)
{
    // Callers index the result by key without checking it, so text that doesn't parse, or a root
    // that is not an object, stops the whole run here instead of failing a single row.
    const std::optional<Record> parsed = json::tryParse(readFile(fixturePath(relative)));
    if (!parsed || !parsed->is_object())
        qFatal("unreadable fixture %s", qPrintable(relative));
    return *parsed;
}

// The file's set-up with one case's keys laid over it ("record" merged, the rest replaced).
Record caseOf(const QString &file, std::size_t index)
{
    Record setup = readFixture(kFolder + u'/' + file);
    // A copy, because the next line erases the array it comes from. at() throws when the index is
    // past the end.
    const Record one = setup["cases"].at(index);
    setup.erase("cases");
    for (auto it = one.begin(); it != one.end(); ++it) {
        // merge_patch() goes key by key and treats null as a removal, so a case with "record":
        // {"title": null} drops the shared title and keeps the rest. Other keys are swapped whole:
        // a case whose "settings" holds just historyCount loses the file's maxTokens and gets the
        // default in prepare().
        if (it.key() == "record")
            setup["record"].merge_patch(it.value());
        else
            setup[it.key()] = it.value();
    }
    return setup;
}

QList<Record> listOf(const Record &array)
{
    QList<Record> out;
    for (const Record &item : array)
        out.append(item);
    return out;
}

Record rolesAndContents(const QList<Record> &messages)
{
    Record out = Record::array();
    // A missing role or content becomes null, so it shows up as a difference in the compared text
    // instead of throwing. Other fields of a message are left out of the comparison.
    for (const Record &m : messages)
        out.push_back(Record{{"role", m.value("role", Record())}, {"content", m.value("content", Record())}});
    return out;
}

// Every "{{name}}" in the expected texts replaced.
Record substituted(Record expected, const QString &name, const QString &value)
{
    for (Record &row : expected) {
        // Content is read as a string and written back as one, so expected rows need plain text
        // there. A row without the placeholder keeps its text.
        QString content = json::getString(row, "content");
        content.replace(u"{{"_s + name + u"}}"_s, value);
        row["content"] = toStd(content);
    }
    return expected;
}

} // namespace voice_context_test

using namespace voice_context_test;

// A data row is one fixture case: init() empties the stores, prepare() writes what the case says
// is stored, and goldenCases() runs the turn and compares the messages it gives.
class TestVoiceCallContext : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;

    static void clearState()
    {
        // The permission lasts as long as this object, so it has to stand before the first change
        // and covers the function to its end.
        const DiskGuard::Allowed preparing("a test's own preparation");
        PreferenceStore::instance().clear();
        for (const char *folder : {"memories", "vectorBook"})
            QDir(AppPaths::documentsSubdir(QString::fromLatin1(folder))).removeRecursively();
        // Emptied along with the folder, so that a book kept in memory from one case cannot stand
        // in for another case's book of the same name.
        VectorBookCache::instance().clear();
    }

    // Stores what the case says is stored and answers the call's inputs.
    VoiceCallContextInputs prepare(const Record &c)
    {
        const DiskGuard::Allowed preparing("a test's own preparation");
        const bool chinese = json::getString(c, "language") == QLatin1String("zh");
        // Language and template cache are settled first, because voicePrompt() is measured below
        // for the filler and called again by goldenCases() for the expected text. Both must get
        // the text of the case's language.
        T::setChinese(chinese);
        PromptTemplates::clearCache();
        const Record record = c.value("record", Record::object());

        // Short templates, so that expected rows stay readable; the case may add its own.
        Record prompts = readFixture(kFolder + QStringLiteral("/templates.json"));
        const Record preferences = c.value("preferences", Record::object());
        // Overrides are laid over the short templates by key, so a case names just the prompts it
        // changes.
        if (preferences.contains("custom_prompts"))
            prompts.update(preferences["custom_prompts"]);
        PreferenceStore::instance().setStringLater(QStringLiteral("custom_prompts"), json::dumpQ(prompts));
        QString systemPrompt = json::getString(preferences, "system_prompt");
        if (c.contains("systemFill")) {
            // A global prompt that brings the system rows (voice instruction and this) to the
            // case's total.
            const qsizetype fill = json::getInt(c, "systemFill") - PromptTemplates::voicePrompt().size();
            systemPrompt = QString(fill, u'x');
        }
        // An empty prompt is not stored, which leaves the preference unset after the clearing in
        // init().
        if (!systemPrompt.isEmpty())
            PreferenceStore::instance().setStringLater(QStringLiteral("system_prompt"), systemPrompt);

        // The record's id names the file, so a case with "memory" also needs an id in its record.
        if (c.contains("memory"))
            writeFile(AppPaths::documentsSubdir(QStringLiteral("memories")) + u'/' +
                          json::getString(record, "id") + QStringLiteral(".json"),
                      json::dumpUtf8(c["memory"]));
        const Record books = c.value("vectorBooks", Record::object());
        // A key of "vectorBooks" becomes the file name as it stands, before the suffix.
        for (auto it = books.begin(); it != books.end(); ++it)
            writeFile(AppPaths::documentsSubdir(QStringLiteral("vectorBook")) + u'/' +
                          toQ(it.key()) + QStringLiteral(".vector.json"),
                      json::dumpUtf8(it.value()));

        VoiceCallContextInputs inputs;
        inputs.chatRecord = record;
        inputs.callHistory = listOf(c.value("callHistory", Record::array()));
        const Record settings = c.value("settings", Record::object());
        inputs.historyCount = int(json::getInt(settings, "historyCount", 10));
        inputs.maxTokens = int(json::getInt(settings, "maxTokens", 10000));
        inputs.storage = std::make_shared<StorageService>();
        inputs.memory = std::make_shared<MemoryService>();
        // The two branches make pointers to different classes, so one is converted to the base
        // pointer to give the conditional a common type.
        inputs.localizations =
            chinese ? std::shared_ptr<const AppLocalizations>(std::make_shared<AppLocalizationsZh>())
                    : std::make_shared<AppLocalizationsEn>();
        const Record knowledge = c.value("knowledge", Record::object());
        inputs.knowledge.enabledKnowledgeBooks = json::getStringList(knowledge, "books");
        inputs.knowledge.similarityThreshold = json::getDouble(knowledge, "threshold", 0.5);
        inputs.knowledge.maxRecallCount = int(json::getInt(knowledge, "maxRecall", 5));
        // Without "embedding" no route is scripted and vectorizationService keeps its default.
        // With it, the reply carries the case's vector whatever text is sent; goldenCases() checks
        // that text separately.
        if (knowledge.contains("embedding")) {
            const QByteArray reply = json::dumpUtf8(
                Record{{"data", Record::array({Record{{"embedding", knowledge["embedding"]}}})}});
            m_server->route("POST", "/embeddings", ScriptedReply::json(reply));
            inputs.knowledge.vectorizationService = std::make_shared<VectorizationService>(
                QStringLiteral("test-key"), m_server->baseUrl().toString(), QStringLiteral("embed-small"));
        }
        return inputs;
    }

private Q_SLOTS:
    void init()
    {
        resetGlobals();
        clearState();
        // A fixed time keeps texts that contain the date or hour the same on every run.
        Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(13, 5, 9)));
        // Qt Test calls init() before each data row, so the request log starts empty and the
        // embedding count in goldenCases() concerns one case.
        m_server = std::make_unique<LoopbackServer>();
    }
    void cleanup()
    {
        // The clock and the template cache outlive this object, so they are put back for whatever
        // runs next in the process.
        m_server.reset();
        Clock::reset();
        PromptTemplates::clearCache();
    }

    void goldenCases_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("index");
        const QStringList files = QDir(fixturePath(kFolder))
                                      .entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString &file : files) {
            // Holds the prompts shared by the cases, which prepare() reads; it is not a list of
            // cases.
            if (file == QLatin1String("templates.json"))
                continue;
            // Copied out of a temporary that ends with this statement. A file without "cases"
            // gives null here, whose size is 0, and so adds no rows.
            const Record cases = readFixture(kFolder + u'/' + file)["cases"];
            for (std::size_t i = 0; i < cases.size(); ++i)
                QTest::addRow("%s / %s", qPrintable(file), qPrintable(json::getString(cases[i], "name")))
                    << file << int(i);
        }
    }
    void goldenCases()
    {
        QFETCH(QString, file);
        QFETCH(int, index);
        const Record c = caseOf(file, std::size_t(index));
        // Must come before the expected text is built: it sets the language in which voicePrompt()
        // answers on the next line.
        const VoiceCallContextInputs inputs = prepare(c);
        Record expected = substituted(c["expected"], u"voicePrompt"_s, PromptTemplates::voicePrompt());
        if (c.contains("systemFill"))
            expected = substituted(expected, u"fill"_s,
                                   QString(json::getInt(c, "systemFill") - PromptTemplates::voicePrompt().size(), u'x'));

        const QList<Record> context = wait(VoiceCallContext::getContextMessages(inputs));
        const QString got = json::dumpPretty(rolesAndContents(context));
        // QCOMPARE shortens long strings in its failure message, so the full text is printed
        // beforehand.
        if (got != json::dumpPretty(expected))
            qWarning().noquote() << "gave" << got;
        QCOMPARE(got, json::dumpPretty(expected));

        // One embedding of the user's latest kept words, when the case searches.
        if (c.contains("query")) {
            QList<RecordedRequest> embeddings;
            for (const RecordedRequest &r : m_server->requests())
                if (r.path == "/embeddings")
                    embeddings.append(r);
            // An empty "query" means that the turn must not search, so no request may have
            // arrived; a case without the key is not checked.
            QCOMPARE(embeddings.size(), json::getString(c, "query").isEmpty() ? 0 : 1);
            if (!embeddings.isEmpty()) {
                const Record body = *json::tryParse(QString::fromUtf8(embeddings.first().body));
                // The input is compared as a list of one string: the query hi must have been sent
                // as ["hi"].
                QCOMPARE(json::dumpQ(body["input"]),
                         json::dumpQ(Record::array({toStd(json::getString(c, "query"))})));
            }
        }
    }

    // The overrides are read from the store; one that cannot be read fails the turn.
    void unreadableOverridesFail()
    {
        {
            // The inner braces end the permission before the turn runs, so it covers just the
            // storing of the broken text.
            const DiskGuard::Allowed preparing("a test's own preparation");
            PreferenceStore::instance().setStringLater(QStringLiteral("custom_prompts"),
                                                       QStringLiteral("[not a map"));
        }
        VoiceCallContextInputs inputs;
        inputs.chatRecord = Record{{"id", "c1"}};
        inputs.storage = std::make_shared<StorageService>();
        // Passes on whatever exception derives from std::exception; the exact type is not pinned.
        QVERIFY_THROWS_EXCEPTION(std::exception, wait(VoiceCallContext::getContextMessages(inputs)));
    }
};

VANTI_REGISTER_TEST(TestVoiceCallContext)
#include "tst_voicecallcontext.moc"
