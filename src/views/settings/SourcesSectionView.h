#pragma once
// The rows of the settings window's "Sources" section: one row per source
// (EOS Console, Timecode, QLab), each its name above a tone-coloured dot and
// a status text of at most two lines. Clicking a row asks for that source's
// page (the window pushes it on its navigation stack). The rows follow the
// controller's status rules whenever an input of them changes.

#include "views/settings/SourceStatusRules.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>

class QLabel;

namespace tolvek::views {

class SourceSettingsController;

// One row; a flat button whose whole area takes the click.
class SourceStatusRowView : public QAbstractButton {
    Q_OBJECT

public:
    explicit SourceStatusRowView(const QString& title, QWidget* parent = nullptr);

    void setStatus(const SettingsSourceStatus& status);
    const SettingsSourceStatus& status() const { return status_; }
    // The text the status line shows: a blank message is one no-break space.
    QString statusLineText() const;
    QColor dotColor() const { return toneColor(status_.tone); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* titleLabel_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    SettingsSourceStatus status_;
};

class SourcesSectionView : public QWidget {
    Q_OBJECT

public:
    explicit SourcesSectionView(SourceSettingsController& controller, QWidget* parent = nullptr);

    SourceStatusRowView* row(SettingsSourceKind kind) const;
    // Recomputes every row from the controller.
    void refresh();

signals:
    void sourceActivated(tolvek::views::SettingsSourceKind kind);

private:
    QPointer<SourceSettingsController> controller_;
    std::array<SourceStatusRowView*, 3> rows_{};
};

}  // namespace tolvek::views
