#pragma once

#include "core/apiconfig/ApiConfigEditorState.h"
#include "core/platform/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vanti {

// Carrying an API config between installations: the export file (type "api_config"), the QR
// text and the import that reads both. Works on the editor's fields, never on the stored list.
class ApiConfigTransfer
{
public:
    // The 31 keys that travel, in their order (no id, switches, rules or active flag).
    static const QStringList &transferKeys();

    // {data: {31 fields as typed}, type: "api_config", version: "1.0", exportTime: ...}
    static Record buildExportRecord(const ApiConfigEditorState &state, const QDateTime &now,
                                    int micros = 0);
    // The export file's text: indented by two, non-ASCII written as it is.
    static QByteArray exportFileText(const Record &exportRecord);
    // "<name or api_config>_<ms>.json", made safe for a file name.
    static QString exportFileName(const QString &name, qint64 msSinceEpoch);
    // Writes the file owner-only (it holds the keys), replacing one of the same name. Answers
    // the full path; throws VantiError when it cannot be written.
    static QString writeExportFile(const QString &directory, const QString &fileName, const QByteArray &text);
    // The downloads folder (XDG); empty when the platform reports none.
    static QString downloadsDirectory();

    // key=value pairs of the non-empty fields joined by "&"; values percent-encoded.
    static QString buildQrText(const ApiConfigEditorState &state);
    // A QR text split as a URL query ("+" is a blank) into a JSON object of texts; throws
    // VantiError on a "%" not followed by two hexadecimal digits.
    static Record parseQrText(const QString &text);

    struct ImportResult
    {
        bool ok = false;
        // The key fields cleared because the config now points to another host or provider and
        // the import carried no key for it (so the old key is not sent there).
        QStringList clearedKeys;
        // Why the import was refused, in the user's language, where the reason is more than a
        // malformed file (parameters nested too deeply). Empty otherwise.
        QString error;
    };
    // Parses an exported file, a bare data object or a scanned QR object and writes the
    // transfer keys it holds into the state, in list order. The import is whole or refused: on
    // a format error, or model parameters nested too deeply (`error` then tells why), nothing
    // is written and ok is false, so that no config is saved half imported.
    static ImportResult processImportData(const QString &text, ApiConfigEditorState &state);
};

} // namespace vanti
