// End to end: console feedback fires three cues through the real dispatcher
// into the view model while the real recording engine records from the
// synthetic camera; the movie's chapters and timed metadata hold the cues,
// and the overlay in force at frames after each cue carries its text.

#include "ViewModelTestSupport.h"
#include "capture/EngineTestSupport.h"
#include "eos/DispatchTestSupport.h"
#include "media/WriterTestSupport.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ConsoleLinkServices.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <set>

using namespace tolvek;
using namespace tolvek::test;
using osc::OscArgument;

namespace {

std::vector<OscArgument> activeCue(const char* cue, const char* label, int32_t totalMs) {
    return {int32_t(0), cue, label, int32_t(0), int32_t(0), int32_t(0), totalMs, totalMs};
}

// A cue parameter reply of 31 values with the label at position 2.
std::vector<OscArgument> cueReply(const char* label) {
    static const std::set<int> textPositions{1, 2, 16, 17, 18, 25, 27, 28};
    std::vector<OscArgument> arguments;
    for (int position = 0; position < 31; ++position) {
        if (position == 2)
            arguments.emplace_back(label);
        else if (textPositions.count(position))
            arguments.emplace_back("");
        else
            arguments.emplace_back(int32_t(0));
    }
    return arguments;
}

// The timed-metadata entries exiftool finds, as JSON texts in file order.
QStringList timelineTexts(const QString& path) {
    QByteArray out;
    if (shell(QStringLiteral("exiftool -ee -j -G3 -n ") + quoted(path), &out) != 0) return {};
    const QJsonObject docs = QJsonDocument::fromJson(out).array()[0].toObject();
    QStringList found;
    for (int doc = 1; doc < 50; ++doc) {
        const QString prefix = QStringLiteral("Doc%1:").arg(doc);
        for (auto it = docs.begin(); it != docs.end(); ++it)
            if (it.key().startsWith(prefix) && it.key().endsWith(QStringLiteral("TimelineV1")))
                found.append(it.value().toString());
    }
    return found;
}

// Pixels of the frame at `seconds` within 60 of `colour` in each channel, in
// the cue row (the bottom left corner; the test pattern there is grey).
int colouredPixels(const QString& movie, double seconds, QColor colour, const QString& png) {
    QByteArray out;
    shell(QStringLiteral("ffmpeg -v error -y -ss %1 -i %2 -frames:v 1 %3").arg(seconds).arg(quoted(movie), quoted(png)),
          &out);
    const QImage frame(png);
    int count = 0;
    for (int y = frame.height() * 88 / 100; y < frame.height(); ++y)
        for (int x = 0; x < frame.width() * 3 / 10; ++x) {
            const QColor c = frame.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60 &&
                std::abs(c.blue() - colour.blue()) < 60)
                ++count;
        }
    return count;
}

class CueToFile : public DispatchFixture {};

TEST_F(CueToFile, ThreeCuesBecomeChaptersEntriesAndOverlay) {
    if (!haveProgram("ffprobe") || !haveProgram("exiftool")) GTEST_SKIP() << "ffprobe/exiftool missing";
    EngineHarness h({1280, 720, RecordingVideoResolutionSetting::r720p, QStringLiteral("viewmodel-cues")});
    h.startSession();
    QTemporaryDir dir;
    DefaultsStore defaults(dir.filePath("vm.json"));
    ViewModelHolder built([&h](OverlaySnapshotStore&) { return std::make_unique<EngineFrontEnd>(h.engine()); },
                          h.store(), h.scheduler(), defaults);
    viewmodel::ViewModelParts& model = *built;
    settings.updateDiscoveredCueLists({EosCueListOption{1, QStringLiteral("Main"), 0, std::nullopt}});
    settings.setEosFollowMasterPlayback(false);
    settings.setEosCueList(1);
    built.setOscSettings(&settings);
    built.setOscStatus(&status);
    QObject::connect(&status, &OSCStatus::currentCueStatesByListChanged, &model, [&] {
        model.cueFires().setLatestPrimaryCueTimeMsFallback(status.eosCueTimeMs());
        model.consoleDisplay().setCurrentCueStatesByList(status.currentCueStatesByList());
    });
    QObject::connect(&status, &OSCStatus::eosCueTextChanged, &model,
                     [&] { model.consoleDisplay().setCueText(status.eosCueText()); });
    // Each cue's row in a colour of its own, so the frames show whose text
    // they carry.
    const QColor rowColours[3] = {QColor(255, 140, 0), QColor(0, 200, 140), QColor(150, 60, 255)};
    auto console = [&](const char* address, std::vector<OscArgument> arguments) {
        commands::OSCDispatchContext c = context(commands::OSCMessageSource::thirdPartyLink);
        c.cameraViewModel = &model.consoleLinkServices();
        dispatcher.handleOSCMessage(oscMessage(QString::fromLatin1(address), std::move(arguments)), c);
    };
    status.setIsConnected(true);
    // The camera in steps of a few frames, with the main thread's queued
    // reports (the confirmation) delivered between them.
    double fed = 0;
    auto feedTo = [&](double to) {
        while (fed < to - 1e-9) {
            const double next = std::min(to, fed + 0.1);
            h.feed(fed, next);
            fed = next;
            QCoreApplication::processEvents();
        }
    };

    model.recording().startRecording(false, ChapterMarkerMode::both);
    ASSERT_TRUE(model.recording().isRecording());
    feedTo(1);
    const char* cues[3][2] = {{"11", "Dawn"}, {"12", "Noon"}, {"13", "Dusk"}};
    for (int i = 0; i < 3; ++i) {
        model.consoleDisplay().setEosCueTextColor(rowColours[i]);
        console("/eos/out/cuelist/8001/1", activeCue(cues[i][0], cues[i][1], 2000));
        // The console's parameter reply follows within a frame or two.
        feedTo(1.05 + 2 * i);
        const QByteArray address = QStringLiteral("/eos/out/get/cue/1/%1/list/0/31").arg(cues[i][0]).toLatin1();
        console(address.constData(), cueReply(cues[i][1]));
        feedTo(2.5 + 2 * i);
        // The overlay in force for the frame half a second after the cue.
        const auto snapshot = h.store().snapshot(MediaTime::fromSeconds(h.origin() + 1.5 + 2 * i, 600));
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(snapshot->cueText.contains(QString::fromLatin1(cues[i][1]))) << snapshot->cueText.toStdString();
        feedTo(3 + 2 * i);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.recording().isRecordingConfirmed());
    model.recording().stopRecording();
    feedTo(8);
    ASSERT_TRUE(waitUntil([&] { return !model.recording().isRecording(); }, std::chrono::seconds(30)));

    const QString movie = [&] {
        for (const QString& name : QDir(h.folder()).entryList({QStringLiteral("*.mov")}))
            if (!name.endsWith(QStringLiteral("Clean.mov"))) return h.folder() + u'/' + name;
        return QString();
    }();
    ASSERT_FALSE(movie.isEmpty());
    // Pixel probes: a second after each cue the cue row is drawn in that
    // cue's colour, and in no other cue's.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int count = colouredPixels(movie, 2.0 + 2 * i, rowColours[j], dir.filePath("frame.png"));
            if (i == j)
                EXPECT_GT(count, 100) << "cue " << i;
            else
                EXPECT_LT(count, 20) << "cue " << i << " colour " << j;
        }
    }
    const QJsonObject probe = ffprobe(movie);
    QStringList titles;
    QList<double> starts;
    for (const auto& value : probe["chapters"].toArray()) {
        const QJsonObject chapter = value.toObject();
        titles.append(chapter["tags"].toObject()["title"].toString());
        starts.append(chapter["start_time"].toString().toDouble());
    }
    ASSERT_EQ(titles.size(), 3) << titles.join(u'|').toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(titles[i].startsWith(QStringLiteral("Q%1 - %1 %2").arg(cues[i][0], cues[i][1])))
            << titles[i].toStdString();
        // At the fire itself, though the cue's parameters resolved it a
        // frame or two later.
        EXPECT_NEAR(starts[i], 1.0 + 2 * i, 0.002);
    }
    const QStringList entries = timelineTexts(movie);
    QStringList cueEntries;
    for (const QString& entry : entries)
        if (entry.startsWith(QStringLiteral("[1,"))) cueEntries.append(entry);
    ASSERT_EQ(cueEntries.size(), 3) << entries.join(u'|').toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(cueEntries[i].startsWith(QStringLiteral("[1,\"1\",\"%1\"").arg(cues[i][0])))
            << cueEntries[i].toStdString();
}

}  // namespace
