/*
 * Builds two parts of the settings page: a pair of check boxes bound in both directions to
 * OSCSettings, and a row that opens the tap-marker page. A click goes from a box's toggled signal
 * straight into the matching setter. The settings' change signals lead back to sync(), which
 * brings the boxes and the second group's visibility in line with the stored values, wherever the
 * change came from. What the boxes show is thus a copy; OSCSettings holds the value.
 */
#include "views/settings/CueSnapsSection.h"

#include "model/OSCSettings.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvek::views::settings {

namespace {

// Stacks a switch over its caption in one widget, so that hiding the group hides both together.
// The switch arrives without a parent and belongs to the group from here on.
QWidget* makeGroup(QCheckBox* toggle, const QString& caption, QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* box = new QVBoxLayout(group);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(2);
    toggle->setParent(group);
    box->addWidget(toggle);
    box->addWidget(makeCaption(caption, group));
    return group;
}

}  // namespace

CueSnapsSection::CueSnapsSection(OSCSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    // The colour of the main window's "S" indicator; always drawn enabled.
    badge_ = makeLetterBadge(QStringLiteral("S"), QColor(183, 128, 6), header);
    headerRow->addWidget(badge_, 0, Qt::AlignVCenter);
    headerRow->addWidget(makeSectionHeaderLabel(QStringLiteral("Automatic Cue Snaps"), header), 1, Qt::AlignVCenter);
    column->addWidget(header);

    enable_ = new QCheckBox(QStringLiteral("Enable Cue Snaps"));
    enable_->setObjectName(QStringLiteral("eosCueSnapsSwitch"));
    column->addWidget(
        makeGroup(enable_,
                  QStringLiteral(
                      "When enabled, Tolvek will automatically take a photo each time a cue completes (Reaches 100%)."),
                  this));
    onlyWhileRecording_ = new QCheckBox(QStringLiteral("Cue Snaps only While Recording"));
    onlyWhileRecording_->setObjectName(QStringLiteral("eosCueSnapsOnlyWhileRecordingSwitch"));
    secondGroup_ = makeGroup(
        onlyWhileRecording_,
        QStringLiteral("When enabled, Cue Snap photos will only be taken if a recording is in progress"), this);
    column->addWidget(secondGroup_);

    // Connected ahead of the first sync(), which needs both boxes and the second group to exist.
    // The section keeps settings_ by reference, so the settings must outlive it.
    connect(enable_, &QCheckBox::toggled, &settings_, &OSCSettings::setEosCueSnaps);
    connect(onlyWhileRecording_, &QCheckBox::toggled, &settings_, &OSCSettings::setEosCueSnapsOnlyWhileRecording);
    connect(&settings_, &OSCSettings::eosCueSnapsChanged, this, &CueSnapsSection::sync);
    connect(&settings_, &OSCSettings::eosCueSnapsOnlyWhileRecordingChanged, this, &CueSnapsSection::sync);
    sync();
}

void CueSnapsSection::sync() {
    if (enable_->isChecked() != settings_.eosCueSnaps()) {
        // With its signals blocked, the box does not emit toggled from setChecked(), so the value
        // just read is not written back to the settings.
        const QSignalBlocker block(enable_);
        enable_->setChecked(settings_.eosCueSnaps());
    }
    if (onlyWhileRecording_->isChecked() != settings_.eosCueSnapsOnlyWhileRecording()) {
        const QSignalBlocker block(onlyWhileRecording_);
        onlyWhileRecording_->setChecked(settings_.eosCueSnapsOnlyWhileRecording());
    }
    secondGroup_->setVisible(settings_.eosCueSnaps());
}

TapMarkersSection::TapMarkersSection(SettingsController& controller, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    row_ = new NavigationRow(QStringLiteral("Configure Tap Markers"), this);
    row_->setObjectName(QStringLiteral("configureTapMarkersRow"));
    column->addWidget(row_);
    // The controller is the connection's context as well as the captured reference, so the
    // connection ends with it and the lambda cannot run on a destroyed controller.
    connect(row_, &QAbstractButton::clicked, &controller, [&controller] { controller.push(SettingsPage::tapMarkers); });
}

}  // namespace tolvek::views::settings
