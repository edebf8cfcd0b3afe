// app_process_bench_frames: the cue-to-frame latency of a recording, measured
// in its files (bench/app/process_bench.sh drives it).
//
//   app_process_bench_frames WIDTH HEIGHT MAIN.gray MAIN.pts CLEAN.gray CLEAN.pts FIRES OFFSET
//
// MAIN.gray and CLEAN.gray are the cue-row strip of every frame of the
// overlaid and the clean movie (8-bit grey, WIDTH × HEIGHT each, in display
// order), MAIN.pts and CLEAN.pts their frame times (seconds, one a line).
// FIRES holds one line per cue the console fired: "<monotonic ns> <0|1>", 1
// for a cue with a long label, 0 for a short one; the console alternates
// them. OFFSET is the monotonic time (seconds) of the movie's time 0.
//
// A frame shows a long label when the overlay changed many pixels of the
// strip's right part, where only a long label reaches (the overlaid frame
// against the clean frame of the same time). The latency of a cue is the time
// from its fire to the first frame that shows its label's length, before the
// next cue fires. Prints one "cue <n> latency_ms <x> frame_s <t>" line per
// cue (t: the movie time of that frame), then
// "median_ms", "p90_ms", "max_ms", the number of cues measured and
// "shown_before_fire": the cues whose label the frame just before the fire
// already showed (a frame captured before the fire that got the newer
// overlay).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<double> readNumbers(const char* path) {
    std::ifstream in(path);
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    return values;
}

std::vector<unsigned char> readBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double index = p * static_cast<double>(values.size() - 1);
    const size_t low = static_cast<size_t>(std::floor(index));
    const size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (index - static_cast<double>(low));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: app_process_bench_frames WIDTH HEIGHT MAIN.gray MAIN.pts CLEAN.gray CLEAN.pts FIRES "
                     "OFFSET\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::vector<unsigned char> main = readBytes(argv[3]);
    const std::vector<double> mainTimes = readNumbers(argv[4]);
    const std::vector<unsigned char> clean = readBytes(argv[5]);
    const std::vector<double> cleanTimes = readNumbers(argv[6]);
    const double offset = std::atof(argv[8]);
    if (frameBytes == 0 || main.size() / frameBytes != mainTimes.size() ||
        clean.size() / frameBytes != cleanTimes.size()) {
        std::fprintf(stderr, "frame data and times do not match (%zu/%zu frames, %zu/%zu times)\n",
                     main.size() / std::max<size_t>(frameBytes, 1), clean.size() / std::max<size_t>(frameBytes, 1),
                     mainTimes.size(), cleanTimes.size());
        return 1;
    }
    struct Fire {
        double movieTime;
        bool longLabel;
    };
    std::vector<Fire> fires;
    {
        std::ifstream in(argv[7]);
        for (double ns; in >> ns;) {
            int longLabel = 0;
            in >> longLabel;
            fires.push_back({ns / 1e9 - offset, longLabel != 0});
        }
    }
    // Frame time (ms, rounded) → index in the clean movie.
    std::map<long long, size_t> cleanIndex;
    for (size_t i = 0; i < cleanTimes.size(); ++i) cleanIndex[std::llround(cleanTimes[i] * 1000)] = i;

    // Per main frame held by both movies: long label shown or not.
    struct Shown {
        double time;
        bool longLabel;
    };
    std::vector<Shown> shown;
    const int from = width / 4;
    for (size_t i = 0; i < mainTimes.size(); ++i) {
        const auto found = cleanIndex.find(std::llround(mainTimes[i] * 1000));
        if (found == cleanIndex.end()) continue;
        const unsigned char* a = main.data() + i * frameBytes;
        const unsigned char* b = clean.data() + found->second * frameBytes;
        int changed = 0;
        for (int y = 0; y < height; ++y)
            for (int x = from; x < width; ++x) {
                const size_t p = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                if (std::abs(int(a[p]) - int(b[p])) > 40) ++changed;
            }
        shown.push_back({mainTimes[i], changed > width * height / 40});
    }

    std::vector<double> latencies;
    int early = 0;
    for (size_t k = 0; k < fires.size(); ++k) {
        const double fire = fires[k].movieTime;
        const double next = k + 1 < fires.size() ? fires[k + 1].movieTime : 1e18;
        // From the fire on (an earlier frame still shows the cue before the
        // last one, of the same label length).
        double latency = NAN;
        double shownAt = NAN;
        for (const Shown& frame : shown) {
            if (frame.time < fire) continue;
            if (frame.time >= next) break;
            if (frame.longLabel == fires[k].longLabel) {
                latency = (frame.time - fire) * 1000;
                shownAt = frame.time;
                break;
            }
        }
        // The frame just before the fire already showing the cue's label: a
        // frame captured before the fire that took the newer overlay.
        const Shown* before = nullptr;
        for (const Shown& frame : shown) {
            if (frame.time >= fire) break;
            before = &frame;
        }
        if (before && k > 0 && before->longLabel == fires[k].longLabel && before->time > fires[k - 1].movieTime)
            ++early;
        if (std::isnan(latency)) {
            std::printf("cue %zu not-seen\n", k + 1);
            continue;
        }
        std::printf("cue %zu latency_ms %.1f frame_s %.4f\n", k + 1, latency, shownAt);
        latencies.push_back(latency);
    }
    if (latencies.empty()) {
        std::printf("no cue seen\n");
        return 1;
    }
    std::printf("cues %zu of %zu measured\n", latencies.size(), fires.size());
    std::printf("shown_before_fire %d\n", early);
    std::printf("median_ms %.1f\np90_ms %.1f\nmax_ms %.1f\n", percentile(latencies, 0.5), percentile(latencies, 0.9),
                *std::max_element(latencies.begin(), latencies.end()));
    return 0;
}
