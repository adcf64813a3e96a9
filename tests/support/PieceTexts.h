#pragma once

#include <QString>
#include <QStringList>
#include <random>

namespace vanti::test {

// Texts of 1 to `maxPieces` pieces drawn in random order (the same for one seed): the inputs on
// which a hand-written scan is checked against the pattern it stands for, short enough for the
// pattern's time.
inline QStringList pieceTexts(const QStringList &pieces, int count, unsigned seed = 103,
                              int maxPieces = 14)
{
    std::mt19937 random(seed);
    QStringList texts;
    texts.reserve(count);
    for (int round = 0; round < count; ++round) {
        QString text;
        const int length = 1 + int(random() % unsigned(maxPieces));
        for (int i = 0; i < length; ++i)
            text += pieces[int(random() % unsigned(pieces.size()))];
        texts << text;
    }
    return texts;
}

} // namespace vanti::test
