/*
 * Lets the user switch location data on or off, type a venue name or pick one nearby. The widget
 * keeps no venue of its own: edits and picks go into ShowSettings through small free functions,
 * and its change signals come back to refresh the name row and rebuild the nearby rows. The
 * location service may be null or go away, which both the rows and the switch handler allow for.
 * The name dialog opens without blocking, so its result is handled when it finishes, while its
 * text is mirrored through the AlertState callbacks as the user types.
 */
#include "views/settings/LocationSection.h"

#include "model/OSCSettings.h"
#include "model/ShowSettings.h"
#include "platform/gui/IconRegistry.h"
#include "views/settings/SectionRows.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvek::views::settings {

// Switching off calls clearLocationData() and stops. Switching on has two steps: the first asks
// for permission if it is undetermined, the second requests a position if access is granted. A
// null service counts as restricted and so lands in the default branches, where clear() does
// nothing; the direct service calls in the other branches are therefore not reached with null.
void handleUseLocationDataChange(bool on, SettingsLocationService* service) {
    auto status = [service] { return service ? service->permissionStatus() : LocationPermissionStatus::restricted; };
    auto clear = [service] {
        if (service) service->clearLocationData();
    };
    if (!on) {
        clear();
        return;
    }
    switch (status()) {
        case LocationPermissionStatus::notDetermined:
            service->requestWhenInUseAuthorization();
            break;
        case LocationPermissionStatus::authorizedAlways:
        case LocationPermissionStatus::authorizedWhenInUse:
            break;
        default:
            clear();
            break;
    }
    // The status is read afresh because the request above may have changed it. If permission was
    // granted before the switch was turned on, the first step does nothing and this one calls
    // requestLocation().
    switch (status()) {
        case LocationPermissionStatus::notDetermined:
            service->requestWhenInUseAuthorization();
            break;
        case LocationPermissionStatus::authorizedAlways:
        case LocationPermissionStatus::authorizedWhenInUse:
            service->requestLocation();
            break;
        default:
            clear();
            break;
    }
}

void saveVenueName(ShowSettings& show, const QString& typed) {
    show.setCurrentVenueName(typed);
    show.setIsVenueNameManual(true);
}

void selectNearbyVenue(ShowSettings& show, const NearbyVenue& venue) {
    show.setDetectedVenue(venue.venue, venue.town, venue.country);
}

// Comparing the three fields keeps venues of the same name in different towns apart. Two list
// entries equal in all three would both match.
bool isCurrentVenue(const NearbyVenue& venue, const ShowSettings& show) {
    return venue.venue == show.currentVenueName() && venue.town == show.currentVenueTown() &&
           venue.country == show.currentVenueCountry();
}

// Goes through the text one character at a time: the first one of a word is upper-cased and the
// rest are lower-cased, so "FAST_food" becomes "Fast Food". Whitespace is copied as it stands, so
// two underscores in a row give two spaces.
QString venueTypeText(const QString& type, const QLocale& locale) {
    QString spaced = type;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    QString out;
    bool wordStart = true;
    for (qsizetype i = 0; i < spaced.size(); ++i) {
        const QChar c = spaced.at(i);
        if (c.isSpace()) {
            out += c;
            wordStart = true;
            continue;
        }
        // The locale functions work on strings, and the result can be longer than the one
        // character given, as when "ß" becomes "SS", so it is appended as a string.
        const QString piece(c);
        out += wordStart ? locale.toUpper(piece) : locale.toLower(piece);
        wordStart = false;
    }
    return out;
}

// Starts with the text the caller chose and reports the outcome through accept and reject; it
// saves nothing itself. The buttons get roles rather than positions, so the platform style decides
// their order.
VenueNameAlert::VenueNameAlert(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("venueNameAlert"));
    setWindowTitle(QStringLiteral("Venue Name"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeLabel(QStringLiteral("Venue Name"), TextRole::headline, {}, this));
    field_ = new QLineEdit(text, this);
    field_->setObjectName(QStringLiteral("venueNameField"));
    field_->setPlaceholderText(QStringLiteral("Venue Name"));
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("venueNameCancel"));
    save->setObjectName(QStringLiteral("venueNameSave"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString VenueNameAlert::text() const { return field_->text(); }

namespace {

// A row drawn as a plain button: a click anywhere on it runs the action.
class RowButton : public QPushButton {
public:
    // Auto-default is off so that Enter in a surrounding dialog does not trigger a row. The button
    // has no text of its own; its content is a layout of child widgets.
    explicit RowButton(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 4px 0px; }"));
    }
    void setHighlighted(bool on) {
        highlighted_ = on;
        update();
    }
    bool highlighted() const { return highlighted_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The tint is painted first so that the button's own drawing and the child labels come out
        // on top of it.
        if (highlighted_) {
            QPainter p(this);
            QColor accent = palette().color(QPalette::Highlight);
            accent.setAlphaF(0.16);
            p.fillRect(rect(), accent);
        }
        QPushButton::paintEvent(event);
    }
    // QPushButton measures its own text and icon, which are empty here, so the hint is taken from
    // the layout; otherwise the row would not be sized for its labels.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    bool highlighted_ = false;
};

// Draws a registered icon in one colour. For a name the registry lacks it falls back to a simple
// shape: a diagonal line for "pencil", a filled disc for others such as "star.fill".
class SymbolIcon : public QWidget {
public:
    SymbolIcon(QString name, QColor colour, int size, QWidget* parent)
        : QWidget(parent), name_(std::move(name)), colour_(colour) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& icons = IconRegistry::shared();
        if (icons.contains(name_)) {
            icons.paint(p, name_, QRectF(rect()), colour_);
            return;
        }
        p.setPen(QPen(colour_, 1.2));
        if (name_ == QStringLiteral("pencil")) {
            p.drawLine(QPointF(2, height() - 2), QPointF(width() - 2, 2));
        } else {
            p.setBrush(colour_);
            p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
    }

private:
    QString name_;
    QColor colour_;
};

// Hides the label from the mouse, so clicks and hovering go straight to the row button beneath it.
// Returns the same label so that the call can wrap its creation.
QLabel* passive(QLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// Builds the fixed part once and connects the signals, then calls both refresh methods, because
// the signals report later changes and not the present state. service_ is a QPointer, so the
// switch handler receives null if the service has been destroyed in the meantime.
LocationSection::LocationSection(OSCSettings& osc, ShowSettings& show, SettingsLocationService* service,
                                 AlertState alert, QWidget* parent)
    : QWidget(parent), osc_(osc), show_(show), service_(service), alert_(std::move(alert)) {
    setObjectName(QStringLiteral("locationSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    QVBoxLayout* g = nullptr;
    QWidget* switches = makeGroup(g, 8, this);
    QCheckBox* use =
        makeSwitch(QStringLiteral("Use Location Data"), &osc_, &OSCSettings::addLocationDataToMedia,
                   &OSCSettings::setAddLocationDataToMedia, &OSCSettings::addLocationDataToMediaChanged, switches);
    // The user's own change only; the first display runs nothing.
    connect(use, &QCheckBox::toggled, this, [this](bool on) { handleUseLocationDataChange(on, service_); });
    g->addWidget(use);
    g->addWidget(makeCaption(QStringLiteral("When enabled, Tolvek will write location metadata to recorded files and "
                                            "auto-detect venue where possible."),
                             switches));
    g->addWidget(makeSwitch(QStringLiteral("Overlay Venue on Photos and Videos"), &osc_, &OSCSettings::showVenueOverlay,
                            &OSCSettings::setShowVenueOverlay, &OSCSettings::showVenueOverlayChanged, switches));
    layout->addWidget(switches);

    // The venue-name row.
    auto* nameRow = new RowButton(this);
    nameRow->setObjectName(QStringLiteral("venueNameRow"));
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 4, 0, 4);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(
        passive(makeLabel(QStringLiteral("Venue Name"), TextRole::subheadline, colours::secondary, nameRow)));
    venueName_ = passive(makeLabel({}, TextRole::body, {}, nameRow));
    venueName_->setObjectName(QStringLiteral("venueNameValue"));
    stack->addWidget(venueName_);
    nameLayout->addLayout(stack);
    nameLayout->addStretch(1);
    manual_ = passive(makeCaption(QStringLiteral("Manual"), nameRow));
    manual_->setObjectName(QStringLiteral("venueManualMark"));
    manual_->setWordWrap(false);
    nameLayout->addWidget(manual_);
    nameLayout->addWidget(new SymbolIcon(QStringLiteral("pencil"), colours::secondary, 12, nameRow));
    connect(nameRow, &QPushButton::clicked, this, &LocationSection::openVenueNameAlert);
    layout->addWidget(nameRow);

    auto* rowsBox = new QWidget(this);
    rowsBox->setObjectName(QStringLiteral("nearbyVenueRows"));
    rows_ = new QVBoxLayout(rowsBox);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    layout->addWidget(rowsBox);
    layout->addStretch(1);

    // The highlight depends on name, town and country, so a change to any of them rebuilds the
    // rows. A pick that changes more than one field can therefore rebuild them several times in a
    // row.
    for (auto signal : {&ShowSettings::currentVenueNameChanged, &ShowSettings::currentVenueTownChanged,
                        &ShowSettings::currentVenueCountryChanged})
        connect(&show_, signal, this, [this] {
            refreshVenueRow();
            rebuildVenueRows();
        });
    // The manual flag affects just the mark, so the nearby rows are left alone.
    connect(&show_, &ShowSettings::isVenueNameManualChanged, this, &LocationSection::refreshVenueRow);
    if (service_)
        connect(service_, &SettingsLocationService::nearbyVenuesChanged, this, &LocationSection::rebuildVenueRows);
    refreshVenueRow();
    rebuildVenueRows();
}

// Name and mark are read separately, so an empty name saved by hand shows as "None" with the mark
// still visible.
void LocationSection::refreshVenueRow() {
    const QString name = show_.currentVenueName();
    venueName_->setText(name.isEmpty() ? QStringLiteral("None") : name);
    manual_->setVisible(show_.isVenueNameManual());
}

// Drops the old rows and builds new ones in the order the service gives; without a service the
// list stays empty.
void LocationSection::rebuildVenueRows() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // A click on a row can lead back here through the venue signals while that row is still
        // emitting clicked, so the button must outlive this call; deleteLater() waits for the
        // event loop.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (!service_) return;
    const QList<SettingsVenueRow> venues = service_->nearbyVenues();
    for (int i = 0; i < venues.size(); ++i) {
        const SettingsVenueRow& row = venues.at(i);
        auto* button = new RowButton(rows_->parentWidget());
        button->setObjectName(QStringLiteral("nearbyVenue%1").arg(i));
        button->setHighlighted(isCurrentVenue(row.venue, show_));
        // RowButton is local to this .cpp, so the property makes the highlight readable from
        // outside.
        button->setProperty("isCurrentVenue", button->highlighted());
        auto* lines = new QVBoxLayout(button);
        lines->setContentsMargins(6, 4, 6, 4);
        lines->setSpacing(4);
        auto* first = new QHBoxLayout;
        QLabel* name = passive(makeLabel(row.venue.venue, TextRole::body, {}, button));
        name->setWordWrap(false);
        first->addWidget(name, 0, Qt::AlignBaseline);
        if (row.venue.tok) {
            auto* star = new SymbolIcon(QStringLiteral("star.fill"), colours::yellow, 11, button);
            star->setObjectName(QStringLiteral("venueStar"));
            first->addWidget(star);
        }
        first->addSpacing(12);
        first->addStretch(1);
        QLabel* type = passive(makeCaption(venueTypeText(row.venue.type), button));
        type->setWordWrap(false);
        first->addWidget(type, 0, Qt::AlignBaseline);
        lines->addLayout(first);
        auto* second = new QHBoxLayout;
        QLabel* town = passive(makeCaption(row.venue.town, button));
        town->setWordWrap(false);
        second->addWidget(town, 0, Qt::AlignBaseline);
        second->addSpacing(12);
        second->addStretch(1);
        QLabel* distance = passive(makeCaption(row.distanceText, button));
        distance->setWordWrap(false);
        second->addWidget(distance, 0, Qt::AlignBaseline);
        lines->addLayout(second);
        // Copied for the lambda, because the list is local to this method and is gone by the time
        // of a click.
        const NearbyVenue venue = row.venue;
        connect(button, &QPushButton::clicked, this, [this, venue] { selectNearbyVenue(show_, venue); });
        rows_->addWidget(button);
    }
}

// Writes the stored name to the view state first and then reads the text back, so the dialog shows
// what that state holds. Without the callbacks the stored name is used directly.
void LocationSection::openVenueNameAlert() {
    if (alert_.set) alert_.set(true, show_.currentVenueName());
    const QString text = alert_.text ? alert_.text() : show_.currentVenueName();
    if (alertDialog_) alertDialog_->deleteLater();
    alertDialog_ = new VenueNameAlert(text, this);
    connect(alertDialog_->field(), &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (alert_.set) alert_.set(true, typed);
    });
    // The lambda holds its own dialog pointer because alertDialog_ may refer to a newer dialog by
    // then. The view state is marked as closed with the final text whatever the result, but the
    // name is saved on Accepted alone, so Cancel leaves ShowSettings as it was.
    connect(alertDialog_, &QDialog::finished, this, [this, dialog = alertDialog_.data()](int result) {
        const QString typed = dialog->text();
        if (alert_.set) alert_.set(false, typed);
        if (result == QDialog::Accepted) saveVenueName(show_, typed);
        dialog->deleteLater();
    });
    // open() returns at once, so the handlers above have to be connected before it and no result
    // is available here.
    alertDialog_->open();
}

}  // namespace tolvek::views::settings
