#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a RIFF/WAVE file of 16-bit PCM, mono, 16 kHz, the format whisper-cli expects.
struct WavData
{
    std::vector<int16_t> samples;
    int sampleRate = 0;
};

bool readWav16kMono(const std::string &path, WavData &out, std::string &error);
