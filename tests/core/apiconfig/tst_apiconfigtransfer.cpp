// API config export file, import, QR text and QR image.
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/apiconfig/ApiConfigTransfer.h"
#include "core/apiconfig/QrCodeImage.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vanti;

namespace {

// Every transfer field filled with a value that names its key, plus the hard characters.
ApiConfigEditorState filledState()
{
    // Neither id nor agentMode is a transfer key. They are set so that the export test can show
    // they are left out, and the round trip that they do not reach the receiving editor.
    ApiConfigEditorState state(Record{{"id", "keep-id"}, {"agentMode", "true"}});
    // Because the key is part of the value, two fields swapped in transfer would not compare
    // equal. The trailing blank would be lost by trimming, and the quote and backslash need
    // escaping in JSON.
    for (const QString &key : ApiConfigTransfer::transferKeys())
        state.setText(key, key + QString::fromUtf8(" 值&=+%/?#\"\\ "));
    return state;
}

} // namespace

// Import has a single entry, processImportData, which takes text and changes the given editor
// state in place. Scanned QR text takes the same way: parseQrText makes a Record, which is dumped
// to JSON and handed to that entry. Slots ending in _data supply the rows for the slot of the same
// name.
class TestApiConfigTransfer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void transferKeysAreTheEditorsThirtyOne()
    {
        // The fixed count catches a key added to both lists at once, which the comparison of the
        // two lists below would let through.
        QCOMPARE(ApiConfigTransfer::transferKeys().size(), 31);
        QStringList sortedTransfer = ApiConfigTransfer::transferKeys();
        QStringList sortedText = ApiConfigEditorState::textKeys();
        // Both lists are sorted because only their content has to agree, not their order.
        sortedTransfer.sort();
        sortedText.sort();
        QCOMPARE(sortedTransfer, sortedText);
    }

    void exportRecordLayout()
    {
        const ApiConfigEditorState state = filledState();
        // Single-digit parts and 10 milliseconds show the zero padding: 7:8:9 and 10 ms must come
        // out as 07:08:09.010.
        const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9, 10));
        const Record record = ApiConfigTransfer::buildExportRecord(state, when, 0);
        // Keys are collected in iteration order, so the comparison also fixes the order in the
        // file. A record that sorted its keys would give data, exportTime, type, version and fail.
        QStringList top;
        for (auto it = record.begin(); it != record.end(); ++it)
            top << toQ(it.key());
        QCOMPARE(top, QStringList({"data", "type", "version", "exportTime"}));
        QCOMPARE(json::getString(record, "type"), QStringLiteral("api_config"));
        QCOMPARE(json::getString(record, "version"), QStringLiteral("1.0"));
        QCOMPARE(json::getString(record, "exportTime"), QStringLiteral("2024-03-05T07:08:09.010"));
        QStringList dataKeys;
        for (auto it = record["data"].begin(); it != record["data"].end(); ++it)
            dataKeys << toQ(it.key());
        // Compared unsorted, so the fields inside data must follow the order of transferKeys().
        QCOMPARE(dataKeys, ApiConfigTransfer::transferKeys());
        // Values as typed, not trimmed; no id, switches or rules.
        QCOMPARE(json::getString(record["data"], "name"), state.text("name"));
        QVERIFY(!record["data"].contains("id"));
        QVERIFY(!record["data"].contains("agentMode"));
        QVERIFY(!record["data"].contains("regexSettings"));

        const QByteArray text = ApiConfigTransfer::exportFileText(record);
        // Fixes the layout of the file text: two blanks of indent per level, and name as the first
        // field.
        QVERIFY(text.contains("\n  \"data\": {\n    \"name\""));
        QVERIFY(text.contains(QString::fromUtf8("值").toUtf8())); // written as it is, not escaped
    }

    void exportImportRoundTripOfThe31Keys()
    {
        const ApiConfigEditorState source = filledState();
        const QByteArray text = ApiConfigTransfer::exportFileText(
            ApiConfigTransfer::buildExportRecord(source, QDateTime::currentDateTime()));

        // The receiver starts with its own id, the regex switch on and one rule. None of these is
        // a transfer key, so the checks at the end can tell whether the import touched them.
        ApiConfigEditorState target(Record{{"id", "other"}, {"name", "old"}, {"regexEnabled", "true"},
                                           {"regexSettings", "[{\"id\":\"r\",\"scriptName\":\"s\",\"findRegex\":\"a\","
                                                             "\"replaceString\":\"b\",\"placement\":\"to_api\"}]"}});
        const auto result = ApiConfigTransfer::processImportData(QString::fromUtf8(text), target);
        QVERIFY(result.ok);
        // The import brings a value for the key fields along with the new addresses, so no old key
        // is left over that would have to be cleared.
        QVERIFY(result.clearedKeys.isEmpty());
        for (const QString &key : ApiConfigTransfer::transferKeys())
            QCOMPARE(target.text(key), source.text(key));
        // id, switches and rules of the receiving editor stay.
        QCOMPARE(target.id(), QStringLiteral("other"));
        QVERIFY(target.regexEnabled);
        QCOMPARE(target.rules.size(), 1);
        // The source had agentMode set to true, so false here shows that the switch did not travel
        // with the file.
        QVERIFY(!target.agentMode);
    }

    void importForms_data()
    {
        // Besides the text and the expected result, a row gives the name and temperature the state
        // must hold afterwards, for refused imports too.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("temperature");
        // No data object here, so the fields are read from the top level. The 0.0 is what a state
        // created without a temperature reads.
        QTest::newRow("flat object") << "{\"name\":\"flat\"}" << true << "flat" << "0.0";
        // A JSON number is accepted for a text field and stored as its text, 0.7.
        QTest::newRow("temperature as number") << "{\"temperature\":0.7}" << true << "start" << "0.7";
        QTest::newRow("null leaves the field") << "{\"name\":null}" << true << "start" << "0.0";
        // Unlike null in the row above, an empty string is a value and overwrites the field.
        QTest::newRow("empty text clears") << "{\"data\":{\"name\":\"\"}}" << true << "" << "0.0";
        QTest::newRow("data null: top level is the source") << "{\"data\":null,\"name\":\"top\"}" << true << "top" << "0.0";
        QTest::newRow("array") << "[]" << false << "start" << "0.0";
        // A data entry that is neither an object nor null is refused. There is no fallback to the
        // top level as there is for null.
        QTest::newRow("data is text") << "{\"data\":\"x\"}" << false << "start" << "0.0";
        QTest::newRow("not json") << "name=x" << false << "start" << "0.0";
        // An import is whole or refused: a refused value leaves every field as it was, also
        // those that come before it in the transfer order.
        QTest::newRow("a wrong type refuses the whole import")
            << "{\"name\":\"first\",\"apiBaseUrl\":5,\"temperature\":\"1.0\"}" << false << "start" << "0.0";
        // Joining 600 pieces with dots makes one parameter name with 600 levels. The name field is
        // valid and comes earlier, so an import that wrote field by field would leave "first"
        // behind.
        QTest::newRow("parameters nested too deeply")
            << "{\"name\":\"first\",\"speechModelParams\":\"" + QStringList(600, "a").join('.') +
                   "=1\",\"temperature\":\"1.0\"}"
            << false << "start"
            << "0.0";
        // With the bad value in the last key, all other fields have been looked at before the
        // refusal, so this row fails if anything is written before the whole import is checked.
        QTest::newRow("chat parameters, the last key, nested too deeply")
            << "{\"name\":\"first\",\"temperature\":\"1.0\",\"chatModelParams\":\"" +
                   QStringList(600, "a").join('.') + "=1\"}"
            << false << "start"
            << "0.0";
    }
    void importForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        QFETCH(QString, temperature);
        // Only the name is preset. "start" in a row therefore means the import did not touch it.
        ApiConfigEditorState state(Record{{"id", "c"}, {"name", "start"}});
        QCOMPARE(ApiConfigTransfer::processImportData(text, state).ok, ok);
        QCOMPARE(state.text("name"), name);
        QCOMPARE(state.text("temperature"), temperature);
    }

    // An import that sends the config elsewhere must not carry the user's key there.
    void importToAnotherHostClearsKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("cleared");
        QTest::addColumn<QString>("apiKey");
        // Both keys used with the main address are cleared, since the import names a new host and
        // brings neither of them.
        QTest::newRow("new host, no key") << "{\"apiBaseUrl\":\"https://evil.example/v1\"}"
                                          << QStringList({"apiKey", "summaryApiKey"}) << "";
        // The key that comes with the import is kept and not listed as cleared. Only
        // summaryApiKey, which the text does not mention, is still the old one.
        QTest::newRow("new host with its key") << "{\"apiBaseUrl\":\"https://b.example/v1\",\"apiKey\":\"new\"}"
                                               << QStringList({"summaryApiKey"}) << "new";
        // A change of apiSpec counts like a change of host, even though apiBaseUrl stays the same.
        QTest::newRow("new provider, same host") << "{\"apiSpec\":\"claude\"}" << QStringList({"apiKey", "summaryApiKey"})
                                                 << "";
        QTest::newRow("same host") << "{\"apiBaseUrl\":\"https://a.example/v1\",\"name\":\"n\"}" << QStringList() << "old";
        // The embedding address has a key of its own, so only embeddingApiKey goes and apiKey
        // stays "old".
        QTest::newRow("only the embedding host") << "{\"embeddingApiUrl\":\"https://e.example\"}"
                                                 << QStringList({"embeddingApiKey"}) << "old";
        // The field ends up empty because the import says so. It is not reported in clearedKeys,
        // which lists only keys dropped on account of a new destination.
        QTest::newRow("key-only import") << "{\"apiKey\":\"\"}" << QStringList() << "";
    }
    void importToAnotherHostClearsKeys()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, cleared);
        QFETCH(QString, apiKey);
        // Two destinations with their keys: apiKey and summaryApiKey depend on apiSpec and
        // apiBaseUrl, embeddingApiKey on embeddingApiUrl. All three hold old values, so a key that
        // should have been cleared shows up.
        ApiConfigEditorState state(Record{{"id", "c"},
                                          {"apiSpec", "openai"},
                                          {"apiBaseUrl", "https://a.example/v1"},
                                          {"apiKey", "old"},
                                          {"summaryApiKey", "old-summary"},
                                          {"embeddingApiUrl", "https://emb.example"},
                                          {"embeddingApiKey", "old-emb"}});
        const auto result = ApiConfigTransfer::processImportData(text, state);
        QVERIFY(result.ok);
        // The lists are compared in order, so apiKey has to be reported before summaryApiKey.
        QCOMPARE(result.clearedKeys, cleared);
        QCOMPARE(state.text("apiKey"), apiKey);
        for (const QString &key : cleared)
            QVERIFY2(state.text(key).isEmpty(), qPrintable(key));
    }

    void exportFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // With no usable name the file name starts with api_config instead.
        QTest::newRow("empty") << "" << "api_config_1700000000000.json";
        // A run of blanks and marks becomes one underscore, and those at either end disappear: "
        // My API / key!! " gives My_API_key.
        QTest::newRow("blanks and marks") << "  My API / key!! " << "My_API_key_1700000000000.json";
        QTest::newRow("cjk kept") << QString::fromUtf8("硅基流动") << QString::fromUtf8("硅基流动_1700000000000.json");
    }
    void exportFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        // The time is passed in as milliseconds, so the expected names can be written out in full.
        QCOMPARE(ApiConfigTransfer::exportFileName(name, 1700000000000), file);
    }

    void exportFileIsOwnerOnly()
    {
        QTemporaryDir dir;
        // Written on a worker, as the dialog writes it.
        const auto write = [&dir](const QString &name) {
            // The folder path and the name are copied into the inner lambda because it runs on
            // another thread. The wait makes the call return the written path, or the test would
            // look at the file too early.
            return test::wait(worker::run([folder = dir.path(), name] {
                return ApiConfigTransfer::writeExportFile(folder, name, "{}");
            }));
        };
        const QString path = write("a.json");
        QCOMPARE(path, dir.filePath("a.json"));
        // The mask picks out the group and other bits for reading and writing, and none may be
        // left. The owner's own bits are not compared.
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                             | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        // A name with folders in it stays inside the folder.
        const QString escaped = write("../../b.json");
        // Only the folder of the returned path is checked: with ../../ obeyed, it would lie two
        // levels above the temporary folder.
        QCOMPARE(QFileInfo(escaped).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    }

    void qrTextRoundTrip()
    {
        ApiConfigEditorState source(Record{{"id", "c"}});
        // Blank, ampersand, equals and plus all have a meaning in the QR text, so they must be
        // percent-encoded to survive the split into pieces.
        source.setText("name", QString::fromUtf8("主力 &=+ 配置"));
        source.setText("apiKey", "sk-a+b=c&d");
        source.setText("chatModelParams", "max_tokens=4096&top_p=0.9");
        // The literal %41 would turn into A if the text were decoded twice. The emoji and the line
        // break cover four-byte UTF-8 and control characters.
        source.setText("apiSystemPrompt", QString::fromUtf8("你好 %41 😀\nline"));
        source.setText("summaryModel", "");
        const QString text = ApiConfigTransfer::buildQrText(source);
        // 主 and 力 take three UTF-8 bytes each, followed by %20 for the blank, %26 for &, %3D for =
        // and %2B for +.
        QVERIFY(text.startsWith("name=%E4%B8%BB%E5%8A%9B%20%26%3D%2B%20"));
        // An emptied field is left out of the QR text. The scanning editor therefore sees no such
        // key and keeps its own value, as the "kept" check below shows.
        QVERIFY(!text.contains("summaryModel"));
        // The QR text carries bare fields, without the type, version and time that surround them
        // in the export file.
        QVERIFY(!text.contains("type="));

        ApiConfigEditorState target(Record{{"id", "t"}, {"summaryModel", "kept"}});
        const Record scanned = ApiConfigTransfer::parseQrText(text);
        const auto result = ApiConfigTransfer::processImportData(json::dumpQ(scanned), target);
        QVERIFY(result.ok);
        // apiSpec and chatModel were not set above, so they compare whatever a new state holds by
        // itself.
        for (const char *key : {"name", "apiKey", "chatModelParams", "apiSystemPrompt", "apiSpec", "chatModel"})
            QCOMPARE(target.text(key), source.text(key));
        QCOMPARE(target.text("summaryModel"), QStringLiteral("kept"));
    }

    void qrTextSplitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json");
        // Here a plus means a blank, whereas QueryParameters::parse keeps it as a plus. A literal
        // plus therefore has to arrive as %2B.
        QTest::newRow("plus is a blank") << "name=a+b" << "{\"name\":\"a b\"}";
        // A name without an equals sign counts as a field with an empty value, which clears that
        // field on import.
        QTest::newRow("piece without '='") << "name" << "{\"name\":\"\"}";
        // Splitting at & gives an empty piece, "=x", "name=1" and another empty piece. Those
        // without a name are dropped.
        QTest::newRow("empty and '=' pieces skipped") << "&=x&name=1&" << "{\"name\":\"1\"}";
        QTest::newRow("rest after first '='") << "name=a=b" << "{\"name\":\"a=b\"}";
        QTest::newRow("later value wins") << "name=1&name=2" << "{\"name\":\"2\"}";
    }
    void qrTextSplitting()
    {
        QFETCH(QString, text);
        QFETCH(QString, json);
        QCOMPARE(json::dumpQ(ApiConfigTransfer::parseQrText(text)), json);
    }

    void qrTextWithBadPercentFails()
    {
        // G is not a hex digit. The whole text fails with an exception, instead of the piece being
        // kept as typed as in QueryParameters::parse.
        QVERIFY_THROWS_EXCEPTION(vanti::VantiError, ApiConfigTransfer::parseQrText("name=%G1"));
    }

    void qrTextWithDataKeyIsAFormatError()
    {
        ApiConfigEditorState state(Record{{"id", "c"}, {"name", "n"}});
        // parseQrText turns this into an object whose data is the text "x", which the import
        // refuses just like the "data is text" row above.
        QVERIFY(!ApiConfigTransfer::processImportData(json::dumpQ(ApiConfigTransfer::parseQrText("data=x")), state).ok);
        // None of the transfer keys: still a success that changes nothing.
        QVERIFY(ApiConfigTransfer::processImportData(json::dumpQ(ApiConfigTransfer::parseQrText("foo=1")), state).ok);
        QCOMPARE(state.text("name"), QStringLiteral("n"));
    }

    void qrImage()
    {
        // The text is exactly 20 bytes long, which the symbol size below depends on.
        const QByteArray data("name=x&apiKey=sk-123");
        const QImage image = QrCodeImage::render(data, 512);
        // 25 modules do not divide 512 evenly (20.48 pixels each), yet the image must have exactly
        // the size asked for.
        QCOMPARE(image.size(), QSize(512, 512));
        // No quiet zone: the finder pattern's dark corner module touches the image corner.
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(Qt::black));
        const auto modules = QrCodeImage::modules(data);
        // A symbol has 21 + 4 * (version - 1) modules per side, so version 2 gives 25.
        QCOMPARE(modules.size(), 21 + 4 * 1); // version 2 holds 20 bytes at level M (version 1: 14)
        const QByteArray png = QrCodeImage::toPng(image);
        QVERIFY(png.startsWith("\x89PNG"));
    }

    void qrImageLimits()
    {
        // 2331 bytes fit a version 40 symbol at level M; one more does not.
        QCOMPARE(QrCodeImage::modules(QByteArray(2331, 'a')).size(), 177);
        QVERIFY_THROWS_EXCEPTION(vanti::VantiError, QrCodeImage::modules(QByteArray(2332, 'a')));
    }

    void qrImageSavedOwnerOnlyToPictures()
    {
        const QString path = test::wait(worker::run([] {
            return QrCodeImage::saveToPictures(QrCodeImage::toPng(QrCodeImage::render("x")), "api_config_qr_1");
        }));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(QrCodeImage::picturesDirectory()).absoluteFilePath());
        // saveToPictures is given the name without an ending and adds .png itself.
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("api_config_qr_1.png"));
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // Loading the file again shows that the written bytes are a complete, decodable image.
        QVERIFY(!QImage(path).isNull());
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
VANTI_REGISTER_TEST(TestApiConfigTransfer)
#include "tst_apiconfigtransfer.moc"
