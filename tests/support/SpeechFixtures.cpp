/*
 * Loads tone fixtures from disk and joins copies of one into longer input.
 */
#include "tests/support/SpeechFixtures.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

namespace vanti::test {

QByteArray toneMp3(char which)
{
    const QByteArray bytes = readFile(fixturePath(QStringLiteral("voice/tone-%1.mp3").arg(QLatin1Char(which))));
    // qFatal ends the whole run, so callers never see an empty tone.
    if (bytes.isEmpty())
        qFatal("missing MP3 fixture %c", which);
    return bytes;
}

QByteArray longTone(int copies)
{
    QByteArray out;
    for (int i = 0; i < copies; ++i)
        out += toneMp3('a');
    return out;
}

} // namespace vanti::test
