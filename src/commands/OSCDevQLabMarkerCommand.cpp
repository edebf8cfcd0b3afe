// The developer QLab test marker command.
#include "commands/OSCCommandHandlers.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCDispatchLog.h"
#include "platform/NumberParse.h"
#include "platform/gui/IconRegistry.h"

#include <QColor>
#include <QUuid>

#include <algorithm>

namespace tolvek::commands {

namespace {

// The off address extends the marker path, so handleDevQLabMarkerCommand compares it as a whole
// before it tries the general form.
const QString kDevMarker = QStringLiteral("/tolvek/dev/qlab/marker");
const QString kDevMarkerOff = QStringLiteral("/tolvek/dev/qlab/marker/off");

// Strips every leading and trailing character that occurs in `characters` and keeps those inside:
// with "/ " the text "/Act 1/2 /" becomes "Act 1/2". Text made only of such characters gives an
// empty string.
QString trimmedOf(const QString& text, const QString& characters) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin])) ++begin;
    while (end > begin && characters.contains(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// `progress` is a fraction from 0 to 1, already limited by the caller. The developer origin set
// here is what later placing and removing go by.
QLabCueMarker developerMarker(const QUuid& id, const QString& label, double progress,
                              const std::optional<QString>& symbol) {
    QLabCueMarker marker;
    marker.id = id;
    marker.origin = QLabCueMarker::Origin::developer;
    marker.label = label;
    marker.percentComplete = progress;
    marker.symbolName = symbol;
    marker.isPaused = false;
    marker.fillColor = QColor(24, 83, 12);
    marker.outlineColor = QColor(6, 57, 10);
    marker.backgroundColor = QColor(0, 0, 0);
    marker.textColor = QColor(255, 255, 255);
    return marker;
}

// Removes only markers of developer origin; all others go back into the list unchanged.
void removeDeveloperMarkers(const OSCDispatchContext& context) {
    CameraViewModelServices* camera = context.cameraViewModel;
    if (!camera) {
        logOSCCommand(context.source, QStringLiteral(": QLab dev marker off ignored (camera view model unavailable)"));
        return;
    }
    QList<QLabCueMarker> markers = camera->qlabCueMarkers();
    markers.removeIf([](const QLabCueMarker& m) { return m.origin == QLabCueMarker::Origin::developer; });
    camera->setQlabCueMarkers(markers);
    logOSCCommand(context.source, QStringLiteral(": QLab dev marker off"));
}

// Arguments are read first and the address fills in what they leave out. A label is required;
// without a percentage the marker starts at 0.
void placeDeveloperMarker(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    const auto& arguments = message.arguments;
    const QString rest = address.mid(kDevMarker.size());
    std::optional<QString> label;
    std::optional<double> percent;
    std::optional<QString> symbol;
    if (arguments.size() == 1) {
        // A single argument is a percentage if it reads as a number, and the label then comes from
        // the address: ".../marker/Intro" with 50 gives "Intro" at 50. Otherwise the argument is
        // the label.
        if ((percent = doubleValue(arguments[0]))) {
            const QString fromAddress = trimmedOf(rest, QStringLiteral("/ "));
            if (!fromAddress.isEmpty()) label = fromAddress;
        } else {
            label = stringValue(arguments[0]);
        }
    } else if (arguments.size() >= 2) {
        label = stringValue(arguments[0]);
        percent = doubleValue(arguments[1]);
        if (arguments.size() >= 3) symbol = stringValue(arguments[2]);
    }
    if (!label || !percent) {
        // Fallback for values the arguments did not give: ".../marker/Intro/25" without arguments
        // gives the label "Intro" and 25 percent. A value already read from an argument is kept.
        const QStringList pieces = splitOnce(trimmedOf(rest, QStringLiteral("/")), u'/');
        if (!label && !pieces.isEmpty()) label = pieces.front();
        if (!percent && pieces.size() > 1) percent = parseDouble(pieces.at(1));
    }
    if (!label || label->isEmpty()) {
        logOSCCommand(context.source, QStringLiteral(": QLab marker missing label"));
        return;
    }
    // Percent becomes a fraction: 25 gives 0.25, 150 is limited to 1 and -5 to 0.
    const double progress = percent ? std::clamp(*percent / 100.0, 0.0, 1.0) : 0.0;
    // An unknown icon name drops only the symbol; the marker is still placed.
    if (symbol && !IconRegistry::shared().contains(*symbol)) symbol.reset();

    CameraViewModelServices* camera = context.cameraViewModel;
    if (!camera) {
        logOSCCommand(context.source,
                      QStringLiteral(": QLab dev marker command ignored (camera view model unavailable)"));
        return;
    }
    // This is a local list, so the edits below take effect only through setQlabCueMarkers.
    QList<QLabCueMarker> markers = camera->qlabCueMarkers();
    // The label identifies a developer marker, compared exactly and with case. The origin test
    // keeps a marker from elsewhere with the same label from being overwritten.
    const auto existing = std::find_if(markers.begin(), markers.end(), [&](const QLabCueMarker& m) {
        return m.origin == QLabCueMarker::Origin::developer && m.label == *label;
    });
    // Replacing keeps the old id, so sending a label again updates its marker instead of adding a
    // second one.
    if (existing != markers.end()) {
        *existing = developerMarker(existing->id, *label, progress, symbol);
    } else {
        markers.append(developerMarker(QUuid::createUuid(), *label, progress, symbol));
    }
    camera->setQlabCueMarkers(markers);
    logOSCCommand(context.source, QStringLiteral(": QLab dev marker '") + *label + QStringLiteral("' at ") +
                                      shortestDecimalText(progress * 100) + QStringLiteral("% symbol=") +
                                      symbol.value_or(QStringLiteral("none")));
}

}  // namespace

bool handleDevQLabMarkerCommand(const osc::OscMessage& message, const QString& address,
                                const OSCDispatchContext& context) {
    // Off is singled out first; the placing path would take "off" from the address as a label.
    const bool isOff = address == kDevMarkerOff;
    if (!isOff && !passesCommandBoundary(address, kDevMarker)) return false;
    // The address is claimed even while OSC control is off, so no later command gets to see it.
    if (!context.oscControlOn()) return true;
    if (isOff) {
        removeDeveloperMarkers(context);
    } else {
        placeDeveloperMarker(message, address, context);
    }
    return true;
}

}  // namespace tolvek::commands
