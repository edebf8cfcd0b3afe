#pragma once
// Small building blocks of the sections this folder lays out: captions,
// error and warning lines, a title row with a value on the right, and the
// two-way binding of a switch to a settings property.
//
// Binding rule: the user's own signal (toggled) calls the setter; the
// property's NOTIFY signal updates the widget under a QSignalBlocker, and
// only when the shown value differs.
//
// Thread: main thread.

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>

#include "views/settings/SettingsColours.h"
#include "views/settings/SettingsWidgets.h"

#include <functional>

class QHBoxLayout;
class QVBoxLayout;

namespace tolvek::views::settings {

enum class TextRole { body, subheadline, caption, captionSemibold, headline, monospaced };

// A plain-text label (outside text is never read as rich text), word-wrapped.
QLabel* makeLabel(const QString& text, TextRole role, const QColor& colour = {}, QWidget* parent = nullptr);
// A red caption (validation and error texts).
QLabel* makeErrorCaption(const QString& text, QWidget* parent = nullptr);
// An orange semibold caption preceded by the warning triangle.
QWidget* makeWarningLine(const QString& text, QWidget* parent = nullptr);

// A title row: title on the left, a secondary value label on the right.
struct TitleValueRow {
    QWidget* widget = nullptr;
    QLabel* title = nullptr;
    QLabel* value = nullptr;
};
TitleValueRow makeTitleValueRow(const QString& title, QWidget* parent = nullptr);

// A vertical group, leading-aligned, `spacing` between items.
QWidget* makeGroup(QVBoxLayout*& layout, int spacing = 8, QWidget* parent = nullptr);

// Shows `value` in the check box without emitting toggled.
inline void showChecked(QCheckBox* box, bool value) {
    if (box->isChecked() == value) return;
    const QSignalBlocker blocker(box);
    box->setChecked(value);
}

// A switch bound both ways to a bool property of `object`.
template <typename Object, typename Signal>
QCheckBox* makeSwitch(const QString& label, Object* object, bool (Object::*getter)() const,
                      void (Object::*setter)(bool), Signal notify, QWidget* parent = nullptr) {
    auto* box = new QCheckBox(label, parent);
    box->setObjectName(label);
    box->setChecked((object->*getter)());
    QObject::connect(box, &QCheckBox::toggled, object, [object, setter](bool on) { (object->*setter)(on); });
    QObject::connect(object, notify, box, [box, object, getter] { showChecked(box, (object->*getter)()); });
    return box;
}

}  // namespace tolvek::views::settings
