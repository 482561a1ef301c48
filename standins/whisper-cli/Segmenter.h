#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Splits audio into utterances at pauses, from frame energies relative to the recording's own
// noise floor.
struct Utterance
{
    size_t firstSample = 0;
    size_t endSample = 0; // one past the last sample
};

std::vector<Utterance> findUtterances(const std::vector<int16_t> &samples, int sampleRate);
