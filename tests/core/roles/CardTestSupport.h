#pragma once

#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vanti::test::cards {

// A PNG of tests/fixtures/cards (written by make_cards.py there).
inline QByteArray fixture(const QString &name)
{
    const QByteArray bytes = readFile(fixturePath(QStringLiteral("cards/") + name));
    if (bytes.isEmpty())
        qFatal("missing fixture cards/%s", qPrintable(name));
    return bytes;
}

// One chunk as the file holds it, read here without the code under test.
struct RawChunk
{
    QByteArray type;
    QByteArray keyword; // text chunks only
    QByteArray bytes;   // the whole chunk: length, type, data, CRC
};

// Every complete chunk after the signature, in file order.
inline QList<RawChunk> chunksOf(const QByteArray &file)
{
    QList<RawChunk> out;
    qsizetype at = 8;
    while (file.size() - at >= 12) {
        const auto *p = reinterpret_cast<const uchar *>(file.constData() + at);
        const qsizetype length = qsizetype((quint32(p[0]) << 24) | (quint32(p[1]) << 16) |
                                           (quint32(p[2]) << 8) | quint32(p[3]));
        if (at + 12 + length > file.size())
            break;
        RawChunk chunk;
        chunk.type = file.mid(at + 4, 4);
        chunk.bytes = file.mid(at, 12 + length);
        if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt")
            chunk.keyword = file.mid(at + 8, length).split('\0').value(0);
        out.append(chunk);
        at += 12 + length;
    }
    return out;
}

// "IHDR", "tEXt:chara", ... for comparing chunk lists at a glance.
inline QStringList describe(const QList<RawChunk> &chunks)
{
    QStringList out;
    for (const RawChunk &c : chunks)
        out << QString::fromLatin1(c.keyword.isEmpty() ? c.type : c.type + ':' + c.keyword);
    return out;
}

// A JSON value written in a test; a typo there ends the test process.
inline Record parsed(const char *text)
{
    auto value = json::tryParse(QByteArray(text));
    if (!value)
        qFatal("bad JSON in a test: %s", text);
    return *value;
}

// The name a card carries: "data" "name" for the layouts with "data", else "name".
inline QString cardName(const Record &card)
{
    if (card.contains("data"))
        return json::getString(card["data"], "name");
    return json::getString(card, "name");
}

} // namespace vanti::test::cards
