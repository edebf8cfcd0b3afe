#pragma once
// The synthetic camera's picture: colour bars, a box that moves across the
// frame and a running frame counter, optionally with film grain (a grainy
// picture is the expensive case for an encoder). Also the synthetic tone.
//
// Rendering is deterministic for a frame index and allocates nothing per
// frame. One generator per thread.

#include "media/VideoFrame.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace tolvek::media {

enum class TestPatternGrain : uint8_t { none, heavy };

struct TestPatternSettings {
    int width = 1920;
    int height = 1080;
    int frameRate = 30;
    TestPatternGrain grain = TestPatternGrain::none;
    // Not empty: the synthetic camera films the YUYV pictures of this file
    // (width × height each, see YuyvPictureFile) in a loop instead of the
    // pattern.
    QString pictureFile;
};

class TestPatternGenerator {
public:
    explicit TestPatternGenerator(const TestPatternSettings& settings);

    const TestPatternSettings& settings() const { return settings_; }
    // Paints frame `index` into a BGRA frame of the generator's size (other
    // frames are left untouched).
    void render(int64_t index, VideoFrame& frame) const;

    // The counter digits drawn into frame `index` (the index itself, modulo 10^8).
    static int64_t counterValue(int64_t index) { return index % 100'000'000; }

private:
    void drawDigit(uint8_t* base, int stride, int x, int y, int digit) const;
    void fillRect(uint8_t* base, int stride, int x, int y, int w, int h, uint32_t bgra) const;

    TestPatternSettings settings_;
    std::vector<uint32_t> barsRow_;  // one row of the bars, BGRA
    std::vector<uint8_t> noise_;     // grain table, larger than one frame
};

// A sine tone: mono float samples at full scale × `amplitude`.
class ToneGenerator {
public:
    explicit ToneGenerator(double frequencyHz = 1000.0, double amplitude = 0.1, int sampleRate = 48000);
    // Writes the next `count` samples.
    void fill(float* samples, int count);
    int sampleRate() const { return sampleRate_; }

private:
    double phase_ = 0.0;
    double step_;
    double stepCos_, stepSin_;  // of one step
    double amplitude_;
    int sampleRate_;
};

}  // namespace tolvek::media
