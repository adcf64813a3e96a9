#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace vanti {

// Parameter texts in query form ("max_tokens=4096&top_p=0.9") and their ordered name/value
// lists, as the query parameter editor and the API config QR text write and read them.
class QueryParameters
{
public:
    using Entry = QPair<QString, QString>;
    using List = QList<Entry>;

    // Every UTF-8 byte except A-Z, a-z, 0-9 and - _ . ! ~ * ' ( ) becomes "%XX" (upper case).
    static QString encode(const QString &text);
    // "%XX" sequences are bytes read as UTF-8. With plusAsBlank a "+" reads as a blank,
    // otherwise it stays a plus sign. A "%" not followed by two hexadecimal digits makes the
    // text undecodable: *ok turns false and the text is answered unchanged.
    static QString decode(const QString &text, bool plusAsBlank, bool *ok = nullptr);

    // The editor's reading: pieces cut at "&", each must hold exactly one "="; both parts
    // decoded ("+" stays "+"); a repeated name takes the later value at its first place.
    // Empty names are kept (the editor drops them on save). Pieces that cannot be decoded
    // are kept as typed, so a stray "%" never loses the rest of the text.
    static List parse(const QString &text);
    // Encoded name "=" encoded value, joined by "&"; an empty list gives "".
    static QString build(const List &entries);

    // Sets name to value in an ordered list: a name seen before keeps its place.
    static void set(List &entries, const QString &name, const QString &value);
};

} // namespace vanti
