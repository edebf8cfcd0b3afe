// The overlay snapshot store as the two threads use it: the main thread
// appends 30 times a second into a full history, the video queue looks up
// once per frame (near the newest entry, or far back with a data-time offset);
// and the per-frame cue rows and text fitting of the renderer.
#include "GuiBenchmarkMain.h"
#include "model/OverlayCueRows.h"
#include "model/OverlayFonts.h"
#include "model/OverlaySnapshotStore.h"
#include "model/OverlayTextFitting.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

using namespace tolvek;

namespace {

OverlaySnapshot richSnapshot() {
    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.showName = QStringLiteral("The Tempest");
    snapshot.cueText = QStringLiteral("12 Sunrise over the island 5s 45%");
    for (int list = 1; list <= 6; ++list) {
        CueListCurrentCueState state = CueListCurrentCueState::empty(QString::number(list));
        state.cueNumber = QStringLiteral("12.5");
        state.cueTextRemainder = QStringLiteral("Sunrise over the island");
        snapshot.currentCueStatesByList.insert(state.cueListNumber, state);
    }
    snapshot.watermarkImage = QImage(512, 256, QImage::Format_ARGB32_Premultiplied);
    snapshot.watermarkImage->fill(Qt::transparent);
    return snapshot;
}

void fill(OverlaySnapshotStore& store, const OverlaySnapshot& snapshot) {
    for (int64_t i = 0; i < static_cast<int64_t>(OverlaySnapshotStore::capacity); ++i) {
        store.append(snapshot, MediaTime(i, 30));
    }
}

void BM_AppendIntoFullHistory(benchmark::State& state) {
    OverlaySnapshotStore store;
    const OverlaySnapshot snapshot = richSnapshot();
    fill(store, snapshot);
    int64_t frame = OverlaySnapshotStore::capacity;
    for (auto _ : state) {
        store.append(snapshot, MediaTime(frame++, 30));
    }
}
BENCHMARK(BM_AppendIntoFullHistory);

void BM_LookUpNearNewest(benchmark::State& state) {
    OverlaySnapshotStore store;
    fill(store, richSnapshot());
    // A frame time a little behind the newest snapshot, as the video queue asks.
    const MediaTime time(OverlaySnapshotStore::capacity * 20 - 25, 600);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.snapshot(time));
    }
}
BENCHMARK(BM_LookUpNearNewest);

void BM_LookUpBeforeHistory(benchmark::State& state) {
    OverlaySnapshotStore store;
    fill(store, richSnapshot());
    const MediaTime time(-1, 30);  // walks all 240 entries
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.snapshot(time));
    }
}
BENCHMARK(BM_LookUpBeforeHistory);

void BM_LookUpByOffset(benchmark::State& state) {
    OverlaySnapshotStore store;
    fill(store, richSnapshot());
    const MediaTime offset(state.range(0), 30);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.snapshotOffsetFromLatest(offset));
    }
}
BENCHMARK(BM_LookUpByOffset)->Arg(1)->Arg(120);

// Looking up and copying the snapshot into a mutable value, as a painter that
// edits its copy would.
void BM_LookUpAndCopy(benchmark::State& state) {
    OverlaySnapshotStore store;
    fill(store, richSnapshot());
    for (auto _ : state) {
        const SharedOverlaySnapshot found = store.latestSnapshot();
        OverlaySnapshot copy = *found;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_LookUpAndCopy);

void BM_MakeOverlayRows(benchmark::State& state) {
    const OverlaySnapshot snapshot = richSnapshot();
    for (auto _ : state) {
        benchmark::DoNotOptimize(makeOverlayRows(snapshot));
    }
}
BENCHMARK(BM_MakeOverlayRows);

// A long label that must be shortened before its timing part.
void BM_FitCueText(benchmark::State& state) {
    const QFont font = overlayMonospacedFont(48, QFont::Bold);
    const QString text = QStringLiteral(
        "Sunrise over the island as the storm clears and the ship appears "
        "on the horizon 12.5s 45% (Fw: 2.5s)");
    for (auto _ : state) {
        benchmark::DoNotOptimize(fitCueText(text, font, 900));
    }
}
BENCHMARK(BM_FitCueText);

}  // namespace

// Fonts need a QGuiApplication; without a display the offscreen platform serves.
int main(int argc, char** argv) { return tolvek::bench::runGuiBenchmarks(argc, argv); }
