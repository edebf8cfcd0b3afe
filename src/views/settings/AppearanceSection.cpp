/*
 * Builds the widgets of the appearance settings and wires them both ways to the show and OSC
 * settings. A control's handler writes to the setting, and the setting's change signal then
 * refreshes the value text and the control, so a change made elsewhere shows up by the same path.
 * The two text functions are free of widgets and turn stored numbers into the labels beside the
 * controls. The handlers hold the settings by reference, so both settings objects must outlive the
 * returned widget.
 */
#include "views/settings/AppearanceSection.h"

#include "model/OSCSettings.h"
#include "model/ShowSettings.h"
#include "views/overlay/OverlayFontScaleSlider.h"
#include "views/settings/CircularKnobSlider.h"
#include "views/settings/SectionRows.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace tolvek::views::settings {

// Rounds to the nearest 5 by adding 2 before the integer division: 0.43 gives 43, 45 / 5 = 9, so
// "45%", while 0.42 gives 42, 44 / 5 = 8, so "40%".
QString backgroundOpacityText(double opacity) {
    // Written as a negated comparison so that NaN also reads "OFF" and never reaches llround().
    if (!(opacity >= 0.005)) return QStringLiteral("OFF");
    const long long percent = std::llround(opacity * 100);  // halves away from zero
    long long stepped = ((percent + 2) / 5) * 5;
    // Matters from 93 percent up, which would otherwise step to 95 or more.
    if (stepped > 90) stepped = 90;
    return QString::number(stepped) + QLatin1Char('%');
}

QString fontSizeValueText(OverlayFontScalePreset preset, const QLocale& locale) {
    QString scale = locale.toString(scaleFactor(preset), 'f', 2);
    // At most two fraction digits, no trailing zeros, no lone separator.
    const QString point = locale.decimalPoint();
    // Trailing zeros may go only behind a decimal separator; without this check a whole number
    // such as 10 would lose its zero. "1.00" shrinks to "1." and then to "1", "0.50" to "0.5".
    if (scale.contains(point)) {
        while (scale.endsWith(locale.zeroDigit())) scale.chop(1);
        if (scale.endsWith(point)) scale.chop(point.size());
    }
    return overlayFontScaleLabel(preset) + QStringLiteral(" (x") + scale + QLatin1Char(')');
}

QWidget* makeAppearanceContent(ShowSettings& show, OSCSettings& osc, std::function<void()> openWatermark,
                               QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* content = makeGroup(layout, 12, parent);
    content->setObjectName(QStringLiteral("appearanceSection"));

    // 1. Overlay font size.
    QVBoxLayout* fontLayout = nullptr;
    QWidget* fontGroup = makeGroup(fontLayout, 8, content);
    TitleValueRow fontTitle = makeTitleValueRow(QStringLiteral("Overlay Font Size"), fontGroup);
    fontTitle.value->setObjectName(QStringLiteral("fontSizeValue"));
    fontTitle.value->setText(fontSizeValueText(show.overlayFontScalePreset()));
    auto* fontSlider = new OverlayFontScaleSliderControl(fontGroup);
    fontSlider->setObjectName(QStringLiteral("fontSizeSlider"));
    fontSlider->setSelection(show.overlayFontScalePreset());
    fontSlider->setSelectionHandler([&show](OverlayFontScalePreset preset) { show.setOverlayFontScalePreset(preset); });
    // The slider is the context object, so the connection ends with it. The title row is captured
    // by copy because the local is gone when the signal fires. The comparison skips setting the
    // slider again when the change came from the slider itself.
    QObject::connect(&show, &ShowSettings::overlayFontScalePresetChanged, fontSlider, [&show, fontSlider, fontTitle] {
        fontTitle.value->setText(fontSizeValueText(show.overlayFontScalePreset()));
        if (fontSlider->selection() != show.overlayFontScalePreset())
            fontSlider->setSelection(show.overlayFontScalePreset());
    });
    fontLayout->addWidget(fontTitle.widget);
    fontLayout->addWidget(fontSlider);
    layout->addWidget(fontGroup);

    // 2. Fixed Cue Width.
    QCheckBox* fixed = makeSwitch(QStringLiteral("Fixed Cue Width"), &show, &ShowSettings::fixedCueWidth,
                                  &ShowSettings::setFixedCueWidth, &ShowSettings::fixedCueWidthChanged, content);
    layout->addWidget(fixed);

    // 3. Background opacity.
    QVBoxLayout* opacityLayout = nullptr;
    QWidget* opacityGroup = makeGroup(opacityLayout, 8, content);
    TitleValueRow opacityTitle = makeTitleValueRow(QStringLiteral("Background Opacity"), opacityGroup);
    opacityTitle.value->setObjectName(QStringLiteral("backgroundOpacityValue"));
    opacityTitle.value->setText(backgroundOpacityText(osc.overlayBackgroundOpacity()));
    auto* knob = new CircularKnobSlider(0, kBackgroundOpacityUpper, 22, 4, opacityGroup);
    knob->setObjectName(QStringLiteral("backgroundOpacitySlider"));
    knob->setValue(osc.overlayBackgroundOpacity());
    knob->setValueHandler([&osc](double value) { osc.setOverlayBackgroundOpacity(value); });
    // No comparison is needed here: setValue() returns early on an equal value and never calls the
    // value handler, so a drag that comes back through this signal ends here.
    QObject::connect(&osc, &OSCSettings::overlayBackgroundOpacityChanged, knob, [knob, opacityTitle](double value) {
        opacityTitle.value->setText(backgroundOpacityText(value));
        knob->setValue(value);
    });
    opacityLayout->addWidget(opacityTitle.widget);
    opacityLayout->addWidget(knob);
    QLabel* caption = makeCaption(
        QStringLiteral("Add a dark box behind the overlaid data to improve contrast on bright images."), opacityGroup);
    opacityLayout->addSpacing(-6);  // 2 points below the slider
    opacityLayout->addWidget(caption);
    layout->addWidget(opacityGroup);

    // 4. Watermark row: a plain navigation row that shows no state.
    auto* watermark = new NavigationRow(QStringLiteral("Watermark"), content);
    watermark->setObjectName(QStringLiteral("watermarkRow"));
    // The callback moves into the connection and lives as long as it does; an empty one makes the
    // press do nothing.
    QObject::connect(watermark, &QAbstractButton::clicked, content, [open = std::move(openWatermark)] {
        if (open) open();
    });
    layout->addWidget(watermark);
    // Takes up spare height so that the rows stay together at the top.
    layout->addStretch(1);
    return content;
}

}  // namespace tolvek::views::settings
