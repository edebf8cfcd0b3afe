#pragma once
// Small text functions shared by everything that shows or records a cue: cue
// number normalisation and the text shown for a cue (from model/CueText.h),
// cue-list qualification, progress suffixes, the follow/hang suffix and scene
// prefix of chapter titles, and the invisible colour tag of a marker's chapter
// title.
//
// Trimming removes white space and line breaks from both ends; character counts
// are in user-perceived characters. Pure, never fail; any thread.

#include "model/CueText.h"
#include "model/Marker.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

// The trimmed text when it is not blank, else the fallback exactly as passed.
QString nonEmptyTrimmed(const QString& text, const QString& fallback);

// The normalised cue number, prefixed with "<list>/" when the trimmed list is
// neither blank nor "1"; empty when the cue number is.
QString qualifiedCueNumber(const QString& list, const QString& cue);

// The trimmed cue text without a trailing "(45%)" and then without a trailing
// " 45%" (one to three digits each).
QString stripProgressSuffix(const QString& cueText);

// " >F1.5 " + U+200B for a follow time alone, " >H0.5 " + U+200C for a hang
// time alone (seconds with one decimal, single precision); empty when both or
// neither are positive.
QString followHangSuffix(int32_t followTimeMs, int32_t hangTimeMs);

// "Sc: " + the trimmed scene name; nothing when the name is blank.
std::optional<QString> scenePrefixed(const QString& sceneName);

// Two zero-width characters that encode the colour's one-letter code (a named
// colour and its alias give the same tag); nothing without a colour.
std::optional<QString> markerColorInvisibleTag(std::optional<MarkerColor> color);

}  // namespace tolvek
