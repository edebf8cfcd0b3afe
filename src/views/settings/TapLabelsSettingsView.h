#pragma once
// The Tap Markers page: the two switches, the four quadrant cards and the
// "Edit Tap Marker" sheet. The page's state (which quadrant is edited, the
// text and colour being edited, whether the sheet shows) lives in the
// widget-free TapLabelsEditor; the widgets lay out and forward. Only "Save"
// writes into TapLabelSettings.
//
// Thread: main thread.

#include "model/Marker.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;

namespace tolvek {
class TapLabelSettings;
}

namespace tolvek::views::settings {

class ClearableTextField;
class ColourSwatchRow;
class SettingsSheet;

// The colour a quadrant's label is drawn in: the marker colour, with lighter
// shades for purple, blue and teal (and their aliases).
QColor labelTextColor(MarkerColor colour);

class TapLabelsEditor : public QObject {
    Q_OBJECT

public:
    explicit TapLabelsEditor(TapLabelSettings& settings, QObject* parent = nullptr);

    TapLabelSettings& settings() const { return settings_; }
    std::optional<MarkerQuadrant> editingQuadrant() const { return editingQuadrant_; }
    QString editText() const { return editText_; }
    MarkerColor editColor() const { return editColor_; }
    bool isEditorPresented() const { return isEditorPresented_; }

    // A card tap: nothing while tap markers are off; otherwise fills the
    // edit state from the card and shows the sheet.
    void beginEditing(MarkerQuadrant quadrant);
    void setEditText(const QString& text);
    void clearText() { setEditText(QString()); }
    void selectColor(MarkerColor colour);
    // Writes the label (trimmed, default when empty) and the colour, closes.
    void saveEdit();
    // Closes, writes nothing.
    void cancelEdit();

signals:
    void changed();

private:
    TapLabelSettings& settings_;
    std::optional<MarkerQuadrant> editingQuadrant_;
    QString editText_;
    MarkerColor editColor_ = MarkerColor::magenta;
    bool isEditorPresented_ = false;
};

// A quadrant card: the label in its colour on a rounded outline, 100 high.
class QuadrantCard : public QAbstractButton {
    Q_OBJECT

public:
    QuadrantCard(MarkerQuadrant quadrant, QWidget* parent = nullptr);
    MarkerQuadrant quadrant() const { return quadrant_; }
    void setLabel(const QString& label, MarkerColor colour);
    MarkerColor colour() const { return colour_; }
    QSize sizeHint() const override { return {200, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MarkerQuadrant quadrant_;
    MarkerColor colour_ = MarkerColor::magenta;
};

class TapLabelsSettingsView : public QWidget {
    Q_OBJECT

public:
    explicit TapLabelsSettingsView(TapLabelSettings& settings, QWidget* parent = nullptr);
    ~TapLabelsSettingsView() override;

    TapLabelsEditor& editor() const { return *editor_; }
    QCheckBox* enableSwitch() const { return enable_; }
    QCheckBox* showTargetsSwitch() const { return showTargets_; }
    QWidget* grid() const { return grid_; }
    QuadrantCard* card(MarkerQuadrant quadrant) const;
    // The sheet while it is shown.
    SettingsSheet* sheet() const;
    ClearableTextField* sheetLabelField() const { return sheetLabel_; }
    ColourSwatchRow* sheetColourRow() const { return sheetColours_; }

private:
    void sync();
    void syncSheet();

    TapLabelSettings& settings_;
    TapLabelsEditor* editor_;
    QCheckBox* enable_ = nullptr;
    QCheckBox* showTargets_ = nullptr;
    QWidget* grid_ = nullptr;
    QuadrantCard* cards_[4] = {};
    QPointer<SettingsSheet> sheet_;
    ClearableTextField* sheetLabel_ = nullptr;
    ColourSwatchRow* sheetColours_ = nullptr;
};

}  // namespace tolvek::views::settings
