/*
 * Loads the bundled font files once per process and builds fonts and text widths from the family
 * names they report. Each public function except the empty-text width goes through
 * registeredFonts(), so callers need no set-up call. makeFont() applies the shared settings, and
 * the width functions measure with the same fonts that the factories return.
 */
#include "OverlayFonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace; it pulls the fonts
// resource object out of the static model library.
static void initOverlayFontResources() { Q_INIT_RESOURCE(fonts); }

namespace tolvek {
namespace {

constexpr double maximumPixelSize = 4096;

struct RegisteredFonts {
    bool ok = true;
    QString monospacedFamily = QStringLiteral("DejaVu Sans Mono");
    QString sansFamily = QStringLiteral("DejaVu Sans");
};

// The static is filled inside call_once, so concurrent first callers wait for the load and later
// ones only read. The names start as the expected families and are replaced by what the database
// reports.
const RegisteredFonts& registeredFonts() {
    static RegisteredFonts fonts;
    static std::once_flag once;
    std::call_once(once, [] {
        initOverlayFontResources();
        const struct {
            const char* path;
            QString* family;
        } files[] = {
            {":/tolvek/fonts/DejaVuSansMono.ttf", &fonts.monospacedFamily},
            {":/tolvek/fonts/DejaVuSansMono-Bold.ttf", &fonts.monospacedFamily},
            {":/tolvek/fonts/DejaVuSans.ttf", &fonts.sansFamily},
            {":/tolvek/fonts/DejaVuSans-Bold.ttf", &fonts.sansFamily},
        };
        // A failed file clears `ok` but the loop goes on, so the other faces still load. Both
        // weights of a face write the same name; the last one loaded stands.
        for (const auto& file : files) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file.path));
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            if (families.isEmpty()) {
                qWarning("Overlay fonts: could not load %s", file.path);
                fonts.ok = false;
                continue;
            }
            *file.family = families.first();
        }
    });
    return fonts;
}

// The cap is applied before rounding, which keeps the result within int: 0.4 gives 1, 13.5 gives
// 14, 1e9 gives 4096. Infinity gives 1, not the cap.
int wholePixels(double pixelSize) {
    if (!std::isfinite(pixelSize) || pixelSize < 1) return 1;
    return static_cast<int>(std::lround(std::min(pixelSize, maximumPixelSize)));
}

QFont makeFont(const QString& family, QFont::StyleHint hint, double pixelSize, QFont::Weight weight) {
    QFont font(family);
    font.setStyleHint(hint);
    font.setPixelSize(wholePixels(pixelSize));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace

bool registerOverlayFonts() { return registeredFonts().ok; }

QString overlayMonospacedFamily() { return registeredFonts().monospacedFamily; }

QString overlaySansFamily() { return registeredFonts().sansFamily; }

QFont overlayMonospacedFont(double pixelSize, QFont::Weight weight) {
    QFont font = makeFont(registeredFonts().monospacedFamily, QFont::Monospace, pixelSize, weight);
    font.setFixedPitch(true);
    return font;
}

QFont overlaySansFont(double pixelSize, QFont::Weight weight) {
    return makeFont(registeredFonts().sansFamily, QFont::SansSerif, pixelSize, weight);
}

double monospacedTextWidth(const QString& text, double size, QFont::Weight weight) {
    // Returns before any font is built, so an empty text does not trigger registration.
    if (text.isEmpty()) return 0;
    return QFontMetricsF(overlayMonospacedFont(size, weight)).horizontalAdvance(text);
}

double boldMonospacedTextWidth(const QString& text, double size) {
    return monospacedTextWidth(text, size, QFont::Bold);
}

}  // namespace tolvek
