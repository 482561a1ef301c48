/*
 * Finds the stretches of speech in 16-bit samples. It cuts the samples into 10 ms frames and
 * measures each frame's energy in decibels, then compares it with a threshold 15 dB above the
 * quietest tenth of the recording, but never below -55 dB. A loud frame opens an utterance, which
 * runs until 0.35 s of quiet or 25 s of length. Bursts under 0.15 s from first to last loud frame
 * are dropped. The kept ones get 0.1 s of padding on each side and are returned in order as sample
 * ranges.
 */
#include "Segmenter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFrameSec = 0.010;
constexpr double kMinPauseSec = 0.35;    // a quieter stretch this long ends an utterance
constexpr double kMinSpeechSec = 0.15;   // shorter bursts are clicks, not speech
constexpr double kPaddingSec = 0.10;     // context kept around each utterance
constexpr double kMaxUtteranceSec = 25.0;
constexpr double kAboveFloorDb = 15.0;
constexpr double kAbsoluteFloorDb = -55.0;

} // namespace

std::vector<Utterance> findUtterances(const std::vector<int16_t> &samples, int sampleRate)
{
    // At 16 kHz a frame is 160 samples; a rate under 100 truncates to a zero-sized frame and so
    // yields no utterances.
    const size_t frame = size_t(sampleRate * kFrameSec);
    // Samples after the last whole frame are never examined.
    const size_t frames = frame ? samples.size() / frame : 0;
    if (frames == 0)
        return {};

    std::vector<double> energyDb(frames);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t i = 0; i < frame; ++i) {
            const double s = samples[f * frame + i] / 32768.0;
            sum += s * s;
        }
        // The tiny offset keeps log10 finite for an all-zero frame, which comes out at -120 dB.
        energyDb[f] = 10.0 * std::log10(sum / double(frame) + 1e-12);
    }
    std::vector<double> sorted = energyDb;
    std::nth_element(sorted.begin(), sorted.begin() + long(frames / 10), sorted.end());
    // The 10th-percentile frame energy stands for the background; with 1000 frames it is the value
    // at rank 100 of the partially sorted copy.
    const double floorDb = sorted[frames / 10];
    // A floor of -80 dB gives a threshold of -55 dB; a floor of -40 dB gives -25 dB.
    const double threshold = std::max(floorDb + kAboveFloorDb, kAbsoluteFloorDb);

    const size_t minPause = size_t(kMinPauseSec / kFrameSec);
    const size_t minSpeech = size_t(kMinSpeechSec / kFrameSec);
    const size_t padding = size_t(kPaddingSec / kFrameSec);
    const size_t maxFrames = size_t(kMaxUtteranceSec / kFrameSec);

    std::vector<Utterance> result;
    size_t f = 0;
    while (f < frames) {
        while (f < frames && energyDb[f] < threshold)
            ++f;
        if (f >= frames)
            break;
        const size_t start = f;
        size_t lastSpeech = f;
        size_t quiet = 0;
        while (f < frames && f - start < maxFrames) {
            if (energyDb[f] >= threshold) {
                lastSpeech = f;
                quiet = 0;
            } else if (++quiet >= minPause) {
                break;
            }
            ++f;
        }
        // The length runs from the first to the last loud frame and includes quiet gaps shorter
        // than the pause.
        if (lastSpeech + 1 - start >= minSpeech) {
            const size_t from = start > padding ? start - padding : 0;
            const size_t to = std::min(frames, lastSpeech + 1 + padding);
            result.push_back({from * frame, to * frame});
        }
        // Resuming after the last loud frame rescans the trailing quiet frames, which the skip
        // loop passes over; when the 25-s cap ended the run, the next utterance begins on the
        // following loud frame.
        f = lastSpeech + 1;
    }
    // Padding may make neighbours overlap; keep them in order and apart.
    for (size_t i = 1; i < result.size(); ++i)
        result[i].firstSample = std::max(result[i].firstSample, result[i - 1].endSample);
    return result;
}
