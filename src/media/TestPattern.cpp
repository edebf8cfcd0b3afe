/*
 * Paints numbered test pictures and produces a sine tone. The generator's constructor prepares one
 * row of bars and, for heavy grain, a noise table; render() then lays down the bars and ramp, the
 * box, the counter and last the grain, so the noise covers all of them. render() changes no
 * member, so a picture depends on the settings and the index alone. ToneGenerator is separate and
 * carries its phase from one fill() to the next.
 */
#include "TestPattern.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tolvek::media {

namespace {

constexpr int kGrainAmplitude = 24;  // ± levels of the heavy grain
// Room past one frame's worth of noise, so that a row can start reading up to 65520 bytes further
// on without leaving the table.
constexpr size_t kNoiseSlack = 64 * 1024;

// Stored little-endian, the value lies in memory as the bytes B, G, R, A.
uint32_t bgra(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b; }

// Scrambles the bits with reversible steps, so different inputs give different results; zero stays
// zero.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Seven-segment layout: bits a..g of each digit.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

}  // namespace

TestPatternGenerator::TestPatternGenerator(const TestPatternSettings& settings) : settings_(settings) {
    const int w = std::max(settings_.width, 1);
    static const uint32_t bars[8] = {bgra(235, 235, 235), bgra(235, 235, 16), bgra(16, 235, 235), bgra(16, 235, 16),
                                     bgra(235, 16, 235),  bgra(235, 16, 16),  bgra(16, 16, 235),  bgra(16, 16, 16)};
    barsRow_.resize(static_cast<size_t>(w));
    // At width 1920 each bar is 240 pixels wide: x = 239 gives 1912 / 1920 = 0, x = 240 gives 1.
    for (int x = 0; x < w; ++x) barsRow_[static_cast<size_t>(x)] = bars[std::min(7, x * 8 / w)];
    if (settings_.grain == TestPatternGrain::heavy) {
        const size_t rowBytes = static_cast<size_t>(w) * 4;
        noise_.resize(rowBytes * static_cast<size_t>(std::max(settings_.height, 1)) + kNoiseSlack);
        // The fixed start value gives generators of the same size the same grain.
        uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (size_t i = 0; i < noise_.size(); ++i) {
            if (i % 4 == 3) continue;  // alpha stays opaque
            state = mix(state + i);
            // Noise is stored as 0 to 48 to fit unsigned bytes; render() takes 24 off again, which
            // makes it -24 to +24.
            noise_[i] = static_cast<uint8_t>(state % (2 * kGrainAmplitude + 1));
        }
    }
}

void TestPatternGenerator::fillRect(uint8_t* base, int stride, int x, int y, int w, int h, uint32_t color) const {
    // Both edges are clamped, so a rectangle partly outside is cut and one wholly outside draws
    // nothing. At width 1920, x = 1900 with w = 216 fills 1900 to 1919.
    const int x0 = std::clamp(x, 0, settings_.width), x1 = std::clamp(x + w, 0, settings_.width);
    const int y0 = std::clamp(y, 0, settings_.height), y1 = std::clamp(y + h, 0, settings_.height);
    for (int row = y0; row < y1; ++row) {
        auto* p = reinterpret_cast<uint32_t*>(base + static_cast<ptrdiff_t>(row) * stride);
        std::fill(p + x0, p + x1, color);
    }
}

void TestPatternGenerator::drawDigit(uint8_t* base, int stride, int x, int y, int digit) const {
    // At height 1080 s is 10 and len 50, so a digit covers 70 by 130 pixels. render() spaces the
    // digits by the same proportions, s * 7 and s * 13; change them together.
    const int s = std::max(2, settings_.height / 108);  // segment thickness
    const int len = s * 5;
    const uint32_t on = bgra(255, 255, 255);
    // The digit indexes the table directly and must be 0 to 9. Digit 1 is 0x06, which lights b and
    // c, the two right-hand segments.
    const uint8_t seg = kSegments[digit];
    if (seg & 0x01) fillRect(base, stride, x + s, y, len, s, on);                      // a
    if (seg & 0x02) fillRect(base, stride, x + s + len, y + s, s, len, on);            // b
    if (seg & 0x04) fillRect(base, stride, x + s + len, y + 2 * s + len, s, len, on);  // c
    if (seg & 0x08) fillRect(base, stride, x + s, y + 2 * s + 2 * len, len, s, on);    // d
    if (seg & 0x10) fillRect(base, stride, x, y + 2 * s + len, s, len, on);            // e
    if (seg & 0x20) fillRect(base, stride, x, y + s, s, len, on);                      // f
    if (seg & 0x40) fillRect(base, stride, x + s, y + s + len, len, s, on);            // g
}

void TestPatternGenerator::render(int64_t index, VideoFrame& frame) const {
    if (frame.isNull() || frame.format() != PixelFormat::bgra || frame.width() != settings_.width ||
        frame.height() != settings_.height)
        return;
    const int w = settings_.width, h = settings_.height, stride = frame.stride(0);
    uint8_t* base = frame.plane(0);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    // Bars in the upper two thirds, a grey ramp that scrolls with the frame index below.
    const int split = h * 2 / 3;
    for (int y = 0; y < split; ++y) std::memcpy(base + static_cast<ptrdiff_t>(y) * stride, barsRow_.data(), rowBytes);
    for (int y = split; y < h; ++y) {
        auto* p = reinterpret_cast<uint32_t*>(base + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            // The mask wraps the ramp every 256 pixels. Each frame moves it 4 pixels to the left,
            // so it repeats after 64 frames.
            const auto v = static_cast<uint8_t>((x + index * 4 + y) & 0xFF);
            p[x] = bgra(v, v, v);
        }
    }
    // The moving box.
    const int box = std::max(8, h / 5);
    const int travel = std::max(1, w - box);
    const int64_t step = static_cast<int64_t>(std::max(1, w / 160));
    // The position runs up to travel and back down. At 1920 by 1080 the box is 216, travel 1704
    // and step 12: frame 142 reaches 1704 at the right edge, frame 143 gives 1716 and so 3408 -
    // 1716 = 1692.
    const int64_t pos = (index * step) % (2 * travel);
    const int bx = static_cast<int>(pos < travel ? pos : 2 * travel - pos);
    fillRect(base, stride, bx, split - box / 2, box, box, bgra(255, 140, 0));
    // The frame counter, eight digits on a black plate.
    const int s = std::max(2, h / 108);
    const int digitW = s * 7, digitH = s * 13, gap = s * 2;
    const int plateX = s * 4, plateY = s * 4;
    fillRect(base, stride, plateX - s, plateY - s, 8 * (digitW + gap) + s, digitH + 2 * s, bgra(0, 0, 0));
    int64_t value = counterValue(index);
    // The lowest digit comes off first, so drawing runs from right to left and leaves leading
    // zeros.
    for (int i = 7; i >= 0; --i) {
        drawDigit(base, stride, plateX + i * (digitW + gap), plateY, static_cast<int>(value % 10));
        value /= 10;
    }
    if (noise_.empty()) return;
    // Grain: each row takes the noise table at an offset that changes every frame.
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x00181818u));  // kGrainAmplitude on B, G and R
    const size_t slackBlocks = kNoiseSlack / 16;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = base + static_cast<ptrdiff_t>(y) * stride;
        // The row's own place in the table, rounded down to 16 bytes, plus one of 4096 blocks
        // picked from frame and row. Steps of 16 keep the table's empty alpha bytes in line with
        // the picture's.
        const size_t offset =
            static_cast<size_t>(y) * rowBytes / 16 * 16 +
            (mix(static_cast<uint64_t>(index) * 0x10001ULL + static_cast<uint64_t>(y)) % slackBlocks) * 16;
        const uint8_t* n = noise_.data() + offset;
        size_t x = 0;
        for (; x + 16 <= rowBytes; x += 16) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + x));
            // Saturating arithmetic keeps bytes from wrapping: level 100 with noise 48 becomes
            // 124, level 16 with noise 0 stops at 0.
            p = _mm_subs_epu8(_mm_adds_epu8(p, d), bias);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), p);
        }
        // Handles the pixels left when a row is not a multiple of 16 bytes: width 1918 has 7672
        // bytes, which leaves 8, or two pixels.
        for (; x < rowBytes; ++x) {
            if (x % 4 == 3) continue;
            const int v = row[x] + n[x] - kGrainAmplitude;
            row[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

// step_ must stay declared before stepCos_ and stepSin_, which are computed from it. 1000 Hz at
// 48000 samples per second turns the phase by 1/48 of a circle per sample.
ToneGenerator::ToneGenerator(double frequencyHz, double amplitude, int sampleRate)
    : step_(2.0 * std::numbers::pi * frequencyHz / std::max(sampleRate, 1)),
      stepCos_(std::cos(step_)),
      stepSin_(std::sin(step_)),
      amplitude_(amplitude),
      sampleRate_(sampleRate) {}

void ToneGenerator::fill(float* samples, int count) {
    // The sine turned on by one step per sample (a rotation), not computed
    // sample by sample; each run of samples starts from sin and cos of the
    // exact phase, so rounding never builds up beyond one run.
    constexpr int kRun = 4096;
    constexpr double kTurn = 2.0 * std::numbers::pi;
    for (int done = 0; done < count;) {
        const int n = std::min(kRun, count - done);
        double s = std::sin(phase_), c = std::cos(phase_);
        for (int i = 0; i < n; ++i) {
            samples[done + i] = static_cast<float>(amplitude_ * s);
            // The new sine waits in next because the cosine line still needs the old one.
            const double next = s * stepCos_ + c * stepSin_;
            c = c * stepCos_ - s * stepSin_;
            s = next;
        }
        // The phase advances as it did sample by sample.
        for (int i = 0; i < n; ++i) {
            phase_ += step_;
            // One subtraction is enough while a step is shorter than a full turn, that is, while
            // the frequency is below the sample rate.
            if (phase_ >= kTurn) phase_ -= kTurn;
        }
        done += n;
    }
}

}  // namespace tolvek::media
