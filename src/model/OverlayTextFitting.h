#pragma once
// Fitting a cue's text into the width the overlay has for it: the timing part
// at the end (fade time, percent, follow or hang time) stays whole whenever it
// fits and the label before it is shortened first, ending in "...".
//
// Three members differ only in how they measure: the renderer's measures with
// a font it is given (texts trimmed of white space first), the live overlay
// view's with the bundled monospaced font of a size (untrimmed). Shortening
// searches the longest prefix by bisection over user-perceived characters, so
// a combined character is never cut.
//
// Pure functions; any thread (fonts need a QGuiApplication).

#include <QFont>
#include <QString>

#include <utility>

namespace tolvek {

// The three full stops appended to a shortened text.
inline constexpr char16_t overlayEllipsis[] = u"...";

// (text before the suffix, trimmed; the suffix) for a follow or hang marker at
// the end — "(F5)", "(H2.5)", "(Fw: 5s)"; (the text unchanged, "") without one.
std::pair<QString, QString> splitCueTimingSuffix(const QString& text);

// (label part, timing part) of a cue text: the timing suffix, and before it a
// fade-time word ("5s") optionally followed by a percent word ("45%"), move to
// the timing part. "12 Sunrise 5s 45%" → ("12 Sunrise", "5s 45%").
std::pair<QString, QString> condensedCueText(const QString& text);

// The renderer's measure: the advance width of the text trimmed of white space
// and line breaks in the font; 0 when that is empty.
double overlayTextWidth(const QString& text, const QFont& font);

// The trimmed text when it fits maxWidth; else its longest prefix that fits
// with "..." appended, or "..." alone; empty when the text is blank, maxWidth
// is not greater than 0, or not even "..." fits.
QString ellipsizedText(const QString& text, const QFont& font, double maxWidth);

// The trimmed text when it fits; else the label shortened before the whole
// timing part, or the timing part alone (shortened when it alone does not
// fit); empty for a blank text or a maxWidth not greater than 0. The widths of
// the shortened label, one blank and the timing part add up to maxWidth at most.
QString fitCueText(const QString& text, const QFont& font, double maxWidth);

// The width of "999999" in the monospaced overlay font, for cue-number columns.
double monospacedDigitWidth(double fontSize, QFont::Weight weight);

// The live overlay view's members, measuring untrimmed texts in the bundled
// monospaced font of fontSize (bold, or of the given weight).
namespace videooverlay {
QString fittedCueText(const QString& text, double maxWidth, double fontSize);
QString ellipsizedBoldText(const QString& text, double maxWidth, double fontSize);
QString fittedCueRowText(const QString& text, double maxWidth, double fontSize, QFont::Weight weight);
QString ellipsizedRowText(const QString& text, double maxWidth, double fontSize, QFont::Weight weight);
}  // namespace videooverlay

}  // namespace tolvek
