#pragma once
// Small building blocks the settings sections and pages share: captions and
// field labels, the symbols they draw, a text field with a clear button, the
// row of colour swatches, navigation rows, and the child sheet with "Cancel"
// and "Save" of the editors.
//
// Texts from outside (names, labels) are always shown as plain text.
//
// Thread: main thread.

#include "model/Marker.h"

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tolvek::views::settings {

// A caption: small secondary text under the control it explains; wraps.
QLabel* makeCaption(const QString& text, QWidget* parent = nullptr);
// A field's label ("Title", "Tags"): subheadline size, secondary colour.
QLabel* makeFieldLabel(const QString& text, QWidget* parent);
// A plain section header.
QLabel* makeSectionHeaderLabel(const QString& text, QWidget* parent);

// The letter badge of a feature that has an indicator in the main window,
// drawn enabled: size 18, corner radius 4, line width 2.
QWidget* makeLetterBadge(const QString& letter, const QColor& colour, QWidget* parent);

// Draws one of the window's symbols centred in the box: "xmark.circle.fill",
// "checkmark.circle.fill", "circle", "photo", "photo.badge.plus", "trash",
// "chevron.right". An unknown name draws nothing.
void paintSettingsSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);
QIcon settingsSymbolIcon(const QString& name, const QColor& colour, int size = 16);

// A flat button that is only a symbol.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(QString symbol, QColor colour, int side, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor colour_;
    int side_;
};

// A single-line field on a grey rounded background with a clear button at its
// right end while it holds text. The owner binds the text: user edits come
// through textEdited(), the clear button through clearClicked().
class ClearableTextField : public QWidget {
    Q_OBJECT

public:
    explicit ClearableTextField(const QString& placeholder, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return edit_; }
    SymbolButton* clearButton() const { return clear_; }
    // Shows the text unless it is already shown (so the cursor stays).
    void setText(const QString& text);
    QString text() const;

signals:
    void textEdited(const QString& text);
    void clearClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncClearButton();

    QLineEdit* edit_;
    SymbolButton* clear_;
};

// One colour swatch: a square rounded to 6, filled with the colour, outlined
// in white (90 % and 2 wide when chosen, 25 % and 1 wide otherwise).
class ColourSwatch : public QAbstractButton {
    Q_OBJECT

public:
    ColourSwatch(MarkerColor colour, QWidget* parent = nullptr);
    MarkerColor colour() const { return colour_; }
    bool isChosen() const { return chosen_; }
    void setChosen(bool chosen);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MarkerColor colour_;
    bool chosen_ = false;
};

// The ten palette colours side by side, 20 apart, sharing the width. A
// swatch is marked when its raw value equals the raw value shown, so a
// one-letter alias marks none.
class ColourSwatchRow : public QWidget {
    Q_OBJECT

public:
    ColourSwatchRow(const std::vector<MarkerColor>& palette, QWidget* parent = nullptr);
    void setShownColour(MarkerColor colour);
    const std::vector<ColourSwatch*>& swatches() const { return swatches_; }
    // The swatch marked as chosen, or none.
    ColourSwatch* chosenSwatch() const;

signals:
    void colourChosen(tolvek::MarkerColor colour);

private:
    std::vector<ColourSwatch*> swatches_;
};

// A row that leads to a page: its title and a chevron, the whole row clickable.
class NavigationRow : public QAbstractButton {
    Q_OBJECT

public:
    explicit NavigationRow(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A child modal sheet of the settings window: a bar with "Cancel" at the
// left, the title and "Save" at the right, over a form. Escape, closing the
// window and "Cancel" all reject; only "Save" accepts. Neither button is a
// default button, so Enter in a field saves nothing.
class SettingsSheet : public QDialog {
    Q_OBJECT

public:
    SettingsSheet(const QString& title, QWidget* parent);
    QVBoxLayout* body() const { return body_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }

signals:
    void saveClicked();
    void cancelClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* body_;
    QPushButton* cancel_;
    QPushButton* save_;
};

// Lets a focused descendant of `page` end its edit, then disconnects every
// signal of `page`'s descendants from `page`. A page calls it from its
// destructor: its children go only in QWidget's destructor, after the page's
// own, and one that emits then (a field losing focus, a sheet's destroyed())
// would run a slot of a page that is already torn down. Ending the edit here,
// while the page is whole, keeps what was typed.
void detachDescendants(QWidget* page);

}  // namespace tolvek::views::settings
