#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <string_view>
#include <vector>

namespace vanti {

// Status bar blocks of a reply: "<statusBar>" with child fields "<name>value</name>" and
// "</statusBar>" (case-sensitive).
class StatusBarExtractor
{
public:
    // The text without its status bar blocks, trimmed; an empty text comes back unchanged.
    static QString removeStatusBarTags(const QString &text);

    // The fields of the first status bar block of the last message's "content", in their order
    // (an object of name -> value texts). Empty when there is no message or no block.
    static Record extractFromMessages(const QList<Record> &messages);

    // The fields of the first status bar block of one text (code fences removed first).
    static Record extractFromText(const QString &content);

    // extractFromText of a text read again and again while it grows at its end (the last
    // message while a reply streams), read as it is stored (UTF-8), without a copy of it: a text
    // that continues the previous one is read only where its fields can still change. Code
    // fences are taken out as they close (what lies before a closed fence stays as it was
    // cleaned), and the search for the block goes on from where it stopped, so that each read
    // costs what was added, besides one pass over the text to know that it continues.
    class Reader
    {
    public:
        Record read(std::string_view content);

        // A piece of the text that the cleaned text is made of: the text's bytes [from, to),
        // which begin at `at` in the cleaned text.
        struct Piece
        {
            qsizetype from = 0;
            qsizetype to = 0;
            qsizetype at = 0;
        };

    private:
        void restart();
        void keep(qsizetype from, qsizetype to);
        bool takeOutFences(std::string_view text);

        // The text read last, known by its length and a 64-bit fingerprint of it: a text of
        // megabytes is not copied to be compared.
        bool m_valid = false;
        size_t m_size = 0;
        size_t m_fingerprint = 0;
        Record m_fields = Record::object();
        bool m_final = false; // the first block is closed where nothing can change it
        // Fences: where "```" stands, the next one that may open a fence, and the text before
        // m_copied with its closed fences taken out, as the pieces of the text it is made of.
        std::vector<qsizetype> m_ticks;
        qsizetype m_ticksRead = 0;
        size_t m_next = 0;
        qsizetype m_blanksRead = -1; // the blanks after the next opening read so far
        qsizetype m_lastLineFeed = -1;
        std::vector<Piece> m_pieces;
        qsizetype m_cleanedSize = 0; // the length of the pieces together
        qsizetype m_copied = 0;
        // The block in the cleaned text, the pieces followed by the text from m_copied on:
        // positions in that joined text, found in the pieces for good, past them while m_copied
        // stays.
        qsizetype m_open = -1;       // the first opening tag in the pieces
        qsizetype m_cleanedRead = 0; // the pieces were searched before here
        qsizetype m_restFor = -1;    // the m_copied the search after the pieces was made for
        qsizetype m_restOpen = -1;   // an opening found after the pieces
        qsizetype m_restClose = -1;  // its closing tag
        qsizetype m_restRead = 0;    // searched before here
    };
};

} // namespace vanti
