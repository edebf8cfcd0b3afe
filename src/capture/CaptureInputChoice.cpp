/*
 * Picks a camera or microphone from a list of options by trying ever weaker evidence: a known id
 * first, then a name that matches exactly one option, then a last resort. The two choices differ
 * in that last resort: the camera falls back to the first eligible option, the microphone to the
 * default device or to nothing. The zoom functions below are separate and keep a device factor
 * within what a lens allows. Nothing here holds state between calls.
 */
#include "capture/CaptureInputChoice.h"

#include <algorithm>

namespace tolvek::capture {

namespace {

// A missing text becomes an empty one, so callers need only one test for missing and blank.
QString trimmed(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

bool sameName(const QString& a, const QString& b) {
    return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded()) == 0;
}

// The one option whose trimmed name matches; nothing for none or several.
std::optional<QString> uniqueNameMatch(const QList<CaptureInputDeviceOption>& options, const QString& name) {
    std::optional<QString> match;
    for (const auto& option : options) {
        if (!sameName(option.name.trimmed(), name)) continue;
        // A second match ends the search without a result: with two options named "USB Camera" the
        // name cannot tell which one is meant.
        if (match) return std::nullopt;
        match = option.id;
    }
    return match;
}

// The order of the candidates decides, not the order of the options. Only the candidate is
// trimmed, and ids are compared exactly, case included. Blank candidates are skipped, so they
// cannot match an option with an empty id.
std::optional<QString> firstListedCandidate(const QList<CaptureInputDeviceOption>& options,
                                            std::initializer_list<std::optional<QString>> candidates) {
    for (const auto& candidate : candidates) {
        const QString id = trimmed(candidate);
        if (id.isEmpty()) continue;
        for (const auto& option : options)
            if (option.id == id) return id;
    }
    return std::nullopt;
}

}  // namespace

QSet<QString> excludedAutomaticCameraIDs(const QList<CaptureInputDeviceOption>& cameras,
                                         const QSet<QString>& continuityCameraIDs) {
    QSet<QString> excluded = continuityCameraIDs;
    for (const auto& camera : cameras) {
        const QString name = camera.name.trimmed();
        if (name.startsWith(QLatin1String("iPhone")) || name.startsWith(QLatin1String("iPad")))
            excluded.insert(camera.id);
    }
    return excluded;
}

std::optional<QString> chooseVideoInputID(const QList<CaptureInputDeviceOption>& options,
                                          const std::optional<QString>& preferredID,
                                          const std::optional<QString>& sessionDeviceID,
                                          const std::optional<QString>& sessionDeviceName,
                                          const QSet<QString>& excludedIDs) {
    // The exclusion comes before the id lookup, so even a preferred id is passed over when it is
    // in excludedIDs.
    QList<CaptureInputDeviceOption> eligible;
    for (const auto& option : options)
        if (!excludedIDs.contains(option.id)) eligible << option;
    // Both fall-backs below take the front of this list, which must therefore not be empty.
    if (eligible.isEmpty()) return std::nullopt;
    if (auto listed = firstListedCandidate(eligible, {preferredID, sessionDeviceID})) return listed;
    const QString name = trimmed(sessionDeviceName);
    if (name.isEmpty()) return eligible.front().id;
    if (auto match = uniqueNameMatch(eligible, name)) return match;
    return eligible.front().id;
}

std::optional<QString> chooseAudioInputID(const QList<CaptureInputDeviceOption>& options,
                                          const std::optional<QString>& storedID,
                                          const std::optional<QString>& currentID,
                                          const std::optional<QString>& currentName,
                                          const std::optional<QString>& defaultUID) {
    if (options.isEmpty()) return std::nullopt;
    if (auto listed = firstListedCandidate(options, {storedID, currentID})) return listed;
    const QString name = trimmed(currentName);
    if (!name.isEmpty())
        if (auto match = uniqueNameMatch(options, name)) return match;
    // The default comes after the name match, and counts only if it is listed.
    if (auto listed = firstListedCandidate(options, {defaultUID})) return listed;
    return std::nullopt;
}

CameraZoomBounds lensZoomRange(const AvailableCameraLens& lens, double deviceMinimum, double deviceMaximum) {
    const double lower = std::max(deviceMinimum, lens.digitalZoomFactor);
    double upper = deviceMaximum;
    if (lens.zoomFactor > 0) {
        // With digital factor 1 and zoom factor 2 this is 1 × 25 ÷ 2 = 12.5: the upper bound on a
        // device allowing 50, while a device maximum of 10 stays 10. The 0.1 floor keeps a digital
        // factor of 0 from giving an upper bound of 0.
        const double computed = std::max(lens.digitalZoomFactor, 0.1) * 25.0 / lens.zoomFactor;
        if (computed < deviceMaximum) upper = computed;
    }
    // A digital factor of 12 on a device maximum of 10 gives the range 12 to 12. The bounds must
    // not cross, since std::clamp in clampedZoomFactor requires minimum <= maximum.
    return {lower, std::max(upper, lower)};
}

double clampedZoomFactor(const CameraZoomBounds& bounds, double deviceFactor) {
    return std::clamp(deviceFactor, bounds.minimum, bounds.maximum);
}

}  // namespace tolvek::capture
