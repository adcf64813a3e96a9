#pragma once

#include <QString>

namespace vanti {

// How the voice activity detector cuts speech out of 16 kHz audio. Frames are frameSamples
// long (96 ms at the default).
struct VadSettings
{
    int frameSamples = 1536;
    // Speech frames a segment needs to count as speech; shorter ones are misfires.
    int minSpeechFrames = 3;
    // Frames kept before the first speech frame of a segment.
    int preSpeechPadFrames = 1;
    // Non-speech frames tolerated inside a segment before it closes.
    int redemptionFrames = 8;
    // A frame is speech at or above this probability...
    double positiveSpeechThreshold = 0.8;
    // ...and non-speech below this one.
    double negativeSpeechThreshold = 0.8;
    // Stopping delivers a segment in progress that holds enough speech.
    bool submitUserSpeechOnPause = true;
    QString model = QStringLiteral("v5");
};

} // namespace vanti
