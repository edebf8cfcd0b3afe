/*
 * Builds the fixed overlay snapshots, clock and watermark picture that overlay tests draw on.
 * Snapshots are layered by value: baseSnapshot() sets the shared show details, singleList() adds
 * one cue on top, and the pill, truncation and command-line variants start from that, so an edit
 * low in the chain reaches the scenes above it. fullShow() starts from the base instead and
 * derives its moving values from a frame number. Nothing reads the system time, so the same
 * arguments describe the same scene on each run. The clock and the watermark are function-local
 * statics shared by all callers.
 */
#include "OverlayFixtures.h"

#include "support/ManualScheduler.h"

#include <QPainter>

namespace tolvek::overlayfixtures {
namespace {

// Starts from the empty state for the list, so fields not set here keep the values empty() gives
// them. percent is passed on a 0 to 100 scale, unlike the 0 to 1 fractions given to qlabMarker().
CueListCurrentCueState cueState(const QString& list, const QString& cue, const QString& text, double percent) {
    CueListCurrentCueState state = CueListCurrentCueState::empty(list);
    state.cueNumber = cue;
    state.cueTextRemainder = text;
    state.percentComplete = percent;
    return state;
}

}  // namespace

// Pinned to UTC so that the instant doesn't shift with the time zone of the machine running the
// tests.
QDateTime fixtureNow() { return QDateTime(QDate(2025, 3, 1), QTime(20, 0, 0), Qt::UTC); }

const Clock& fixtureClock() {
    static test::ManualScheduler clock;
    // Set again on every call, which puts the one shared clock back to fixtureNow() for holders of
    // earlier references too. The division turns milliseconds into the seconds the setter takes.
    clock.setWallClockSeconds(static_cast<double>(fixtureNow().toMSecsSinceEpoch()) / 1000.0);
    return clock;
}

OverlaySnapshot baseSnapshot() {
    OverlaySnapshot s = OverlaySnapshot::placeholder();
    s.showName = QStringLiteral("Hamlet");
    s.venueName = QStringLiteral("Royal Lyceum");
    s.tagText = QStringLiteral("Tech run");
    s.tagColor = QColor(255, 204, 0);
    // A separate literal that repeats fixtureNow(); change the two together or the printed time
    // and the clock will disagree.
    s.timestamp = QStringLiteral("2025-03-01 20:00:00");
    s.appVersion = QStringLiteral("Tolvek macOS\nBETA 1.4");
    s.overlayBackgroundOpacity = 0.5;
    s.isConnectedToEos = true;
    s.eosShowFileName = QStringLiteral("Hamlet_v12");
    return s;
}

OverlaySnapshot singleList() {
    OverlaySnapshot s = baseSnapshot();
    s.selectedCueList = 1;
    s.selectedCueListSelection = {1};
    s.currentCueStatesByList.insert(QStringLiteral("1"), cueState("1", "12", "Sunrise 5s", 40));
    return s;
}

OverlaySnapshot severalLists() {
    OverlaySnapshot s = baseSnapshot();
    s.selectedCueList = 0;
    s.selectedCueListSelection = {0};
    s.currentCueStatesByList.insert(QStringLiteral("1"), cueState("1", "12", "Sunrise 5s", 40));
    s.currentCueStatesByList.insert(QStringLiteral("2"), cueState("2", "7", "Haze", 100));
    // 99.9 sits just short of complete, next to the finished cue at 100, so rounding the value
    // would blur the two cases.
    s.currentCueStatesByList.insert(QStringLiteral("30"), cueState("30", "101", "Chase (F5)", 99.9));
    return s;
}

QLabCueMarker qlabMarker(const QString& number, const QString& label, double percent, double remainingSeconds,
                         const QString& symbol) {
    QLabCueMarker marker;
    marker.cueNumber = number;
    marker.label = label;
    marker.percentComplete = percent;
    marker.remainingSeconds = remainingSeconds;
    // Elapsed time is worked out against a 10 second total: 7.5 remaining gives 2.5 elapsed.
    // percent is stored as passed and is not derived from these times.
    marker.elapsedSeconds = 10.0 - remainingSeconds;
    marker.symbolName = symbol;
    marker.backgroundColor = qlabBackground;
    marker.fillColor = qlabFill;
    marker.outlineColor = qlabOutline;
    marker.textColor = Qt::white;
    return marker;
}

OverlaySnapshot qlabPills(QLabDisplayMode mode) {
    OverlaySnapshot s = singleList();
    s.qlabDisplayMode = mode;
    // The three pills agree with the 10 second total: here 2.5 seconds elapsed is 0.25. They
    // differ in parent number, symbol and background, so each takes its own variation in one
    // scene.
    QLabCueMarker second = qlabMarker("2", "Thunder", 0.25, 7.5, QStringLiteral("film.circle"));
    second.parentNumber = QStringLiteral("G1");
    QLabCueMarker third = qlabMarker("3", "Birds", 0.75, 2.5, QStringLiteral("no.such.symbol"));
    third.backgroundColor = QColor(90, 10, 10);
    s.qlabCueMarkers = {qlabMarker("1", "Rain", 0.5, 5.0), second, third};
    return s;
}

OverlaySnapshot pausedPill() {
    OverlaySnapshot s = singleList();
    s.qlabDisplayMode = QLabDisplayMode::topHorizontal;
    QLabCueMarker marker = qlabMarker("4", "Storm", 0.5, 5.0);
    marker.isPaused = true;
    s.qlabCueMarkers = {marker};
    return s;
}

OverlaySnapshot truncation() {
    OverlaySnapshot s = singleList();
    // Overwrites the text of the entry singleList() inserted. The key has to match that one, since
    // operator[] would otherwise add a fresh entry and leave the short text in place.
    s.currentCueStatesByList[QStringLiteral("1")].cueTextRemainder =
        QStringLiteral("A very long cue label that cannot possibly fit across the whole frame at this size 5s");
    s.eosCommandLineShow = true;
    s.eosCommandLineText = QStringLiteral(
        "LIVE: Cue 1 : Chan 1 Thru 100 + 200 Thru 300 + 400 Thru 500 "
        "+ 600 Thru 700 + 800 Thru 900 At Full Sneak Time 5 #");
    s.qlabDisplayMode = QLabDisplayMode::bottomHorizontal;
    const QString longLabel = QStringLiteral("An extremely long QLab cue label that runs on and on");
    // Two overlong labels come before a short one, so the last pill has to share the row with
    // neighbours that want more than their room.
    s.qlabCueMarkers = {qlabMarker("1", longLabel, 0.5, 5.0), qlabMarker("2", longLabel, 0.5, 5.0),
                        qlabMarker("3", QStringLiteral("Last"), 0.5, 5.0)};
    return s;
}

OverlaySnapshot commandLine(const QString& text) {
    OverlaySnapshot s = singleList();
    s.eosCommandLineShow = true;
    s.eosCommandLineText = text;
    return s;
}

QImage watermarkPicture() {
    // One picture for every snapshot, as the view model keeps it.
    static const QImage picture = [] {
        QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so it must be cleared before painting or the area
        // around the ellipse would hold arbitrary data.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(255, 255, 255, 200));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(10, 10, 380, 80));
        painter.setBrush(QColor(200, 30, 30, 255));
        painter.drawRect(QRectF(150, 30, 100, 40));
        // Ends painting before the image is returned, so no painter is still active on it when it
        // is handed over.
        painter.end();
        return image;
    }();
    return picture;
}

OverlaySnapshot fullShow(int frameIndex) {
    OverlaySnapshot s = baseSnapshot();
    s.selectedCueList = 0;
    s.selectedCueListSelection = {0};
    // Seconds at 30 frames per second, in floating point so that values move on every frame: frame
    // 45 gives 1.5. The text fields below use integer division instead and step once per second.
    const double t = frameIndex / 30.0;
    const char* texts[] = {"Sunrise 5s", "Haze", "Chase (F5)", "Blackout", "Moon wash 3s", "Specials"};
    for (int i = 0; i < 6; ++i) {
        const QString list = QString::number(i + 1);
        // The second list stays complete while the others climb one point per second from 10 * i
        // and stop at 99, so they never finish. At frame 60 the last one is at 50 + 2 = 52.
        const double percent = i == 1 ? 100 : std::min(99.0, 10.0 * i + t);
        s.currentCueStatesByList.insert(list, cueState(list, QString::number(10 + i), texts[i], percent));
    }
    s.eosCommandLineShow = true;
    s.eosCommandLineText = QStringLiteral("LIVE: Cue 12 : Chan 1 Thru 10 At Full #");
    // Frame 1845 is 61 whole seconds: 1845 / 1800 gives minute 01 and 61 % 60 gives second 01, so
    // the text ends in 20:01:01. The time code below uses the remainder 1845 % 30 as its frame
    // field, giving 01:02:01:15.
    s.timestamp = QStringLiteral("2025-03-01 20:%1:%2")
                      .arg(frameIndex / 1800 % 60, 2, 10, QLatin1Char('0'))
                      .arg(frameIndex / 30 % 60, 2, 10, QLatin1Char('0'));
    s.eosNetTimeCode = QStringLiteral("01:02:%1:%2")
                           .arg(frameIndex / 30 % 60, 2, 10, QLatin1Char('0'))
                           .arg(frameIndex % 30, 2, 10, QLatin1Char('0'));
    s.stopwatchVisible = true;
    s.stopwatchTime = 100 + t;
    s.eosCueElapsedEnabled = true;
    s.eosCueElapsedHasReference = true;
    s.eosCueElapsed = 12.34 + t;
    const QDateTime now = fixtureNow();
    // Needs at least as many entries as the marker loop has passes, because colours[i] is not
    // bounds-checked; the same holds for texts and the cue loop.
    const MarkerColor colours[] = {MarkerColor::red, MarkerColor::amber, MarkerColor::blue, MarkerColor::green,
                                   MarkerColor::o};
    for (int i = 0; i < 5; ++i) {
        OverlayMarker marker;
        marker.text = QStringLiteral("M%1").arg(i + 1);
        marker.type = i % 2 ? MarkerType::touch : MarkerType::osc;
        marker.color = colours[i];
        // Creation times step back from the fixed instant by half a second each, from 0 to 2
        // seconds old. They don't depend on frameIndex, so ages measured against fixtureClock()
        // are the same for every frame.
        marker.createdAt = now.addMSecs(-500 * i);
        s.markers.append(marker);
    }
    s.qlabDisplayMode = QLabDisplayMode::topHorizontal;
    // Rises from 0.1 by 0.05 per second and is capped at 1.0, reached at 18 seconds, or frame 540.
    // The second pill takes half of it and so levels off at 0.5.
    const double progress = std::min(1.0, 0.1 + t / 20);
    s.qlabCueMarkers = {qlabMarker("1", "Rain", progress, 10 - t / 2), qlabMarker("2", "Thunder", progress / 2, 20 - t),
                        qlabMarker("3", "Birds", 0.3, 5, QStringLiteral("timer"))};
    s.watermarkImage = watermarkPicture();
    s.watermarkOpacity = 0.3;
    // Stays constant across frames, as does the picture it accompanies.
    s.watermarkVersion = 1;
    return s;
}

}  // namespace tolvek::overlayfixtures
