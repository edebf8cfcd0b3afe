// Overlay size and opacity, watermark and exposure commands.
#include "commands/OSCCommandHandlers.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCDispatchLog.h"
#include "model/OSCSettings.h"
#include "model/ShowSettings.h"

#include <algorithm>
#include <cmath>

namespace tolvek::commands {

namespace {

// The limits are applied differently: overlay opacity and a direct exposure value are refused
// outside their range, while watermark opacity and the exposure steps are brought back to the
// nearest limit.
constexpr double kMaxOverlayOpacity = 0.9;
constexpr double kMaxWatermarkOpacity = 0.6;
constexpr double kMaxExposureBias = 4.0;
constexpr double kExposureStep = 0.2;

// Checks run from the switch to the value to the target object, and each failure logs its own
// reason and leaves the size as it was.
void handleAppearanceSize(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    if (!context.oscControlOn()) {
        logOSCCommand(source, QStringLiteral(": appearance size command ignored (OSC control disabled)"));
        return;
    }
    const auto value = textArgument(message, QStringLiteral("/tolvek/appearance/size"));
    if (!value) {
        logOSCCommand(source, QStringLiteral(": appearance size command ignored (missing value)"));
        return;
    }
    const auto preset = overlayFontScalePreset(*value);
    if (!preset) {
        logOSCCommand(source, QStringLiteral(": appearance size command ignored (unsupported value '") + *value +
                                  QStringLiteral("')"));
        return;
    }
    // Needs its own check: oscControlOn vouches only for the OSC settings object, not for the show
    // settings.
    if (!context.showSettings) {
        logOSCCommand(source, QStringLiteral(": appearance size command ignored (show settings unavailable)"));
        return;
    }
    context.showSettings->setOverlayFontScalePreset(*preset);
    logOSCCommand(source, QStringLiteral(": appearance size set to '") + *value + u'\'');
}

// Accepts 0 to 0.9, both ends included.
void handleAppearanceOpacity(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    if (!context.oscControlOn()) {
        logOSCCommand(source, QStringLiteral(": appearance opacity command ignored (OSC control disabled)"));
        return;
    }
    const auto value = numberArgument(message, source, QStringLiteral("/tolvek/appearance/opacity"));
    if (!value) {
        logOSCCommand(source, QStringLiteral(": appearance opacity command ignored (invalid value)"));
        return;
    }
    // Refused, not limited: 0.95 leaves the stored opacity unchanged.
    if (*value < 0.0 || *value > kMaxOverlayOpacity) {
        logOSCCommand(source, QStringLiteral(": appearance opacity command ignored (out of range ") +
                                  shortestDecimalText(*value) + u')');
        return;
    }
    // No null check is needed, because oscControlOn holds only when a settings object is given.
    // The watermark handlers rely on the same rule.
    context.oscSettings->setOverlayBackgroundOpacity(*value);
    logOSCCommand(source, QStringLiteral(": appearance opacity set to ") + shortestDecimalText(*value));
}

// Tells two cases apart when textArgument finds no text: an explicitly empty first argument clears
// the watermark, while a message without arguments is ignored.
void handleWatermarkText(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    if (!context.oscControlOn()) {
        logOSCCommand(source, QStringLiteral(": watermark text command ignored (OSC control disabled)"));
        return;
    }
    if (const auto text = textArgument(message, QStringLiteral("/tolvek/watermark/text"))) {
        context.oscSettings->setWatermarkText(*text);
        logOSCCommand(source, QStringLiteral(": watermark text set to '") + *text + u'\'');
        return;
    }
    if (!message.arguments.empty()) {
        // The inner condition tests the optional before it reads the string, so an argument that
        // is not a string falls through to the invalid-value line.
        if (const auto first = message.arguments.front().asString(); first && first->isEmpty()) {
            context.oscSettings->setWatermarkText(QString());
            logOSCCommand(source, QStringLiteral(": watermark text cleared"));
            return;
        }
    }
    logOSCCommand(source, QStringLiteral(": watermark text command ignored (invalid value)"));
}

// Stores the nearest allowed opacity instead of refusing: 0.8 becomes 0.6 and -1 becomes 0. The
// log line shows the stored value, not the one sent.
void handleWatermarkOpacity(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    if (!context.oscControlOn()) {
        logOSCCommand(source, QStringLiteral(": watermark opacity command ignored (OSC control disabled)"));
        return;
    }
    const auto value = numberArgument(message, source, QStringLiteral("/tolvek/watermark/opacity"));
    if (!value) {
        logOSCCommand(source, QStringLiteral(": watermark opacity command ignored (invalid value)"));
        return;
    }
    double limited = *value;
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    if (!(limited >= 0.0)) limited = 0.0;
    if (limited > kMaxWatermarkOpacity) limited = kMaxWatermarkOpacity;
    context.oscSettings->setWatermarkOpacity(limited);
    logOSCCommand(source, QStringLiteral(": watermark opacity set to ") + shortestDecimalText(limited));
}

// Shared by the auto address and by a direct value of 0. It clears the bias through
// assignExposureBias before switching to auto, whereas the stepped and direct values use
// setExposureBias.
void setAutoExposure(CameraViewModelServices& camera, OSCMessageSource source) {
    camera.assignExposureBias(0);
    camera.setIsExposureAuto(true);
    logOSCCommand(source, QStringLiteral(": exposure set to auto mode"));
}

}  // namespace

// Spaces at the ends and case are ignored, so " XLarge " gives extraLarge. An unlisted word gives
// no value, which handleAppearanceSize reports as unsupported.
std::optional<OverlayFontScalePreset> overlayFontScalePreset(const QString& word) {
    const QString key = word.trimmed().toLower();
    if (key == u"xsmall" || key == u"extrasmall" || key == u"extra small") return OverlayFontScalePreset::extraSmall;
    if (key == u"small") return OverlayFontScalePreset::small;
    if (key == u"standard") return OverlayFontScalePreset::standard;
    if (key == u"large") return OverlayFontScalePreset::large;
    if (key == u"xlarge") return OverlayFontScalePreset::extraLarge;
    return std::nullopt;
}

// Picks the handler by address alone. Once one is chosen the result is true, even if that handler
// refuses the value, so the message goes no further.
bool handleAppearanceCommand(const osc::OscMessage& message, const QString& address,
                             const OSCDispatchContext& context) {
    if (passesCommandBoundary(address, QStringLiteral("/tolvek/appearance/size"))) {
        handleAppearanceSize(message, context);
    } else if (passesCommandBoundary(address, QStringLiteral("/tolvek/appearance/opacity"))) {
        handleAppearanceOpacity(message, context);
    } else if (passesCommandBoundary(address, QStringLiteral("/tolvek/watermark/text"))) {
        handleWatermarkText(message, context);
    } else if (passesCommandBoundary(address, QStringLiteral("/tolvek/watermark/opacity"))) {
        handleWatermarkOpacity(message, context);
    } else {
        return false;
    }
    return true;
}

// OSC control and the camera are checked once for all forms. The word forms are then compared
// exactly, and whatever remains is read as a number.
bool handleExposureCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    const QString command = QStringLiteral("/tolvek/exposure");
    if (!passesCommandBoundary(address, command)) return false;
    const OSCMessageSource source = context.source;
    if (!context.oscControlOn()) {
        logOSCCommand(source, QStringLiteral(": exposure command ignored (OSC control disabled)"));
        return true;
    }
    CameraViewModelServices* camera = context.cameraViewModel;
    if (!camera) {
        logOSCCommand(source, QStringLiteral(": exposure command ignored (camera view model unavailable)"));
        return true;
    }
    // The three word forms must come before numberArgument, which would otherwise be asked for a
    // number in a message that carries only a word.
    if (address == u"/tolvek/exposure/auto") {
        setAutoExposure(*camera, source);
        return true;
    }
    if (address == u"/tolvek/exposure/incr") {
        // Steps from the camera's present bias and stops at the limit: 3.9 becomes 4.0, not 4.1.
        const double bias = std::min(camera->exposureBias() + kExposureStep, kMaxExposureBias);
        camera->setExposureBias(bias);
        logOSCCommand(source, QStringLiteral(": exposure bias increased to ") + shortestDecimalText(bias));
        return true;
    }
    if (address == u"/tolvek/exposure/decr") {
        // Mirror of the increase: -3.9 stops at -4.0. A step that lands on 0 still goes through
        // setExposureBias and not through setAutoExposure.
        const double bias = std::max(camera->exposureBias() - kExposureStep, -kMaxExposureBias);
        camera->setExposureBias(bias);
        logOSCCommand(source, QStringLiteral(": exposure bias decreased to ") + shortestDecimalText(bias));
        return true;
    }
    const auto value = numberArgument(message, source, command);
    if (!value) {
        logOSCCommand(source, QStringLiteral(": exposure command ignored (invalid value)"));
        return true;
    }
    // A direct value beyond the limit in either direction is refused, not limited: 4.5 and -4.5
    // change nothing, while 4 and -4 are accepted.
    if (std::fabs(*value) > kMaxExposureBias) {
        logOSCCommand(source,
                      QStringLiteral(": exposure command ignored (out of range ") + shortestDecimalText(*value) + u')');
        return true;
    }
    // A direct 0 selects auto mode instead of a manual bias of 0.
    if (*value == 0) {
        setAutoExposure(*camera, source);
        return true;
    }
    camera->setExposureBias(*value);
    logOSCCommand(source, QStringLiteral(": exposure bias set to ") + shortestDecimalText(*value));
    return true;
}

}  // namespace tolvek::commands
