#pragma once
// Active-cue feedback: turns the console's /eos/out/cuelist/<N>/1 messages
// into per-list cue states, the flat cue fields of the displayed list, cue
// requests, cue-timer resets and Cue Snaps photo requests; plus the cue text
// rules shared with the other feedback handlers and the QLab link.
//
// Main thread only (the handlers); the text functions are pure.

#include "commands/OSCDispatchContext.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {
class OSCSettings;
class OSCStatus;
}  // namespace tolvek

namespace tolvek::eos {

struct CueProgressParts {
    QString seconds;  // "2.5s"
    QString percent;  // "75%"
};

// Percent complete of a cue with total T and remaining R milliseconds, 0 to
// 100: T below 1 gives 0 while R is above 0, else 100; R below 1 gives 100;
// otherwise (T − R) / T × 100, limited to 0…100.
double cuePercentComplete(int32_t totalMs, int32_t remainingMs);
// "%.0f%%" of the percent and "%.1fs" of the remaining seconds (single
// precision); both empty when the seconds read "0.0s" or R is negative.
CueProgressParts cueProgressParts(int32_t remainingMs, double percentComplete);
// "(F1.5)" for a follow time alone, "(H1.5)" for a hang time alone, from the
// countdown; none below 1 ms of countdown or when both or neither are set.
std::optional<QString> followHangText(int32_t followMs, int32_t hangMs, int32_t remainingMs);
// The trimmed cue, prefixed "<list>/" unless the list key is "1".
QString cueDisplayNumber(const QString& cue, const QString& list);
// The prefix, seconds and percent texts, empty ones left out, joined by spaces.
QString cueRemainderText(const QString& prefix, int32_t remainingMs, double percentComplete);

// Whether the overlay shows the cue list (text trimmed, "1" when empty).
bool isCueListDisplayed(const QString& list, const OSCStatus* status, const OSCSettings* settings);
// Rebuilds the texts of a list's stored state and, when displayed, copies it
// into the flat cue fields. Nothing without a status or a state.
void refreshCueDisplay(OSCStatus* status, const QString& list, bool isDisplayed);

// One active-cue message of `list` (already translated from its proxy).
// `onActiveCue` is called when a displayed list changes its cue.
void handleActiveCueUpdate(const osc::OscMessage& message, const commands::OSCDispatchContext& context,
                           const QString& list, bool isDisplayed, bool isRecording,
                           const std::function<void(const QString&, const QString&)>& onActiveCue);

}  // namespace tolvek::eos
