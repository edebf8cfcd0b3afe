#pragma once
// The letter badge that section headers carry for features with a letter
// indicator in the main window ("C" for recording, "S" for Cue Snaps): a
// rounded square outline with one letter, in the indicator's colour. Drawn
// enabled (full opacity), not pulsing, not struck through.
//
// Thread: main thread.

#include <QColor>
#include <QWidget>

namespace tolvek::views::settings {

class LetterBadge : public QWidget {
public:
    struct Style {
        double size = 18;
        double cornerRadius = 4;
        double lineWidth = 2;
    };

    LetterBadge(QString letter, QColor colour, Style style, QWidget* parent = nullptr);
    QString letter() const { return letter_; }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString letter_;
    QColor colour_;
    Style style_;
};

// The colour of the main window's "C" indicator.
inline QColor recordingIndicatorColour() { return QColor(10, 130, 255); }

}  // namespace tolvek::views::settings
