/*
 * Converts between query-style text and an ordered list of name/value pairs. Escaping works on
 * UTF-8 bytes rather than on characters, so parse and build cut or join at "&" and "=" while those
 * signs inside a name or value travel as "%26" and "%3D". parse must therefore split first and
 * decode afterwards.
 */
#include "core/apiconfig/QueryParameters.h"

#include <QByteArray>

namespace vanti {

namespace {

// Bytes of 0x80 and above match no case whether char is signed or not, so each byte of a non-ASCII
// character is escaped.
bool unreserved(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString QueryParameters::encode(const QString &text)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    // Three characters per byte is the worst case, with every byte escaped: "é" is C3 A9 in UTF-8
    // and becomes "%C3%A9".
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (unreserved(c)) {
            out += QLatin1Char(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(digits[byte >> 4]);
            out += QLatin1Char(digits[byte & 0x0F]);
        }
    }
    return out;
}

QString QueryParameters::decode(const QString &text, bool plusAsBlank, bool *ok)
{
    if (ok)
        *ok = true;
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '%') {
            // A missing digit at the end of the text counts as an invalid one, so "%4" is
            // undecodable.
            const int hi = i + 1 < utf8.size() ? hexValue(utf8[i + 1]) : -1;
            const int lo = i + 2 < utf8.size() ? hexValue(utf8[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                if (ok)
                    *ok = false;
                return text;
            }
            // For "%41" this is (4 << 4) | 1 = 0x41, "A". The two digits are then skipped, and the
            // loop itself steps over the "%".
            bytes += static_cast<char>((hi << 4) | lo);
            i += 2;
        } else if (c == '+' && plusAsBlank) {
            bytes += ' ';
        } else {
            bytes += c;
        }
    }
    // Converted only once all bytes are collected, because a character may span several "%XX"
    // sequences.
    return QString::fromUtf8(bytes);
}

void QueryParameters::set(List &entries, const QString &name, const QString &value)
{
    for (Entry &entry : entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    entries.append({name, value});
}

QueryParameters::List QueryParameters::parse(const QString &text)
{
    List entries;
    if (text.isEmpty())
        return entries;
    const QStringList pieces = text.split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        const QStringList parts = piece.split(QLatin1Char('='));
        // From "a=1&b&c=2=3&a=4" the pieces "b" and "c=2=3" are dropped, and the result is the
        // single entry a=4.
        if (parts.size() != 2)
            continue;
        set(entries, decode(parts[0], false), decode(parts[1], false));
    }
    return entries;
}

QString QueryParameters::build(const List &entries)
{
    QStringList pairs;
    pairs.reserve(entries.size());
    for (const Entry &entry : entries)
        pairs << encode(entry.first) + QLatin1Char('=') + encode(entry.second);
    return pairs.join(QLatin1Char('&'));
}

} // namespace vanti
