/*
 * The tests follow cue text from parsing to its fitted form. A bracketed timing at the end is
 * split off first; condensing then adds the time words and percentage before it to a detail part,
 * and fitting keeps that detail whole for as long as it can while the label is cut with "...". The
 * functions in videooverlay take a font size instead of a font and are held to the same results in
 * a monospaced font. A last test drops exact texts and checks only that the measured width stays
 * within the limit.
 */
#include "model/OverlayFonts.h"
#include "model/OverlayTextFitting.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace tolvek;

namespace {

TEST(CueTimingSuffix, Splits) {
    // On a match the white space before the bracket belongs to neither part. Without one the text
    // comes back unchanged, trailing blanks included, with an empty suffix.
    const struct {
        const char* text;
        const char* before;
        const char* suffix;
    } cases[] = {
        {"Go (F5)", "Go", "(F5)"},
        {"Go (H2.5)", "Go", "(H2.5)"},
        {"Go (Fw: 5s)", "Go", "(Fw: 5s)"},
        {"Go  (H:\t12.25s)", "Go", "(H:\t12.25s)"},
        {"Go(F5)", "Go", "(F5)"},
        {"Go (F)", "Go (F)", ""},
        {"Go (f5)", "Go (f5)", ""},        // case-sensitive
        {"Go (Fw:5s)", "Go (Fw:5s)", ""},  // the labelled form needs white space
        {"Go (Fw5)", "Go (Fw5)", ""},
        {"(F5) Go", "(F5) Go", ""},  // only at the end
        {"Go (F5) ", "Go (F5) ", ""},
        {"Go (F5)\n", "Go", "(F5)"},          // before a final line break, as "$" allows
        {"Go (F\u0665)", "Go", "(F\u0665)"},  // any decimal digit
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto [before, suffix] = splitCueTimingSuffix(QString::fromUtf8(c.text));
        EXPECT_EQ(before, QString::fromUtf8(c.before)) << c.text;
        EXPECT_EQ(suffix, QString::fromUtf8(c.suffix)) << c.text;
    }
}

TEST(CueTimingSuffix, Condenses) {
    // The detail is an unbroken run at the end of the text: a time, then perhaps a percentage,
    // then perhaps the bracketed suffix. In "Go 5s 1000%" the last word is not accepted as a
    // percentage, so it cuts "5s" off from the end and everything stays in the label. In "45% 5s"
    // the percentage comes before the time and stays there too.
    const struct {
        const char* text;
        const char* main;
        const char* detail;
    } cases[] = {
        {"12 Sunrise 5s 45%", "12 Sunrise", "5s 45%"},
        {"Blackout 3s (F2)", "Blackout", "3s (F2)"},
        {"House lights 40%", "House lights 40%", ""},  // a percent alone stays in the label
        {"5s", "", "5s"},
        {"  \n ", "", ""},
        {"(F5)", "", "(F5)"},
        {"Fade  2.5s 100% (H1)", "Fade", "2.5s 100% (H1)"},
        {"Go 1000%", "Go 1000%", ""},
        {"Go 5s 1000%", "Go 5s 1000%", ""},
        {"Go 5.s", "Go 5.s", ""},
        {"A\u00a0B\t 5s", "A B", "5s"},     // words joined by single blanks
        {"Preset (F5)", "Preset", "(F5)"},  // no time word: the base stays as it is
        {"Two  blanks (F5)", "Two  blanks", "(F5)"},
        {"45% 5s", "45%", "5s"},
    };
    for (const auto& c : cases) {
        const auto [main, detail] = condensedCueText(QString::fromUtf8(c.text));
        EXPECT_EQ(main, QString::fromUtf8(c.main)) << c.text;
        EXPECT_EQ(detail, QString::fromUtf8(c.detail)) << c.text;
    }
}

// Widths are counted in monospaced characters of a 20-pixel font.
class TextFitting : public ::testing::Test {
protected:
    static constexpr double fontSize = 20;
    QFont font = overlayMonospacedFont(fontSize, QFont::Bold);
    // Members are initialised in the order of declaration, so this must stay below the font that
    // it measures.
    double character = QFontMetricsF(font).horizontalAdvance(QStringLiteral("0"));

    // The small surplus keeps an exact fit from failing through floating-point rounding.
    double chars(double count) const { return count * character + 0.001; }
};

TEST_F(TextFitting, KeepsTheTimingPartWholeAndShortensTheLabel) {
    // With 20 characters, "5s (F2)" takes 7 and the blank 1, which leaves 12 for the label:
    // "Sunrise o" and three dots. With 9 characters only 1 would be left, too few for the dots, so
    // the label is dropped altogether.
    const struct {
        const char* name;
        const char* text;
        double widthInCharacters;
        const char* expected;
    } cases[] = {
        {"fits: trimmed only", "  Sunrise 5s (F2)  ", 40, "Sunrise 5s (F2)"},
        {"exact fit", "Blackout", 8, "Blackout"},
        {"label shortened, one blank, timing part", "Sunrise over the hills 5s (F2)", 20, "Sunrise o... 5s (F2)"},
        {"percent stays with the time", "12 Sunrise 5s 45%", 12, "12... 5s 45%"},
        {"label too small for ...: timing part alone", "Sunrise 5s (F2)", 9, "5s (F2)"},
        {"timing part alone too wide: shortened", "Go 12.5s 100% (Fw: 12.5s)", 8, "12.5s..."},
        {"timing part just fits: label dropped", "Go 5s (F2)", 7, "5s (F2)"},
        {"no timing part: label shortened", "House lights 40%", 10, "House l..."},
        {"only ... fits", "Blackout", 3.5, "..."},
        {"not even ... fits", "Blackout", 2, ""},
        {"combined characters stay whole", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 5, "e\u0301e\u0301..."},
        {"blank text", " \t ", 10, ""},
        {"zero width", "Go", 0, ""},
        {"negative width", "Go", -3, ""},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Zero and negative widths skip the surplus in chars(), which would turn a width of 0 into
        // a small positive one and miss the case.
        const double width = c.widthInCharacters > 0 ? chars(c.widthInCharacters) : c.widthInCharacters * character;
        const QString expected = QString::fromUtf8(c.expected);
        EXPECT_EQ(fitCueText(text, font, width), expected) << c.name;
        // The live view's members measure the same font untrimmed: the same results here.
        EXPECT_EQ(videooverlay::fittedCueText(text, width, fontSize), expected) << c.name;
        EXPECT_EQ(videooverlay::fittedCueRowText(text, width, fontSize, QFont::Normal), expected) << c.name;
    }
    // NaN compares false with every number, so a plain "too narrow" test would let it through; the
    // expected result is the same empty text as for zero width.
    EXPECT_EQ(fitCueText(QStringLiteral("Go"), font, qQNaN()), QString());
}

TEST_F(TextFitting, ShorteningFindsTheLongestPrefix) {
    const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    // The text has 26 letters. Width 3 leaves only the dots, 25 keeps 22 letters plus the dots,
    // and from 26 on the text is whole.
    for (int width = 3; width <= 27; ++width) {
        const QString expected = width >= 26 ? text : text.left(width - 3) + QStringLiteral("...");
        EXPECT_EQ(ellipsizedText(text, font, chars(width)), expected) << width;
        EXPECT_EQ(videooverlay::ellipsizedBoldText(text, chars(width), fontSize), expected) << width;
        EXPECT_EQ(videooverlay::ellipsizedRowText(text, chars(width), fontSize, QFont::Normal), expected) << width;
    }
    // Blanks at the ends are removed before measuring: the 7 characters given fit into 3.
    EXPECT_EQ(ellipsizedText(QStringLiteral("  abc  "), font, chars(3)), QStringLiteral("abc"));
    EXPECT_EQ(ellipsizedText(text, font, chars(2.9)), QString());
    EXPECT_EQ(ellipsizedText(text, font, 0), QString());
}

// With a proportional font the pieces still add up to the width available.
TEST_F(TextFitting, FittedTextNeverOverrunsTheWidth) {
    const QFont sans = overlaySansFont(24, QFont::Bold);
    const QFontMetricsF metrics(sans);
    const QString texts[] = {
        QStringLiteral("Sunrise over the western hills 12.5s 45% (Fw: 2.5s)"),
        QStringLiteral("Blackout 3s (F2)"),
        QStringLiteral("WWWWWWWWWWWW iiiiiii 5s"),
        QStringLiteral("Act 2 Scene 3 — «Storm» 10s (H4)"),
    };
    for (const QString& text : texts) {
        for (double width = 10; width < 700; width += 7.5) {
            const QString fitted = fitCueText(text, sans, width);
            // The fitted text is measured here as one string, and half a pixel is allowed for the
            // difference from widths added up piece by piece.
            EXPECT_LE(metrics.horizontalAdvance(fitted), width + 0.5) << text.toStdString() << " @ " << width;
            // This function gets only a size, so its result is measured with the bold monospaced
            // width and not with the sans metrics above.
            const QString live = videooverlay::fittedCueText(text, width, 24);
            EXPECT_LE(boldMonospacedTextWidth(live, 24), width + 0.001) << text.toStdString() << " @ " << width;
        }
    }
}

}  // namespace
