// Marker, tag and setting switch commands.
#include "commands/OSCCommandHandlers.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCDispatchLog.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/NumberParse.h"

#include <limits>

namespace tolvek::commands {

namespace {

// The closing slash means a bare "/tolvek/tag" is not claimed by handleTagCommand.
const QString kTagPrefix = QStringLiteral("/tolvek/tag/");
const QString kCustomTag = QStringLiteral("/tolvek/tag/custom");
const QString kMark = QStringLiteral("/tolvek/mark");

// Ties a command path to the OSCSettings setter that stores its boolean; `name` appears only in
// log lines.
struct SettingSwitch {
    const char* address;
    const char* name;
    void (OSCSettings::*write)(bool);
};

// Rows share all steps of handleSetToggleCommand except upload, which that function recognises by
// its setter and checks further.
const SettingSwitch kSwitches[] = {
    {"/tolvek/set/clean", "clean", &OSCSettings::setRecordCleanVideo},
    {"/tolvek/set/cuesnaps", "cuesnaps", &OSCSettings::setEosCueSnaps},
    {"/tolvek/set/upload", "upload", &OSCSettings::setEnableUploads},
};

// Label and colour are each optional and fall back separately to "OSC Tag" and teal, so a message
// without either still sets the tag.
void handleCustomTag(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const auto [label, color] = markerLabelAndColor(message, context.source, kCustomTag);
    const QString text = label.value_or(QStringLiteral("OSC Tag"));
    const MarkerColor colour = color.value_or(MarkerColor::teal);
    if (!context.showSettings) {
        // Both outcomes go to standard output, not to the user debug log.
        printOSCCommand(context.source, QStringLiteral(": Custom tag command ignored (show settings unavailable)"));
        return;
    }
    context.showSettings->applyOSCTag(text, colour);
    printOSCCommand(context.source, QStringLiteral(": Custom tag set to #6 '") + text + QStringLiteral("' (") +
                                        colour.rawValue() + u')');
}

// A selector that parses as an integer is taken only as a preset index; a failed index is not
// tried again as a name.
void selectTag(const QString& selector, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    ShowSettings* show = context.showSettings;
    if (const auto number = parseInt64(selector)) {
        // The range is checked before the cast to int. Without it 4294967297 would narrow to 1 and
        // select the wrong preset.
        const bool fits = *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max();
        if (show && fits && show->selectTagPresetFromOSC(static_cast<int>(*number))) {
            logOSCCommand(source, QStringLiteral(": Selected preset tag #%1").arg(*number));
        } else {
            // An absent show object, a number outside int and a refused index all end here. This
            // line goes to standard output, while success goes to the user debug log.
            printOSCCommand(source, QStringLiteral(": Tag preset index '%1' is invalid or unavailable").arg(*number));
        }
        return;
    }
    // The lookup gets the name in lower case; the log lines keep the sender's spelling.
    if (show && show->selectTagPresetNamed(selector.toLower())) {
        logOSCCommand(source, QStringLiteral(": Selected preset tag '") + selector + u'\'');
    } else {
        logOSCCommand(source, QStringLiteral(": No matching preset tag found for '") + selector + u'\'');
    }
}

}  // namespace

bool handleTagCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    if (!address.startsWith(kTagPrefix)) return false;
    if (!context.oscControlOn()) {
        logOSCCommand(context.source, QStringLiteral(": Tag command ignored (OSC control disabled)"));
        return true;
    }
    // Tested before the selector is cut out, or "custom" would be looked up as a preset name.
    if (address.startsWith(kCustomTag)) {
        handleCustomTag(message, context);
        return true;
    }
    // Takes the first non-empty part after the prefix: "/tolvek/tag/Act 1/x" gives "Act 1". If no
    // part is left, value(0) returns an empty string, which is reported as a missing selector.
    const QString selector = address.mid(kTagPrefix.size()).trimmed().split(u'/', Qt::SkipEmptyParts).value(0);
    if (selector.isEmpty()) {
        logOSCCommand(context.source, QStringLiteral(": Tag command ignored (missing selector)"));
        return true;
    }
    selectTag(selector, context);
    return true;
}

// Goes through the table and handles the first row whose path fits; every path after that match
// returns true.
bool handleSetToggleCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    const OSCMessageSource source = context.source;
    for (const SettingSwitch& setting : kSwitches) {
        const QString command = QString::fromLatin1(setting.address);
        if (!passesCommandBoundary(address, command)) continue;
        const QString name = QString::fromLatin1(setting.name);
        // Comes before the OSC control check, so an upload command without a storage provider
        // reports that reason even while control is off. It must also test the settings pointer
        // itself, as nothing has done so yet.
        if (setting.write == &OSCSettings::setEnableUploads &&
            (!context.oscSettings || !context.oscSettings->isStorageProviderAvailable())) {
            logOSCCommand(source, QStringLiteral(": upload set command ignored (storage provider unavailable)"));
            return true;
        }
        // Also guards the write below: past this point the settings object is known to exist.
        if (!context.oscControlOn()) {
            logOSCCommand(source,
                          QStringLiteral(": ") + name + QStringLiteral(" set command ignored (OSC control disabled)"));
            return true;
        }
        const auto value = booleanArgument(message, source, command);
        if (!value) {
            printOSCCommand(source, QStringLiteral(": ") + name +
                                        QStringLiteral(" set command ignored (invalid or missing value)"));
            return true;
        }
        (context.oscSettings->*setting.write)(*value);
        logOSCCommand(source,
                      QStringLiteral(": Set ") + name + u'=' + (*value ? QStringLiteral("on") : QStringLiteral("off")));
        return true;
    }
    return false;
}

// Last in the router's order and without a result, so an address that does not match simply ends
// here.
void handleMarkCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    // A plain prefix test, so an address with more text behind the path is taken too; the path is
    // handed to markerLabelAndColor along with the message.
    if (!address.startsWith(kMark)) return;
    const OSCMessageSource source = context.source;
    if (!context.oscControlOn()) {
        logOSCCommand(source, QStringLiteral(": Marker command ignored (OSC control disabled)"));
        return;
    }
    const auto [label, color] = markerLabelAndColor(message, source, kMark);
    const MarkerColor colour = color.value_or(MarkerColor::teal);
    OSCStatus* status = context.oscStatus;
    if (!status) {
        logOSCCommand(source, QStringLiteral(": Marker command ignored (status unavailable)"));
        return;
    }
    // Text and colour are stored before the request flag is raised, so whoever reacts to the flag
    // finds the data of this marker and not of the previous one.
    status->setMarkerText(label.value_or(QStringLiteral("OSC Marker")));
    status->setMarkerColor(colour);
    status->setShouldAddMarker(true);
    // Tests the optional itself, so the log tells a sent label from the default text.
    if (label) {
        logOSCCommand(source, QStringLiteral(": Marker command received with text: '") + *label + u'\'');
    } else {
        logOSCCommand(source, QStringLiteral(": Marker command received (using default text)"));
    }
    logOSCCommand(source, QStringLiteral(": Marker color: ") + colour.rawValue());
}

}  // namespace tolvek::commands
