/*
 * Builds the recording settings in two steps: a short section with the clean-video switch and a
 * row that opens the format page, and the format page itself. The controls write to OSCSettings
 * and are redrawn from its change signals, so the settings object is the only place where a value
 * is kept. On the format page refresh() redraws the pickers, the stepper, the chapter segments and
 * the size estimate together, as the bit rate list and the estimate depend on several settings at
 * once. The switches made by makeSwitch() are bound to their own setting and are not touched
 * there.
 */
#include "views/settings/RecordingSection.h"

#include "model/OSCSettings.h"
#include "views/controls/StatusIndicatorViews.h"
#include "views/settings/SectionRows.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvek::views::settings {

// The byte count comes from the bit rate and the clean-file flag; the codec changes only the
// wording. With a clean recording and h265, the size and the clean note share the first line and
// the HEVC note starts a second one.
QString recordingSizeEstimateCaption(RecordingVideoBitRateSetting bitRate, RecordingVideoCodecSetting codec,
                                     bool recordCleanVideo) {
    using namespace RecordingStorageMetrics;
    const int64_t bytes =
        estimatedBytesPerTwentyMinutes(bitRate, recordCleanVideo ? CleanFile::recorded : CleanFile::notRecorded);
    QString caption = QStringLiteral("Estimated size per 20 minutes: ~") + compactByteString(bytes) +
                      QStringLiteral(" (") + displayText(codec) + QStringLiteral(", ") + megabitsLabel(bitRate) +
                      QStringLiteral(" Mbps).");
    if (recordCleanVideo) caption += QStringLiteral(" Includes clean recording output.");
    if (codec == RecordingVideoCodecSetting::h265)
        caption += QStringLiteral("\nHEVC provides higher quality at the same bit rate.");
    return caption;
}

// Only 1 takes the singular: 0 gives "0 frames", 1 gives "1 frame", 2 gives "2 frames".
QString dataTimeOffsetText(int frames) {
    return QString::number(frames) + (frames == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
}

// Lays out badge, offset mark and title in one row. The mark is visible only while the data time
// offset is at least one frame.
QWidget* makeRecordingSectionHeader(OSCSettings& osc, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("recordingSectionHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The main window's "C" indicator: enabled, not pulsing, not struck through.
    auto* badge = new TolvekStatusIndicatorBadge({QStringLiteral("C"), QColor(10, 130, 255), true, false, false},
                                                 {18, 4, 2, 1}, header);
    badge->setObjectName(QStringLiteral("recordingBadge"));
    row->addWidget(badge);
    QLabel* plus = makeLabel(QStringLiteral("+"), TextRole::captionSemibold, {}, header);
    plus->setObjectName(QStringLiteral("dataTimeOffsetMark"));
    // A lone plus sign says little to a screen reader, so the label carries its meaning as an
    // accessible name.
    plus->setAccessibleName(QStringLiteral("Data time offset enabled"));
    QFont bold = plus->font();
    bold.setBold(true);
    plus->setFont(bold);
    plus->setWordWrap(false);
    // The initial state is set by hand because the signal connected below reports only later
    // changes.
    plus->setVisible(osc.recordingDataTimeOffsetFrames() >= 1);
    row->addWidget(plus);
    QLabel* title = makeLabel(QStringLiteral("Recording Settings"), TextRole::headline, {}, header);
    title->setWordWrap(false);
    row->addWidget(title);
    row->addStretch(1);
    // The label is the context object of the connection, so the connection ends when the label is
    // destroyed and the captured pointer is not used afterwards.
    QObject::connect(&osc, &OSCSettings::recordingDataTimeOffsetFramesChanged, plus,
                     [plus](int frames) { plus->setVisible(frames >= 1); });
    return header;
}

// Returns the section as a child of the given parent. The callback may be empty, in which case a
// click on the format row does nothing.
QWidget* makeRecordingSectionContent(OSCSettings& osc, std::function<void()> openFormatPage, QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* content = makeGroup(layout, 12, parent);
    content->setObjectName(QStringLiteral("recordingSection"));
    layout->addWidget(makeRecordingSectionHeader(osc, content));

    QVBoxLayout* clean = nullptr;
    QWidget* cleanGroup = makeGroup(clean, 4, content);
    clean->addWidget(makeSwitch(QStringLiteral("Record Clean Video"), &osc, &OSCSettings::recordCleanVideo,
                                &OSCSettings::setRecordCleanVideo, &OSCSettings::recordCleanVideoChanged, cleanGroup));
    clean->addWidget(makeCaption(
        QStringLiteral("When enabled, Tolvek will record a second (clean) video without any overlays, saving both the "
                       "annotated and clean video to the Tolvek folder in your Documents."),
        cleanGroup));
    layout->addWidget(cleanGroup);

    QVBoxLayout* format = nullptr;
    QWidget* formatGroup = makeGroup(format, 4, content);
    auto* row = new NavigationRow(QStringLiteral("Recording Format"), formatGroup);
    row->setObjectName(QStringLiteral("recordingFormatRow"));
    // The callback is moved into the handler, so openFormatPage must not be used after this point
    // in the function.
    QObject::connect(row, &QAbstractButton::clicked, content, [open = std::move(openFormatPage)] {
        if (open) open();
    });
    format->addWidget(row);
    format->addWidget(makeCaption(
        QStringLiteral("Configure recording format, bitrate, data timing, and chapter markers."), formatGroup));
    layout->addWidget(formatGroup);
    layout->addStretch(1);
    return content;
}

namespace {

// Hands back two things: the box, which is the parent for the group's widgets, and through the
// reference parameter its layout, to which they are added. The box is already placed on the page,
// so groups appear in the order of the calls.
QWidget* addGroup(QVBoxLayout* page, QWidget* parent, QVBoxLayout*& group) {
    QWidget* box = makeGroup(group, 8, parent);
    group->setContentsMargins(0, 4, 0, 4);
    page->addWidget(box);
    return box;
}

}  // namespace

// Creates the controls and their connections, and leaves the values to the refresh() at the end.
// The resolution list is moved into supported_, so the code below must read the member and not the
// parameter.
RecordingFormatView::RecordingFormatView(OSCSettings& osc, QList<RecordingVideoResolutionSetting> supportedResolutions,
                                         QWidget* parent)
    : QWidget(parent), osc_(osc), supported_(std::move(supportedResolutions)) {
    setObjectName(QStringLiteral("recordingFormatPage"));
    auto* page = new QVBoxLayout(this);
    page->setSpacing(14);
    page->setAlignment(Qt::AlignTop);
    page->setContentsMargins(20, 16, 20, 16);

    // 1. Resolution.
    QVBoxLayout* g = nullptr;
    // box and g are reused for each group below. Widgets of one group must be created and added
    // before the next addGroup() call replaces both.
    QWidget* box = addGroup(page, this, g);
    g->addWidget(makeLabel(QStringLiteral("Video Resolution"), TextRole::body, {}, box));
    resolution_ = new QComboBox(box);
    resolution_->setObjectName(QStringLiteral("resolutionPicker"));
    // Each item carries its enum value as data, so the handler does not depend on the order of the
    // list.
    for (RecordingVideoResolutionSetting r : supported_) resolution_->addItem(displayText(r), int(r));
    // activated() is sent for a choice made by the user and not for setCurrentIndex(), so
    // redrawing the picker does not write the setting back.
    connect(resolution_, &QComboBox::activated, this, [this](int index) {
        osc_.setRecordingVideoResolution(RecordingVideoResolutionSetting(resolution_->itemData(index).toInt()));
    });
    g->addWidget(resolution_);
    warning4K_ = makeWarningLine(QString::fromUtf8(k4KRTSPWarning), box);
    warning4K_->setObjectName(QStringLiteral("warning4K"));
    g->addWidget(warning4K_);

    // 2. Codec.
    box = addGroup(page, this, g);
    g->addWidget(makeLabel(QStringLiteral("Video Codec"), TextRole::body, {}, box));
    codec_ = new QComboBox(box);
    codec_->setObjectName(QStringLiteral("codecPicker"));
    for (RecordingVideoCodecSetting c : allRecordingVideoCodecs()) codec_->addItem(displayText(c), int(c));
    connect(codec_, &QComboBox::activated, this, [this](int index) {
        osc_.setRecordingVideoCodec(RecordingVideoCodecSetting(codec_->itemData(index).toInt()));
    });
    g->addWidget(codec_);

    // 3. Bit rate and the size estimate.
    box = addGroup(page, this, g);
    g->addWidget(makeLabel(QStringLiteral("Bit Rate"), TextRole::body, {}, box));
    bitRate_ = new QComboBox(box);
    bitRate_->setObjectName(QStringLiteral("bitRatePicker"));
    // The picker has no items yet. refresh() fills it, because the offered rates depend on the
    // resolution and codec.
    connect(bitRate_, &QComboBox::activated, this, [this](int index) {
        osc_.setRecordingVideoBitRate(RecordingVideoBitRateSetting(bitRate_->itemData(index).toInt()));
    });
    g->addWidget(bitRate_);
    estimate_ = makeCaption({}, box);
    estimate_->setObjectName(QStringLiteral("sizeEstimate"));
    g->addWidget(estimate_);

    // 4. Data time offset: a stepper 0 to 30.
    box = addGroup(page, this, g);
    auto* stepper = new QWidget(box);
    auto* stepRow = new QHBoxLayout(stepper);
    stepRow->setContentsMargins(0, 0, 0, 0);
    stepRow->addWidget(makeLabel(QStringLiteral("Data Time Offset"), TextRole::body, {}, stepper));
    stepRow->addStretch(1);
    offsetValue_ = makeLabel({}, TextRole::body, colours::secondary, stepper);
    offsetValue_->setObjectName(QStringLiteral("dataTimeOffsetValue"));
    offsetValue_->setWordWrap(false);
    stepRow->addWidget(offsetValue_);
    offsetDown_ = new QToolButton(stepper);
    offsetDown_->setObjectName(QStringLiteral("dataTimeOffsetDown"));
    offsetDown_->setText(QStringLiteral("\u2212"));
    offsetUp_ = new QToolButton(stepper);
    offsetUp_->setObjectName(QStringLiteral("dataTimeOffsetUp"));
    offsetUp_->setText(QStringLiteral("+"));
    stepRow->addWidget(offsetDown_);
    stepRow->addWidget(offsetUp_);
    // Each click reads the stored value again and checks the limit itself. At 1 a click stores 0,
    // and refresh() then disables this button; at 0 nothing is written.
    connect(offsetDown_, &QToolButton::clicked, this, [this] {
        if (osc_.recordingDataTimeOffsetFrames() > 0)
            osc_.setRecordingDataTimeOffsetFrames(osc_.recordingDataTimeOffsetFrames() - 1);
    });
    // The same at the upper end: 29 becomes 30, and at 30 nothing is written. The limit must match
    // the one that refresh() uses to enable the button.
    connect(offsetUp_, &QToolButton::clicked, this, [this] {
        if (osc_.recordingDataTimeOffsetFrames() < 30)
            osc_.setRecordingDataTimeOffsetFrames(osc_.recordingDataTimeOffsetFrames() + 1);
    });
    g->addWidget(stepper);
    g->addWidget(makeCaption(
        QStringLiteral("Delays recorded overlay data to compensate when OSC data arrives before the video."), box));

    // 5. Chapter markers: a segmented choice.
    box = addGroup(page, this, g);
    g->addWidget(makeLabel(QStringLiteral("Write Chapter Markers"), TextRole::body, {}, box));
    auto* segments = new QWidget(box);
    segments->setObjectName(QStringLiteral("chapterMarkerPicker"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    chapters_ = new QButtonGroup(this);
    chapters_->setExclusive(true);
    for (ChapterMarkerMode mode : allChapterMarkerModes()) {
        auto* segment = new QPushButton(displayText(mode), segments);
        segment->setObjectName(displayText(mode));
        segment->setCheckable(true);
        // In a dialog, an auto-default button can be pressed by the Enter key, which would change
        // the marker mode unasked.
        segment->setAutoDefault(false);
        // The mode's raw value serves as the button id, so the handler below can cast the id
        // straight back to the mode and refresh() can find the segment by it. A raw value of -1
        // would not work, as QButtonGroup then assigns an id of its own.
        chapters_->addButton(segment, rawValue(mode));
        segmentRow->addWidget(segment);
    }
    connect(chapters_, &QButtonGroup::idClicked, this,
            [this](int id) { osc_.setChapterMarkerMode(ChapterMarkerMode(id)); });
    g->addWidget(segments);

    // 6. and 7. Switches shown whatever the clean-video setting.
    box = addGroup(page, this, g);
    // The switch gets the getter, the setter and the change signal of its setting, which is why
    // refresh() has no line for it.
    cleanMetadata_ = makeSwitch(
        QStringLiteral("Write Tolvek Metadata to Clean Video"), &osc_, &OSCSettings::recordCleanVideoWithMetadata,
        &OSCSettings::setRecordCleanVideoWithMetadata, &OSCSettings::recordCleanVideoWithMetadataChanged, box);
    g->addWidget(cleanMetadata_);
    g->addWidget(
        makeCaption(QStringLiteral("By default Tolvek metadata is written to Clean Video, turn this off if you "
                                   "experience compatibility issues."),
                    box));
    box = addGroup(page, this, g);
    ltc_ = makeSwitch(QStringLiteral("Write LTC Timecode to Recordings"), &osc_, &OSCSettings::writeLTCTimecodeTrack,
                      &OSCSettings::setWriteLTCTimecodeTrack, &OSCSettings::writeLTCTimecodeTrackChanged, box);
    g->addWidget(ltc_);
    g->addWidget(makeCaption(
        QStringLiteral(
            "NB: Accuracy of timecode is not guaranteed especially when jumping between different timestamps"),
        box));

    // The page follows the settings; a resolution or codec change while it is
    // shown takes the recommended bit rate of the new pair.
    connect(&osc_, &OSCSettings::recordingVideoResolutionChanged, this, [this] {
        // A change made while the page is hidden leaves the stored bit rate as it is. The
        // recommended rate is applied before refresh(), so the list and the estimate are drawn
        // with the new rate.
        if (isVisible()) osc_.applyRecommendedBitRate();
        refresh();
    });
    connect(&osc_, &OSCSettings::recordingVideoCodecChanged, this, [this] {
        if (isVisible()) osc_.applyRecommendedBitRate();
        refresh();
    });
    connect(&osc_, &OSCSettings::recordingVideoBitRateChanged, this, &RecordingFormatView::refresh);
    // The clean-video switch is not on this page, but its value enters the size estimate.
    connect(&osc_, &OSCSettings::recordCleanVideoChanged, this, &RecordingFormatView::refresh);
    connect(&osc_, &OSCSettings::recordingDataTimeOffsetFramesChanged, this, &RecordingFormatView::refresh);
    connect(&osc_, &OSCSettings::chapterMarkerModeChanged, this, &RecordingFormatView::refresh);
    refresh();
}

// Redraws the page from the stored settings. The signal blockers keep the changes made here from
// being announced by the controls as if they were new choices.
void RecordingFormatView::refresh() {
    const RecordingVideoResolutionSetting resolution = osc_.recordingVideoResolution();
    const RecordingVideoCodecSetting codec = osc_.recordingVideoCodec();
    const RecordingVideoBitRateSetting bitRate = osc_.recordingVideoBitRate();
    {
        const QSignalBlocker blocker(resolution_);
        // A stored resolution the list lacks stays stored; the picker shows none.
        resolution_->setCurrentIndex(resolution_->findData(int(resolution)));
    }
    warning4K_->setVisible(resolution == RecordingVideoResolutionSetting::r4K);
    {
        const QSignalBlocker blocker(codec_);
        codec_->setCurrentIndex(codec_->findData(int(codec)));
    }
    {
        // The list is rebuilt on each call, since the presets belong to one pair of resolution and
        // codec. Clearing and refilling moves the current index, first to none and then to the
        // first item added, so the blocker must cover the whole rebuild.
        const QSignalBlocker blocker(bitRate_);
        bitRate_->clear();
        for (const RecordingVideoBitRatePreset& preset : RecordingVideoBitRatePreset::presets(resolution, codec))
            bitRate_->addItem(preset.label(), kbps(preset.bitRate));
        // The right entry is selected by value after the refill. A stored rate that is not among
        // the presets gives index -1, so the picker shows none while the setting stays unchanged.
        bitRate_->setCurrentIndex(bitRate_->findData(kbps(bitRate)));
    }
    estimate_->setText(recordingSizeEstimateCaption(bitRate, codec, osc_.recordCleanVideo()));
    const int frames = osc_.recordingDataTimeOffsetFrames();
    offsetValue_->setText(dataTimeOffsetText(frames));
    // At 0 frames only up is enabled, at 30 only down, and in between both.
    offsetDown_->setEnabled(frames > 0);
    offsetUp_->setEnabled(frames < 30);
    // button() returns null for a mode that has no segment; the checked segment then stays as it
    // was.
    if (QAbstractButton* segment = chapters_->button(rawValue(osc_.chapterMarkerMode()))) {
        // Blocking the group silences its own signals only. Its exclusive rule still applies, so
        // checking this segment unchecks the previous one.
        const QSignalBlocker blocker(chapters_);
        segment->setChecked(true);
    }
}

}  // namespace tolvek::views::settings
