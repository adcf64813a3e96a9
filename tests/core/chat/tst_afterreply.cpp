// The work around a chat turn against the loopback server (OpenAI wire format) on a real
// database in a temporary folder: memory extraction, the draft, automatic speech and live
// pages after a reply, and the event checks before a send and after a reply.
#include "core/chat/ActiveEventSource.h"
#include "core/chat/ChatAfterReply.h"
#include "core/chat/ChatEventChecks.h"
#include "core/chat/ChatSession.h"
#include "core/chat/ChatTurnRules.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/memory/MemoryService.h"
#include "core/voice/MpvPlayer.h"
#include "core/voice/SpeechService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/core/chat/ChatTurnFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TestMain.h"

#include <QFile>

using namespace vanti;
using namespace vanti::test;

namespace {

// A toast layer that keeps every toast shown, in order.
class ToastRecorder : public ToastMessenger
{
public:
    // Hiding and clearing do nothing below, so a toast stays recorded until a test clears the list
    // itself.
    QStringList texts;
    void showToast(const Toast &toast) override { texts << toast.text; }
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

Record parsedRecord(const QString &text)
{
    // Used for literals of the tests and for request bodies alike; text that does not parse ends
    // the run at once with the text shown.
    const std::optional<Record> parsed = json::tryParse(text);
    if (!parsed)
        qFatal("not JSON: %s", qPrintable(text));
    return *parsed;
}

bool isMemoryRequest(const Record &body)
{
    // Extraction requests are told apart by shape: exactly two messages, the second opening with
    // the dialog label in either language. The event judge shares the endpoint, so a change to
    // that label in the extraction code has to be made here too, or extractions would be counted
    // as judge requests.
    const Record &messages = body["messages"];
    return messages.size() == 2
           && (json::getString(messages[1], "content").startsWith(QLatin1String("Dialog: "))
               || json::getString(messages[1], "content").startsWith(QStringLiteral("对话：")));
}

Record storedRecord()
{
    // Read from the database and not from the session, so a test sees what was really stored. A
    // chat without a row reads as an empty object.
    DbService db;
    return wait(db.getChatRecordData(kTurnChat)).value_or(Record::object());
}

Record storedStates()
{
    // Null means that no event states were ever stored, which tests use to show that a check did
    // not run. The book id is fixed to the one openWithEvents() saves.
    const Record record = storedRecord();
    const Record data = json::valueOrNull(record, "eventData");
    if (!data.is_object() || !data.contains("eventBooks"))
        return Record();
    return data["eventBooks"]["b1"]["events"];
}

QString memoriesFolder()
{
    // Normally a folder; extractionReply() puts a plain file at this path to make saving fail.
    return AppPaths::documentsDir() + QStringLiteral("/memories");
}

// Unlocks every event of the first book, whatever its conditions: the engine's handling of
// many unlocks at once.
Record unlockEverything(const Record &record, const QList<Record> &books, const Record &,
                        const QList<Record> &, const QList<Record> &)
{
    // Works on a copy and answers in the form the checks expect from an unlock pass: the changed
    // record and the ids unlocked, in book order. Only is_unlocked is set, so is_active in the
    // stored result comes from the activation that follows. The [] chain creates the levels that
    // are still missing.
    Record copy = record;
    Record unlocked = Record::array();
    for (const Record &event : books.first()["events"]) {
        copy["eventData"]["eventBooks"]["b1"]["events"][event["id"].get<std::string>()]["is_unlocked"] = true;
        unlocked.push_back(event["id"]);
    }
    return Record{{"record", copy}, {"unlocked", unlocked}};
}

// The usual starting point of the completion tests: one event, already unlocked and active, so
// that only its completion is left to happen.
const char *const kUnlockedOne = "{\"e1\":{\"is_unlocked\":true,\"is_active\":true}}";

} // namespace

// Drives whole turns, or single event checks, against scripted answers and then looks at four
// things: the requests received, the record stored, the toasts shown and the signals sent. The
// reply members are read when a request arrives, not when the route is set up, so a test can
// change them between two turns of one session. One object serves all tests, which is why init()
// puts each of them back to its default.
class TestAfterReply : public ChatTurnCase
{
    Q_OBJECT

    ToastRecorder m_toasts;
    int m_replies = 0;
    QString m_memoryReply = QStringLiteral("[]");
    int m_memoryStatus = 200;
    QString m_verdict = QStringLiteral("{\"completion_status\": true}");
    int m_verdictDelayMs = 0;
    QString m_replyText;

    // Streamed chat turns answer "reply N" (or m_replyText); the memory extraction and the
    // event judge answer their own texts.
    void routeReplies()
    {
        // Chat turns, memory extraction and the event judge share one endpoint. The order of the
        // tests matters: streaming marks a chat turn, the dialog label marks an extraction, and
        // whatever is left counts as a question to the judge.
        m_server->route("POST", "/v1/chat/completions", [this](const RecordedRequest &request) {
            const Record body = parsedRecord(QString::fromUtf8(request.body));
            if (json::getBool(body, "stream")) {
                // Counted even when m_replyText replaces the text, so the number in "reply N" is
                // the number of the streamed request within the test.
                ++m_replies;
                return openAiStream({m_replyText.isEmpty() ? QStringLiteral("reply %1").arg(m_replies)
                                                           : m_replyText});
            }
            if (isMemoryRequest(body)) {
                return m_memoryStatus == 200
                           ? openAiWhole(m_memoryReply)
                           : ScriptedReply::json("{\"error\":{\"message\":\"boom\"}}", m_memoryStatus);
            }
            ScriptedReply verdict = openAiWhole(m_verdict);
            // Only the judge can be slowed down; completionKeepsKeysStoredMeanwhile() uses this to
            // store something while a check is under way.
            verdict.firstByteDelayMs = m_verdictDelayMs;
            return verdict;
        });
    }

    QList<Record> bodies(bool memory) const
    {
        QList<Record> out;
        // Sorted by the same tests as in the route: `memory` true gives the extraction requests,
        // false those to the judge. Streamed turns are in neither list. Each recorded body has to
        // be JSON.
        for (const RecordedRequest &request : m_server->requests()) {
            const Record body = parsedRecord(QString::fromUtf8(request.body));
            if (!json::getBool(body, "stream") && isMemoryRequest(body) == memory)
                out << body;
        }
        return out;
    }

    ChatSession &openWith(const Record &patch)
    {
        // startCase() makes a new server for each test, so the route has to be set again, and
        // before the session opens.
        routeReplies();
        return open(patch);
    }

    // The event book "b1" with these events, and the chat following it.
    ChatSession &openWithEvents(const QString &events, const QString &eventData,
                                const Record &patch = Record::object())
    {
        // The book is saved before the session opens, so the session finds it from the start. An
        // empty `eventData` leaves the key out of the record, which is a case of its own in
        // noEventDataNothingHappens().
        StorageService storage;
        Record book{{"id", "b1"}, {"events", parsedRecord(events)}};
        {
            // The inner block ends the permission right after the save, so it does not cover what
            // the session does later.
            const DiskGuard::Allowed preparing("a test's own preparation");
            storage.saveEventBook(book);
        }
        Record merged = patch;
        if (!eventData.isEmpty())
            merged["eventData"] = parsedRecord(eventData);
        return openWith(merged);
    }

    // Counts the stores of the session's record from now on.
    std::shared_ptr<int> countStores(ChatSession &session)
    {
        // Shared between the caller and the connected lambda, since the counter has to outlive
        // this function. Stores made while the session was opening are not counted.
        auto count = std::make_shared<int>(0);
        connect(&session.recordQueue(), &RecordUpdateQueue::recordChanged, this,
                [count] { ++*count; });
        return count;
    }

    void setLastMessages(ChatSession &session, const QStringList &contents)
    {
        // Replaces the list in memory only; no rows are written. The continue sentinel stands for
        // a user's turn and gets that role, everything else counts as a reply.
        QList<Record> messages;
        for (const QString &content : contents)
            messages << Record{{"role", content == ChatTurnRules::continueSentinel ? "user" : "assistant"},
                               {"content", toStd(content)}};
        session.fields().messages = messages;
    }

private Q_SLOTS:
    void init()
    {
        startCase();
        ToastUtils::setMessenger(&m_toasts);
        // Emptied after startCase() and after the recorder is in place, so each test starts with
        // no toasts.
        m_toasts.texts.clear();
        m_replies = 0;
        m_memoryReply = QStringLiteral("[]");
        m_memoryStatus = 200;
        m_verdict = QStringLiteral("{\"completion_status\": true}");
        m_verdictDelayMs = 0;
        m_replyText.clear();
    }
    void cleanup()
    {
        // The session and its workers end first, while the recorder can still take a late toast;
        // only then is the messenger unset.
        endCase();
        ToastUtils::setMessenger(nullptr);
        // Removes the plain file that the failed-save row leaves at this path. A real folder is
        // not touched by QFile::remove and is cleared by the next startCase().
        QFile::remove(memoriesFolder());
        T::setChinese(false);
        Clock::reset();
    }

    // ---- Memory extraction ----

    void extractionFollowsTheUserTurns_data()
    {
        // `extractedAt` holds turn numbers counted from 1; an empty `lastDialog` skips the check
        // of the text. Together the rows describe one rule: an extraction runs when the number of
        // user turns has reached the minimum and is a multiple of the trigger. Trigger 3 with
        // minimum 2 gives 3, 6 and 9 in nine turns.
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QStringList>("turns");
        QTest::addColumn<QList<int>>("extractedAt");
        QTest::addColumn<QString>("lastDialog");

        const QStringList eight(8, QStringLiteral("send"));
        // Turns 6, 7 and 8 fit a minimum of 6 with a trigger of 1. The dialog carries the last six
        // messages, which is three turns with their replies.
        QTest::newRow("defaults: the 6th user turn, then each")
            << "{\"long_term_memory_enabled\":true}" << eight << QList<int>{6, 7, 8}
            << "Dialog: User: turn 6\nAssistant: reply 6\nUser: turn 7\nAssistant: reply 7\n"
               "User: turn 8\nAssistant: reply 8, extract result (json):";
        // Nine turns make 18 messages, and the last three begin in the middle of a turn: reply 8,
        // turn 9, reply 9. The dialog may therefore open with the assistant.
        QTest::newRow("trigger 3, minimum 2: the last 3 loaded messages")
            << "{\"long_term_memory_enabled\":true,\"memory_extraction_trigger\":3,"
               "\"memory_extraction_min_messages\":2}"
            << QStringList(9, QStringLiteral("send")) << QList<int>{3, 6, 9}
            << "Dialog: Assistant: reply 8\nUser: turn 9\nAssistant: reply 9, extract result (json):";
        QTest::newRow("continue turns count")
            << "{\"long_term_memory_enabled\":true,\"memory_extraction_trigger\":2,"
               "\"memory_extraction_min_messages\":2}"
            << QStringList{"send", "continue", "send", "continue"} << QList<int>{2, 4} << QString();
        // Taken as 1, the trigger would fire on each turn, but turn 1 is still below the minimum
        // of 2; that leaves 2 and 3.
        QTest::newRow("a trigger below 1 counts as 1")
            << "{\"long_term_memory_enabled\":true,\"memory_extraction_trigger\":0,"
               "\"memory_extraction_min_messages\":2}"
            << QStringList(3, QStringLiteral("send")) << QList<int>{2, 3} << QString();
        QTest::newRow("automatic extraction off")
            << "{\"long_term_memory_enabled\":true,\"auto_extract_memory\":false}" << eight
            << QList<int>{} << QString();
        // The text "true" is not the boolean true, and only the boolean switches extraction on.
        QTest::newRow("long-term memory not exactly on")
            << "{\"long_term_memory_enabled\":\"true\"}" << eight << QList<int>{} << QString();
    }
    void extractionFollowsTheUserTurns()
    {
        QFETCH(QString, patch);
        QFETCH(QStringList, turns);
        QFETCH(QList<int>, extractedAt);
        QFETCH(QString, lastDialog);
        ChatSession &session = openWith(parsedRecord(patch));
        QList<int> at;
        for (int i = 0; i < turns.size(); ++i) {
            // An extraction is noticed by the count growing during the turn. This works because
            // the turn's task ends only after its extraction request has been made.
            const qsizetype before = bodies(true).size();
            if (turns[i] == QLatin1String("continue"))
                wait(session._handleContinueChat());
            else
                send(session, QStringLiteral("turn %1").arg(i + 1));
            QVERIFY(!session.isRequesting());
            if (bodies(true).size() > before)
                at << i + 1;
        }
        QCOMPARE(at, extractedAt);
        if (!lastDialog.isEmpty())
            QCOMPARE(json::getString(bodies(true).last()["messages"][1], "content"), lastDialog);
    }

    void extractionReply_data()
    {
        // `remembered` is what the reply adds to `existing`, and `logged` is a text to look for in
        // the thinking log, with empty meaning no check. The rows cover both a reply that cannot
        // be used and a save that fails, and neither may show a toast.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<bool>("unwritable");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<QStringList>("remembered");
        QTest::addColumn<QString>("logged");

        const QStringList none;
        QTest::newRow("an object saves nothing") << "{\"fact\": \"x\"}" << 200 << none << false
                                                 << none << none << "Error parsing memory data: ";
        QTest::newRow("an empty list") << "[]" << 200 << none << false << none << none << QString();
        QTest::newRow("one new entry")
            << "[\"Likes tea.\"]" << 200 << none << false << QStringList{"Remembered: Likes tea."}
            << QStringList{"Likes tea."} << QString();
        // The list inside the think block must not be taken for the answer, and the words before
        // the real list must not stop it from being found. With two entries the toast gives their
        // number instead of their text.
        QTest::newRow("two entries after a think block")
            << "<think>[\"draft\"]</think>Here: [\"Has a cat.\", \"Runs daily.\"]" << 200 << none
            << false << QStringList{"Remembered 2 new information"}
            << QStringList{"Has a cat.", "Runs daily."} << QString();
        // The stored list is expected to be `existing` plus `remembered`, here "Likes tea." twice.
        // Only the notice is left out, not the save.
        QTest::newRow("already remembered: no notice")
            << "[\"Likes tea.\"]" << 200 << QStringList{"Likes tea."} << false << none
            << QStringList{"Likes tea."} << QString();
        QTest::newRow("a failed save is not reported as remembered")
            << "[\"Likes tea.\"]" << 200 << none << true << none << none << "Error saving memory: ";
        QTest::newRow("a failed request") << "" << 500 << none << false << none << none
                                          << "Error extracting memory: ";
    }
    void extractionReply()
    {
        QFETCH(QString, reply);
        QFETCH(int, status);
        QFETCH(QStringList, existing);
        QFETCH(bool, unwritable);
        QFETCH(QStringList, toasts);
        QFETCH(QStringList, remembered);
        QFETCH(QString, logged);
        m_memoryReply = reply;
        m_memoryStatus = status;
        MemoryService memory;
        // Saved before the session opens, with the call the extraction's result is later compared
        // through.
        if (!existing.isEmpty())
            QVERIFY(wait(memory.saveMemory(kTurnChat, existing, false)).saved);
        if (unwritable) {
            // A file where the folder belongs makes the save fail whatever rights the test runs
            // with. The folder cannot be there already, because startCase() removed it and this
            // row has no existing entries.
            QFile blocker(memoriesFolder());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // A minimum of 1 makes the very first turn extract. Times are switched off so that the
        // stored entries equal the reply's texts exactly.
        ChatSession &session = openWith(parsedRecord(
            "{\"long_term_memory_enabled\":true,\"memory_extraction_min_messages\":1,"
            "\"add_time_to_memory\":false}"));
        StorageService().saveDraftMessage(kTurnChat, QStringLiteral("half a thought"));

        send(session, QStringLiteral("hello"));
        QCOMPARE(bodies(true).size(), 1);
        QCOMPARE(m_toasts.texts, toasts);
        // With a file in place of the folder there is no list to read back, so that row relies on
        // the toasts and the log.
        if (!unwritable)
            QCOMPARE(wait(memory.getMemories(kTurnChat)), existing + remembered);
        if (!logged.isEmpty())
            QVERIFY2(!ThinkingLog::logs().filter(logged).isEmpty(),
                     qPrintable(ThinkingLog::getLogsAsString()));
        // The draft goes whatever the extraction did, and the turn ends.
        QCOMPARE(StorageService().getDraftMessage(kTurnChat), QString());
        QVERIFY(!session.isRequesting() && !session.isLoading());
        // A fresh summary service is kept for later side requests.
        QVERIFY(session.summaryService());
    }

    void extractionRequest_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("dialog");
        // The Chinese time stops at the hour, while the English one has minutes: 05:06 reads as
        // 05点 in the first and 05:06 in the second.
        QTest::newRow("English") << false << "Now: 2026/03/04 05:06"
                                 << "Dialog: User: hello\nAssistant: reply 2, extract result (json):";
        QTest::newRow("Chinese") << true << QStringLiteral("Now: 2026年03月04日05点")
                                 << QStringLiteral("对话：用户： hello\n助手： reply 2，提取结果（json）：");
    }
    void extractionRequest()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, now);
        QFETCH(QString, dialog);
        T::setChinese(chinese);
        // Fixed before the turn, because the time goes into the prompt; cleanup() lets the clock
        // run again.
        Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(5, 6)));
        // The time comes last in the prompt, which is what lets the test check it with endsWith().
        PreferenceStore::instance().setStringLater(
            QStringLiteral("custom_prompts"),
            QStringLiteral("{\"memoryExtractorPrompt\":\"{{original}}\\nNow: {{current_time}}\"}"));
        QVERIFY(wait(MemoryService().saveMemory(kTurnChat, {"Likes tea.", "Has a cat."}, false)).saved);
        // The minimum is 2: the dialog is the last two loaded messages.
        ChatSession &session = openWith(parsedRecord(
            "{\"long_term_memory_enabled\":true,\"memory_extraction_min_messages\":2}"));
        send(session, QStringLiteral("first"));
        send(session, QStringLiteral("hello"));

        // Two turns but one extraction: the first turn is below the minimum of 2.
        QCOMPARE(bodies(true).size(), 1);
        const Record body = bodies(true).first();
        QCOMPARE(json::getString(body["messages"][0], "role"), QStringLiteral("system"));
        const QString system = json::getString(body["messages"][0], "content");
        QVERIFY2(system.contains(QLatin1String("\nLikes tea.\nHas a cat.\n")), qPrintable(system));
        QVERIFY2(system.endsWith(now), qPrintable(system));
        QCOMPARE(json::getString(body["messages"][1], "role"), QStringLiteral("user"));
        QCOMPARE(json::getString(body["messages"][1], "content"), dialog);
        // The request leaves the temperature to the server, and it is not streamed; the second
        // point is also what the route and bodies() tell it apart by.
        QVERIFY(!body.contains("temperature"));
        QVERIFY(!json::getBool(body, "stream"));
    }

    void extractionModel_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("model");
        // The rows walk down the order of choice: the summary model, then the chat model if that
        // is empty, then a built-in name if both are.
        QTest::newRow("summary model") << "{\"summaryModel\":\"sum-m\"}" << "sum-m";
        QTest::newRow("chat model") << "{\"summaryModel\":\"\"}" << "gpt-test";
        QTest::newRow("default") << "{\"chatModel\":\"\"}" << "gpt-4o-mini";
    }
    void extractionModel()
    {
        QFETCH(QString, api);
        QFETCH(QString, model);
        Record patch = parsedRecord(
            "{\"long_term_memory_enabled\":true,\"memory_extraction_min_messages\":1}");
        // Merged into the stored API config, not put in its place, so the address of the server
        // and the other settings stay as they were.
        patch["api"] = parsedRecord(api);
        send(openWith(patch), QStringLiteral("hello"));
        QCOMPARE(bodies(true).size(), 1);
        QCOMPARE(json::getString(bodies(true).first(), "model"), model);
    }

    // ---- Speech and live pages ----

    void autoSpeech_data()
    {
        // `videos` lists the expected switches: true for the talking video, false for the standing
        // one. Each row after the first takes away one of the three things needed, which are
        // language parameters, a speech model and the switch itself, and then no video is
        // requested at all.
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QList<bool>>("videos");
        const QString role = QStringLiteral(
            "\"role\":{\"name\":\"Mia\",\"language_params\":{\"voice\":\"alloy\"}}");
        // No speech route is set up, so the request fails. The video must still go back to
        // standing, or the character would keep talking without a sound.
        QTest::newRow("read aloud fails (the endpoint answers 404) and the turn goes on")
            << "{\"auto_speech_enabled\":true," + role + ",\"api\":{\"speechModel\":\"tts-1\"}}"
            << QList<bool>{true, false};
        QTest::newRow("no language parameters")
            << "{\"auto_speech_enabled\":true,\"role\":{\"name\":\"Mia\"},\"api\":{\"speechModel\":\"tts-1\"}}"
            << QList<bool>{};
        QTest::newRow("no speech model") << "{\"auto_speech_enabled\":true," + role + "}"
                                         << QList<bool>{};
        QTest::newRow("automatic speech off") << "{" + role + ",\"api\":{\"speechModel\":\"tts-1\"}}"
                                              << QList<bool>{};
    }
    void autoSpeech()
    {
        QFETCH(QString, patch);
        QFETCH(QList<bool>, videos);
        ChatSession &session = openWith(parsedRecord(patch));
        QList<bool> switched;
        connect(&session.afterReply(), &ChatAfterReply::backgroundVideoRequested, this,
                [&switched](bool talking) { switched << talking; });
        // Kept to show afterwards that reading aloud does not write changed role or API settings
        // back to the chat.
        const Record before = storedRecord();
        send(session, QStringLiteral("hello"));

        QCOMPARE(switched, videos);
        QVERIFY(!session.fields().isTalking);
        QVERIFY(!session.isRequesting());
        // A failed reading is silent for the user: no toast, and the reply is stored as usual.
        QVERIFY(m_toasts.texts.isEmpty());
        const QList<Record> rows = storedRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(json::getString(rows[1], "content"), QStringLiteral("reply 1"));
        Record after = storedRecord();
        QCOMPARE(after.value("role", Record()), before.value("role", Record()));
        QCOMPARE(after.value("api", Record()), before.value("api", Record()));
    }

    void autoSpeechVideoFollowsThePlayback()
    {
        // 1.2 s of audio: the turn is over long before it is.
        m_server->route("POST", "/v1/audio/speech",
                        ScriptedReply::text(longTone(3), 200, "audio/mpeg"));
        ChatSession &session = openWith(parsedRecord(
            "{\"auto_speech_enabled\":true,\"role\":{\"name\":\"Mia\",\"language_params\":\"voice=v1\"},"
            "\"api\":{\"speechModel\":\"tts-1\"}}"));
        // Both signals write into one list, so their order relative to each other can be checked,
        // not just their number.
        QStringList events;
        // It also has to be declared after `events`: locals are destroyed in reverse order, so the
        // connections end before the list that the lambdas refer to.
        QObject listening; // the recording ends with the test, before the session goes
        connect(&session.afterReply(), &ChatAfterReply::backgroundVideoRequested, &listening,
                [&events](bool talking) { events << (talking ? "talking video" : "standing video"); });
        connect(&session.speechService(), &SpeechService::playingStateChanged, &listening,
                [&events](bool playing) { events << (playing ? "speech on" : "speech off"); });
        send(session, QStringLiteral("hello"));

        // The turn has ended while the reply is still being read.
        QVERIFY(!session.isRequesting());
        // Has to be looked at right after the send, while the 1.2 s of audio still last.
        QVERIFY(session.speechService().player().isPlaying());
        QCOMPARE(events, (QStringList{"talking video", "speech on"}));
        QVERIFY(session.fields().isTalking);
        // Polls with the event loop running, which the player needs to report its end. Speech
        // stops first and the video follows it.
        QTRY_VERIFY_WITH_TIMEOUT(!session.fields().isTalking, vanti::test::kWaitMs);
        QCOMPARE(events, (QStringList{"talking video", "speech on", "speech off", "standing video"}));
    }

    void autoLivePage_data()
    {
        // An empty `slug` means that no page may open; `data` is then unused.
        QTest::addColumn<bool>("launch");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("data");
        const QString two = QStringLiteral(
            "Look: <LivePage slug=\"quiz\">{\"q\": 1}</LivePage> and "
            "<LivePage slug=\"map\">{\"x\": 2}</LivePage>");
        // Both slugs are known and both bodies valid, so only the rule of one page per reply keeps
        // "map" closed.
        QTest::newRow("two tags open only the first") << true << two << "quiz" << "{\"q\":1}";
        QTest::newRow("an unknown slug opens nothing")
            << true << "<LivePage slug=\"nope\">{\"q\": 1}</LivePage>" << QString() << QString();
        QTest::newRow("a tag without a valid body opens nothing")
            << true << "<LivePage slug=\"quiz\">not json</LivePage>" << QString() << QString();
        QTest::newRow("switched off") << false << two << QString() << QString();
    }
    void autoLivePage()
    {
        QFETCH(bool, launch);
        QFETCH(QString, reply);
        QFETCH(QString, slug);
        QFETCH(QString, data);
        m_replyText = reply;
        ChatSession &session = openWith(Record{{"auto_launch_livepage", launch},
                                               {"role", {{"name", "Mia"}, {"avatar", "https://x/a.png"}}}});
        // Put straight into the session's fields, so no stored page is needed. "nope" is left out
        // on purpose, which makes it the unknown slug.
        for (const char *known : {"quiz", "map"}) {
            LivePageConfig config;
            config.slug = QString::fromLatin1(known);
            config.name = QStringLiteral("Page ") + config.slug;
            config.htmlCode = QStringLiteral("<p>") + config.slug + QStringLiteral("</p>");
            session.fields().livePageConfigs.insert(config.slug, config);
        }
        QList<ChatLivePageRequest> opened;
        connect(&session.afterReply(), &ChatAfterReply::livePageRequested, this,
                [&opened](const ChatLivePageRequest &request) { opened << request; });
        send(session, QStringLiteral("show me"));

        if (slug.isEmpty()) {
            QVERIFY(opened.isEmpty());
            return;
        }
        QCOMPARE(opened.size(), 1);
        const ChatLivePageRequest &request = opened.first();
        // Name and HTML come from the config under the slug, the data from the body of the tag;
        // both have to be from the first tag.
        QCOMPARE(request.slug, slug);
        QCOMPARE(request.name, QStringLiteral("Page ") + slug);
        QCOMPARE(request.htmlCode, QStringLiteral("<p>") + slug + QStringLiteral("</p>"));
        QCOMPARE(request.data, parsedRecord(data));
        QCOMPARE(request.chatId, kTurnChat);
        // The request carries the chat's API config and role along, so whoever opens the page need
        // not look them up.
        QCOMPARE(json::getString(request.apiConfig, "chatModel"), QStringLiteral("gpt-test"));
        QCOMPARE(json::getString(request.environment["role"], "avatar"), QStringLiteral("https://x/a.png"));
        QVERIFY(request.environment["mask"].is_null());
    }

    // ---- Event checks before a send ----

    void noEventDataNothingHappens_data()
    {
        // In the last row autoDetect is on and the event has a condition for the judge. Only the
        // text "true" in place of the boolean keeps the checks from running, so a loose test of
        // the switch would show up as a store or a judge request.
        QTest::addColumn<QString>("eventData");
        QTest::newRow("event data missing") << QString();
        QTest::newRow("disabled") << "{\"enabled\":false,\"eventBookId\":\"b1\"}";
        QTest::newRow("enabled as text") << "{\"enabled\":\"true\",\"eventBookId\":\"b1\",\"autoDetect\":true}";
    }
    void noEventDataNothingHappens()
    {
        QFETCH(QString, eventData);
        ChatSession &session = openWithEvents(
            "[{\"id\":\"e1\",\"title\":\"First\",\"completeType\":\"prompt\",\"compeletCondition\":\"reply\"}]",
            eventData);
        const auto stores = countStores(session);
        const Record before = storedRecord();
        send(session, QStringLiteral("hello"));
        QCOMPARE(*stores, 0);
        QVERIFY(m_toasts.texts.isEmpty());
        QCOMPARE(storedRecord().value("eventData", Record()), before.value("eventData", Record()));
        // Looks at judge requests only; the streamed chat turn itself is always among the
        // requests.
        QVERIFY(bodies(false).isEmpty()); // no judge asked
    }

    void sendDuringTheChecksSkipsTheBeforeSendCheck()
    {
        ChatSession &session = openWithEvents("[{\"id\":\"e1\",\"title\":\"First\"}]",
                                              "{\"enabled\":true,\"eventBookId\":\"b1\"}");
        const auto stores = countStores(session);
        // Set by hand to stand for a check that is still running, without having to time a real
        // one.
        session.fields().isCheckingEvents = true; // the previous reply's checks still run
        send(session, QStringLiteral("hello"));
        QCOMPARE(storedRows().size(), 2); // the send went on at once
        QCOMPARE(*stores, 0);
        // The record was given no "eventBooks", so null shows that nothing has been unlocked.
        QVERIFY(storedStates().is_null());
        QVERIFY(session.fields().isCheckingEvents); // still the other check's

        session.fields().isCheckingEvents = false;
        // The same check with the flag down, as a counterpart: it does unlock and activate the
        // event, which proves that the flag alone held it back before. Both changes arrive in one
        // store.
        wait(session.eventChecks()._checkAndUpdateEvents());
        QCOMPARE(*stores, 1);
        QCOMPARE(storedStates(), parsedRecord("{\"e1\":{\"is_unlocked\":true,\"is_active\":true}}"));
        QVERIFY(!session.fields().isCheckingEvents);
    }

    void threeUnlockedStoredOnceAndAnnounced()
    {
        ChatSession &session = openWithEvents(
            "[{\"id\":\"e1\",\"title\":\"One\",\"unlockType\":\"keywords\"},"
            "{\"id\":\"e2\",\"title\":\"Two\",\"unlockType\":\"none\"},"
            "{\"id\":\"e3\",\"title\":\"Three\",\"unlockType\":\"status\"}]",
            "{\"enabled\":true,\"eventBookId\":\"b1\"}");
        // Replaces only the decision of what unlocks. Storing, activating and announcing remain
        // the session's own code, which is what is tested here.
        session.eventChecks().setUnlockPass(&unlockEverything);
        const auto stores = countStores(session);
        wait(session.eventChecks()._checkAndUpdateEvents());

        QCOMPARE(*stores, 1);
        // Event "Two" has unlockType "none" and unlocks without a notice, so three unlocks give
        // two toasts. The unlock text is expected in Chinese here although the tests run in
        // English.
        QCOMPARE(m_toasts.texts, (QStringList{QStringLiteral("事件【One】已解锁！"),
                                              QStringLiteral("事件【Three】已解锁！")}));
        // Only one event may be active. The pass that picks it writes is_active false into the
        // other unlocked events, so the key is there for all three.
        QCOMPARE(storedStates(),
                 parsedRecord("{\"e1\":{\"is_unlocked\":true,\"is_active\":true},"
                              "\"e2\":{\"is_unlocked\":true,\"is_active\":false},"
                              "\"e3\":{\"is_unlocked\":true,\"is_active\":false}}"));
        // The session's copy, the database and the event cache are all checked, because a later
        // turn may read any of them.
        QCOMPARE(session.chatRecord()["eventData"], storedRecord()["eventData"]);
        QCOMPARE(json::getString(*session.contextSources().activeEvent->cachedEvent(), "id"),
                 QStringLiteral("e1"));
    }

    void activationStoredWithoutNotice_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("after");
        // Event e2 waits for keywords and has none, so it stays locked and must not appear in the
        // stored states at all.
        QTest::newRow("an unlocked event becomes active")
            << "{\"e1\":{\"is_unlocked\":true}}" << "{\"e1\":{\"is_unlocked\":true,\"is_active\":true}}";
        // Nothing changes, and yet one store is expected: the check stores the active event again
        // instead of comparing first.
        QTest::newRow("the one active event is stored again") << kUnlockedOne << kUnlockedOne;
    }
    void activationStoredWithoutNotice()
    {
        QFETCH(QString, states);
        QFETCH(QString, after);
        ChatSession &session = openWithEvents(
            "[{\"id\":\"e1\",\"title\":\"One\",\"unlockType\":\"keywords\",\"desp\":\"A cave\"},"
            "{\"id\":\"e2\",\"title\":\"Two\",\"unlockType\":\"keywords\"}]",
            "{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":" + states + "}}}");
        const auto stores = countStores(session);
        wait(session.eventChecks()._checkAndUpdateEvents());
        QCOMPARE(*stores, 1);
        QVERIFY(m_toasts.texts.isEmpty());
        QCOMPARE(storedStates(), parsedRecord(after));
        QCOMPARE(session.chatRecord()["eventData"]["eventBooks"]["b1"]["events"], parsedRecord(after));
        // The states hold only flags, so finding "desp" shows that the cached event was taken from
        // the book.
        const std::optional<Record> active = session.contextSources().activeEvent->cachedEvent();
        QVERIFY(active);
        QCOMPARE(json::getString(*active, "desp"), QStringLiteral("A cave"));
    }

    // ---- Event completion after a reply ----

    void statusCompletion_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("completes");
        // An empty list has no condition that could fail, so a status block is enough. The next
        // row shows that the block itself is still required.
        QTest::newRow("[] with a status block") << "[]"
                                                << QStringList{"Hi <statusBar><HP>5</HP></statusBar>"} << true;
        QTest::newRow("[] without a status block") << "[]" << QStringList{"Hi"} << false;
        // The number is the part after the bar: "Health|0" is compared as 0, and 0 lte 0 holds.
        QTest::newRow("HP Health|0 lte 0")
            << "[{\"key\":\"HP\",\"op\":\"lte\",\"value\":0}]"
            << QStringList{"<statusBar><HP>Health|0</HP></statusBar>"} << true;
        // A word has no order against 5, so the condition does not hold; it must not count as met
        // by accident.
        QTest::newRow("gt on a word") << "[{\"key\":\"mood\",\"op\":\"gt\",\"value\":5}]"
                                      << QStringList{"<statusBar><mood>high</mood></statusBar>"} << false;
        // Without "op" the values have to be equal. The sentinel is the newest message but carries
        // no status, so the search goes on to the reply before it.
        QTest::newRow("continue turns are passed over")
            << "[{\"key\":\"HP\",\"value\":\"7\"}]"
            << QStringList{"<statusBar><HP>7</HP></statusBar>", ChatTurnRules::continueSentinel} << true;
        QTest::newRow("a condition that is not a list") << "{\"key\":\"HP\"}"
                                                        << QStringList{"<statusBar><HP>7</HP></statusBar>"} << false;
    }
    void statusCompletion()
    {
        QFETCH(QString, condition);
        QFETCH(QStringList, messages);
        QFETCH(bool, completes);
        // Built as a record and then dumped, since the condition is JSON text inside a JSON string
        // and its quotes need escaping.
        Record events = Record::array({Record{{"id", "e1"},
                                              {"title", "Gate"},
                                              {"completeType", "status"},
                                              {"compeletCondition", toStd(condition)}}});
        ChatSession &session = openWithEvents(
            QString::fromStdString(events.dump()),
            QStringLiteral("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":")
                + QString::fromLatin1(kUnlockedOne) + QStringLiteral("}}}"));
        setLastMessages(session, messages);
        wait(session.eventChecks().checkCompletionsAfterReply());

        QVERIFY(!session.fields().isCheckingEvents);
        // Unchanged states matter as much as the missing toast: a failed condition must not add an
        // is_complete key or end the active event.
        if (!completes) {
            QCOMPARE(storedStates(), parsedRecord(kUnlockedOne));
            QVERIFY(m_toasts.texts.isEmpty());
            return;
        }
        // Completing an event also ends its being active, which makes room for the next one.
        QCOMPARE(storedStates(),
                 parsedRecord("{\"e1\":{\"is_unlocked\":true,\"is_active\":false,\"is_complete\":true}}"));
        QCOMPARE(m_toasts.texts, QStringList{QStringLiteral("Event [Gate] completed!")});
    }

    void promptCompletion_data()
    {
        // `judged` is the number of judge requests expected. It separates the rows in which the
        // judge says no from those in which it must not be asked, since both leave the event
        // incomplete.
        QTest::addColumn<QString>("completeType");
        QTest::addColumn<bool>("autoDetect");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("judged");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<QString>("condition");
        const QString key = QStringLiteral("the key");
        // Models often wrap JSON in a code fence, so the verdict has to be found inside one.
        QTest::newRow("the judge finds it met") << "prompt" << true
                                                << "```json\n{\"completion_status\": true}\n```" << 1 << true
                                                << key;
        QTest::newRow("the judge finds it not met") << "prompt" << true << "{\"completion_status\": false}"
                                                    << 1 << false << key;
        QTest::newRow("completeType absent counts as prompt") << QString() << true
                                                              << "{\"completion_status\": true}" << 1 << true
                                                              << key;
        // False here means that the key is left out of the event data, not that it is stored as
        // false.
        QTest::newRow("autoDetect absent: never evaluated") << "prompt" << false
                                                            << "{\"completion_status\": true}" << 0 << false
                                                            << key;
        QTest::newRow("a status event ignores the prompt call")
            << "status" << true << "{\"completion_status\": true}" << 0 << false << key;
        QTest::newRow("an empty condition is nothing to judge")
            << "prompt" << true << "{\"completion_status\": true}" << 0 << false << QString();
        QTest::newRow("completeType none is completed by hand only")
            << "none" << true << "{\"completion_status\": true}" << 0 << false << key;
        QTest::newRow("completeType events is completed by hand only")
            << "events" << true << "{\"completion_status\": true}" << 0 << false << key;
    }
    void promptCompletion()
    {
        QFETCH(QString, completeType);
        QFETCH(bool, autoDetect);
        QFETCH(QString, verdict);
        QFETCH(int, judged);
        QFETCH(bool, completes);
        QFETCH(QString, condition);
        m_verdict = verdict;
        Record event{{"id", "e1"}, {"title", "Key"}, {"compeletCondition", toStd(condition)}};
        // Left out when empty, so that the row about an absent completeType tests a missing key
        // and not an empty text.
        if (!completeType.isEmpty())
            event["completeType"] = toStd(completeType);
        Record eventData = parsedRecord("{\"enabled\":true,\"eventBookId\":\"b1\"}");
        eventData["eventBooks"]["b1"]["events"] = parsedRecord(kUnlockedOne);
        if (autoDetect)
            eventData["autoDetect"] = true;
        ChatSession &session = openWithEvents(QString::fromStdString(Record::array({event}).dump()),
                                              QString::fromStdString(eventData.dump()));
        setLastMessages(session, {QStringLiteral("Here is the key.")});
        wait(session.eventChecks()._checkEventComplete(QStringLiteral("prompt")));

        QCOMPARE(bodies(false).size(), judged);
        // Falls back to false, because an event that was never completed has no is_complete key.
        QCOMPARE(storedStates()["e1"].value("is_complete", false), completes);
        QCOMPARE(m_toasts.texts.size(), completes ? 1 : 0);
    }

    void keywordFallbackWithoutSummaryService_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("completes");
        // The condition is "golden key". The first message contains it as a whole; the second
        // shares only the word "golden", which must not be enough.
        QTest::newRow("the whole condition in the last message") << "You found the golden key!" << true;
        QTest::newRow("only part of it") << "A golden door." << false;
    }
    void keywordFallbackWithoutSummaryService()
    {
        QFETCH(QString, last);
        QFETCH(bool, completes);
        Record eventData = parsedRecord("{\"enabled\":true,\"autoDetect\":true,\"eventBookId\":\"b1\"}");
        eventData["eventBooks"]["b1"]["events"] = parsedRecord(kUnlockedOne);
        // The null in the patch removes "api" from the stored record, leaving the chat no service
        // to ask. The service is then unset as well, so the check has to compare the texts itself.
        ChatSession &session = openWithEvents(
            "[{\"id\":\"e1\",\"title\":\"Key\",\"compeletCondition\":\"golden key\"}]",
            QString::fromStdString(eventData.dump()), Record{{"api", nullptr}});
        QVERIFY(!session.chatRecord().contains("api"));
        session.setSummaryService(nullptr);
        setLastMessages(session, {QStringLiteral("Hello"), last});
        wait(session.eventChecks()._checkEventComplete(QStringLiteral("prompt")));
        // Without this, a judge that was asked after all could give the same result and hide that
        // the fallback never ran.
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(storedStates()["e1"].value("is_complete", false), completes);
    }

    void completionKeepsKeysStoredMeanwhile()
    {
        // Long enough for the pin to be stored between the judge being asked and its answer.
        m_verdictDelayMs = 300;
        Record eventData = parsedRecord("{\"enabled\":true,\"autoDetect\":true,\"eventBookId\":\"b1\"}");
        eventData["eventBooks"]["b1"]["events"] = parsedRecord(kUnlockedOne);
        ChatSession &session = openWithEvents(
            "[{\"id\":\"e1\",\"title\":\"Key\",\"compeletCondition\":\"key\"}]",
            QString::fromStdString(eventData.dump()));
        setLastMessages(session, {QStringLiteral("the key")});
        // Started but not yet waited for. Once the server has seen the request, the check is known
        // to be in the middle of its work.
        auto checking = session.eventChecks()._checkEventComplete(QStringLiteral("prompt"));
        QVERIFY(m_server->waitForRequests(1));
        // A pin stored while the judge thinks.
        const Record pins{{"pinned_buttons", Record::array({"search"})}};
        // Goes through the session's own queue, as a change by the user would.
        wait(session.recordQueue().update(pins));
        wait(std::move(checking));

        const Record stored = storedRecord();
        // Both changes have to survive. Writing back a whole record read before the judge was
        // asked would lose the pin, so the completion must be applied to the record as it is by
        // then.
        QCOMPARE(stored["pinned_buttons"], Record::array({"search"}));
        QCOMPARE(stored["eventData"]["eventBooks"]["b1"]["events"]["e1"]["is_complete"], Record(true));
        QCOMPARE(session.chatRecord()["pinned_buttons"], Record::array({"search"}));
        QCOMPARE(m_toasts.texts, QStringList{QStringLiteral("Event [Key] completed!")});
    }

    void aTurnUnlocksActivatesAndCompletes()
    {
        // The status block meets the empty condition "[]" of event e1, so one send takes e1
        // through unlocking, activation and completion.
        m_replyText = QStringLiteral("Done. <statusBar><HP>1</HP></statusBar>");
        ChatSession &session = openWithEvents(
            "[{\"id\":\"e1\",\"title\":\"First\",\"completeType\":\"status\",\"compeletCondition\":\"[]\"},"
            "{\"id\":\"e2\",\"title\":\"Second\",\"number\":5}]",
            "{\"enabled\":true,\"eventBookId\":\"b1\"}");
        send(session, QStringLiteral("go"));
        // Event e2 was unlocked by the check before the send, while e1 was the active one.
        // Completing e1 does not activate e2 at once; that is left to the check before the next
        // send.
        QCOMPARE(storedStates(),
                 parsedRecord("{\"e1\":{\"is_unlocked\":true,\"is_active\":false,\"is_complete\":true},"
                              "\"e2\":{\"is_unlocked\":true,\"is_active\":false}}"));
        // Neither event has an unlockType, and such unlocks give no notice; the completion is the
        // only toast.
        QCOMPARE(m_toasts.texts, QStringList{QStringLiteral("Event [First] completed!")});
        QVERIFY(!session.fields().isCheckingEvents);

        // The next turn makes the next event active.
        m_replyText = QStringLiteral("Next.");
        send(session, QStringLiteral("again"));
        QCOMPARE(storedStates()["e2"], parsedRecord("{\"is_unlocked\":true,\"is_active\":true}"));
    }

    // A story over three turns: #10 needs nothing, #20 needs #10 complete, #30 needs HP below
    // 50 in the previous reply's status bar, #40 a live page value and a notebook row. Each
    // completes by a status value of a reply.
    void aStoryOverThreeTurns()
    {
        // For 10 this gives [{"key":"done","value":"10"}]: with no "op" the reply's <done> has to
        // equal that text.
        const auto done = [](int n) {
            return "[{\"key\":\"done\",\"value\":\"" + std::to_string(n) + "\"}]";
        };
        // Event e40 is last in the book but has the lowest number, 5. Book order and number order
        // therefore differ, and turn 3 can tell which of them the notices follow.
        const Record events = Record::array(
            {Record{{"id", "e10"}, {"number", 10}, {"title", "First"}, {"unlockType", "none"},
                    {"completeType", "status"}, {"compeletCondition", done(10)}},
             Record{{"id", "e20"}, {"number", 20}, {"title", "Second"}, {"unlockType", "events"},
                    {"unlockCondition", "[\"e10\"]"}, {"completeType", "status"},
                    {"compeletCondition", done(20)}},
             Record{{"id", "e30"}, {"number", 30}, {"title", "Third"}, {"unlockType", "status"},
                    {"unlockCondition", "[{\"key\":\"HP\",\"op\":\"lt\",\"value\":50}]"},
                    {"completeType", "none"}},
             Record{{"id", "e40"}, {"number", 5}, {"title", "Fourth"}, {"unlockType", "status"},
                    {"unlockCondition", "[{\"key\":\"livepage.hud.mood\",\"value\":\"calm\"},"
                                        "{\"key\":\"notebook.door\",\"value\":\"open\"}]"},
                    {"completeType", "none"}}});
        ChatSession &session = openWithEvents(QString::fromStdString(events.dump()),
                                              "{\"enabled\":true,\"eventBookId\":\"b1\"}");

        // Turn 1: #10 unlocks without a notice and is active; the reply completes it.
        m_replyText = QStringLiteral("Begun. <statusBar><done>10</done></statusBar>");
        // Event e20 stays locked: the unlock check runs before the reply, when e10 is not complete
        // yet. That is why only e10 has a state afterwards.
        send(session, QStringLiteral("one"));
        QCOMPARE(storedStates(), parsedRecord("{\"e10\":{\"is_unlocked\":true,\"is_active\":false,"
                                              "\"is_complete\":true}}"));
        QCOMPARE(m_toasts.texts, QStringList{QStringLiteral("Event [First] completed!")});

        // Turn 2: #20 unlocks and becomes active; the reply carries HP 40 and a live page, and
        // a notebook row is written before the next turn.
        m_toasts.texts.clear();
        m_replyText = QStringLiteral("Hurt. <statusBar><HP>40</HP></statusBar>"
                                     "<LivePage slug=\"hud\">{\"mood\":\"calm\"}</LivePage>");
        // The check before this send sees the previous reply, whose status bar has no HP, so e30
        // cannot unlock yet. The HP of 40 arrives with this reply and counts from the next turn
        // on.
        send(session, QStringLiteral("two"));
        // In Chinese, although the completion notice of turn 1 was in English: the two texts do
        // not follow the language in the same way.
        QCOMPARE(m_toasts.texts, QStringList{QStringLiteral("事件【Second】已解锁！")});
        QCOMPARE(storedStates()["e20"], parsedRecord("{\"is_unlocked\":true,\"is_active\":true}"));
        QVERIFY(!storedStates().contains("e30"));
        DbService db;
        // The category is "eventbook", and the condition's "notebook.door" finds the row by its
        // key. It is written after turn 2, so it can first count in turn 3.
        wait(db.setKvData(kTurnChat, QStringLiteral("eventbook"), QStringLiteral("door"),
                          QStringLiteral("open")));

        // Turn 3: #30 and #40 unlock with notices, in book order; #20 stays the only active
        // one, so the activation pass changes nothing (#40's lower number waits its turn).
        m_toasts.texts.clear();
        m_replyText = QStringLiteral("Onwards.");
        // All conditions now hold: 40 is below 50, the live page says "calm" and the door is
        // "open". Event e20 is still active, because the second reply had no <done>20</done>.
        send(session, QStringLiteral("three"));
        QCOMPARE(m_toasts.texts, (QStringList{QStringLiteral("事件【Third】已解锁！"),
                                              QStringLiteral("事件【Fourth】已解锁！")}));
        const Record states = storedStates();
        QCOMPARE(states["e20"], parsedRecord("{\"is_unlocked\":true,\"is_active\":true}"));
        // No is_active key, unlike the false values in threeUnlockedStoredOnceAndAnnounced():
        // there the pass had to choose an active event, here it left the states alone.
        QCOMPARE(states["e30"], parsedRecord("{\"is_unlocked\":true}"));
        QCOMPARE(states["e40"], parsedRecord("{\"is_unlocked\":true}"));
        QCOMPARE(json::getString(*session.contextSources().activeEvent->cachedEvent(), "id"),
                 QStringLiteral("e20"));
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// moc code has to be included below the class.
VANTI_REGISTER_TEST(TestAfterReply)
#include "tst_afterreply.moc"
