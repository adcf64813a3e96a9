#pragma once

#include <QByteArray>
#include <QString>

namespace vanti::test {

// The MP3 fixtures of tests/fixtures/voice: tones of 0.4, 0.3 and 0.2 s.
QByteArray toneMp3(char which);
// `copies` times the 0.4 s tone, back to back: one longer MP3 stream.
QByteArray longTone(int copies);

} // namespace vanti::test
