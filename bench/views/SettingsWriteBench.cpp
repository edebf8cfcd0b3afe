// Main-thread cost of a settings write from the settings window, with a full
// defaults store: every settings object loaded (so each key is present), with
// no upload history and with one of 1,000 records (about 350 KB of JSON), as
// a long-used installation has it. Each write replaces the whole store file.
//   KnobStep   one drag step of the background-opacity knob (mouse move
//              event → setting → store file written)
//   Keystroke  one typed character of a written-through text setting
// Goal: <= 4 ms per write.

#include "model/OSCSettings.h"
#include "model/ShowSettings.h"
#include "model/TapLabelSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "views/settings/CircularKnobSlider.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

using namespace tolvek;

namespace {

struct FullStore {
    QTemporaryDir dir;
    DefaultsStore defaults{dir.filePath("Tolvek.json")};
    SecretStore secrets{QStringLiteral("TolvekBench"), std::chrono::milliseconds(100)};
    std::unique_ptr<OSCSettings> osc;
    std::unique_ptr<ShowSettings> show;
    std::unique_ptr<TapLabelSettings> taps;

    explicit FullStore(int historyRecords) {
        QVariantList history;
        for (int i = 0; i < historyRecords; ++i) {
            QVariantMap record;
            record["id"] = QStringLiteral("6F1C2A3B-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            record["localPath"] = QStringLiteral("/home/user/Documents/Tolvek/Videos/Show %1 Act 1.mov").arg(i);
            record["remotePath"] = QStringLiteral("/Tolvek/Show %1 Act 1.mov").arg(i);
            record["state"] = QStringLiteral("completed");
            record["bytes"] = qint64(1'800'000'000) + i;
            record["createdAt"] = 780000000.0 + i;
            record["sharingURL"] = QStringLiteral("https://www.dropbox.com/s/abcdefgh%1/show.mov?dl=0").arg(i);
            history.append(record);
        }
        defaults.setValue("benchUploadHistory", history);
        osc = std::make_unique<OSCSettings>(defaults, secrets, nullptr);
        show = std::make_unique<ShowSettings>(defaults);
        taps = std::make_unique<TapLabelSettings>(defaults);
        // Every optional key present.
        osc->setEosHost("10.101.50.1");
        osc->setEosPort(3032);
        osc->setOscUdpPort(3090);
        osc->setWatermarkText("Tolvek");
        show->setShowName("Hamlet ##");
        show->setCurrentVenueName("Playhouse");
    }
};

void KnobStep(benchmark::State& state) {
    FullStore store(int(state.range(0)));
    views::CircularKnobSlider knob(0, 0.9);
    knob.setValueHandler([&](double v) { store.osc->setOverlayBackgroundOpacity(v); });
    knob.resize(322, views::CircularKnobSlider::kHeight);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(11, 11), QPointF(11, 11), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&knob, &press);
    int x = 12;
    for (auto _ : state) {
        x = x >= 310 ? 12 : x + 1;
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 11), QPointF(x, 11), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&knob, &move);
    }
    state.counters["storeBytes"] = double(QFileInfo(store.defaults.filePath()).size());
}

void Keystroke(benchmark::State& state) {
    FullStore store(int(state.range(0)));
    QString title = QStringLiteral("Hamlet");
    for (auto _ : state) {
        title += QLatin1Char('a' + (title.size() % 26));
        if (title.size() > 60) title = QStringLiteral("Hamlet");
        store.show->setShowName(title);
    }
}

}  // namespace

// The argument is the number of upload-history records in the store.
BENCHMARK(KnobStep)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Keystroke)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
