#pragma once
// Small parts the three source pages share: the grouped sections of a page
// (header above a rounded cell), the tone dot of a header, caption and error
// lines, and switches.
//
// Main thread.

#include "views/settings/SourceStatusRules.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tolvek::views::settings {

// The colour of a tone on the dark settings window.
QColor sourceToneColour(views::SettingsSourceStatusTone tone);

// A filled 8 × 8 circle.
class StatusDot : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }
    QSize sizeHint() const override { return {8, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

// One section of a page: a header line (optionally led by a tone dot) above
// a rounded cell whose column layout holds the rows.
class SourcePageSection : public QWidget {
    Q_OBJECT

public:
    SourcePageSection(const QString& header, bool withDot, QWidget* parent = nullptr);

    QVBoxLayout* rows() const { return rows_; }
    QLabel* headerLabel() const { return header_; }
    StatusDot* dot() const { return dot_; }  // null without one

private:
    QLabel* header_ = nullptr;
    StatusDot* dot_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

// A plain-text label in a text style and colour; wraps when asked.
QLabel* makeTextLabel(const QString& text, int pixels, const QColor& colour, QWidget* parent, bool wraps = false);

// A red caption line shown only while there is a message.
class FieldErrorLine : public QLabel {
    Q_OBJECT

public:
    explicit FieldErrorLine(QWidget* parent = nullptr);
    void setMessage(const std::optional<QString>& message);
};

// A status line in the caption font, coloured by tone; blank text shows as
// one no-break space so the line keeps its height. Text from the network is
// shown as one plain line.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr, int pixels = 12);
    void setStatus(const QString& message, views::SettingsSourceStatusTone tone);
    views::SettingsSourceStatusTone tone() const { return tone_; }

private:
    views::SettingsSourceStatusTone tone_ = views::SettingsSourceStatusTone::neutral;
};

// A switch with its label (empty: the label is only the accessible name).
QCheckBox* makeSwitch(const QString& label, QWidget* parent, const QString& accessibleName = {});

}  // namespace tolvek::views::settings
