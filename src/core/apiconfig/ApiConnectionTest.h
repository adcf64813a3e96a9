#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace vanti {

// The outcome of one of the two test requests.
struct ApiTestResult
{
    bool status = false;
    qint64 totalMs = 0;
    qint64 firstCharMs = 0; // streamed request only
    qint64 contentLength = 0; // UTF-16 code units
    // Milliseconds per character with two decimals; empty while the reply is empty.
    QString timePerChar;
    QString error;
};

struct ApiTestReport
{
    ApiTestResult whole;
    ApiTestResult streamed;
    // Both requests failed and the base URL ends without a version ("/v1", "/v3", ...).
    bool versionHint = false;
    QString baseUrlSnapshot;
};

// Sends one short prompt to the chat model twice, whole and streamed, through the chat
// service, and measures both. Stores nothing.
class ApiConnectionTest
{
public:
    // The four values the test uses, trimmed; nothing else of the config plays a part.
    static Record testConfig(const QString &apiBaseUrl, const QString &apiKey, const QString &chatModel,
                             const QString &apiSpec);
    // One user message: the time in ms, a blank and the instruction in the interface language.
    static Record testMessages(qint64 nowMs);
    static QString testInstruction();
    // "/v" and digits at the very end.
    static bool hasVersion(const QString &baseUrl);

    // Runs both requests one after the other; request failures land in the records. The base
    // URL snapshot is read after both requests (the field may have been edited meanwhile).
    static QCoro::Task<ApiTestReport> run(Record config, std::function<QString()> baseUrlSnapshot);

    // Report arithmetic: milliseconds as seconds with four decimals (1234 -> "1.2340"); the
    // per-character text read back and shown the same way ("22.04" -> "0.0220", none -> "0.0000").
    static QString seconds(qint64 ms);
    static QString perCharSeconds(const QString &timePerChar);
    static QString timePerChar(qint64 totalMs, qint64 length);
};

} // namespace vanti
