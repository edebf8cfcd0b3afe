/*
 * Keeps the show's settings in memory, in the defaults store and in front of observers in step.
 * The constructor loads the fields; after that each setter goes through commit(), which hands the
 * assignment, the store write and the change signal to one helper. The venue, number and tag
 * operations work out a new value and call those setters, so they do no storing of their own. The
 * selected tag is held only as an id and looked up in the preset list on each use, so an id
 * without a preset simply yields no text and no colour.
 */
#include "ShowSettings.h"

#include "model/GraphemeText.h"
#include "platform/NumberParse.h"

namespace tolvek {

namespace {

// The first `count` user-perceived characters of the text.
QString leadingCharacters(const QString& text, qsizetype count) {
    // A user-perceived character takes at least one UTF-16 unit, so a text of at most `count`
    // units cannot hold more than `count` characters. A longer one still may not: a flag emoji
    // alone takes four units.
    if (text.size() <= count) return text;
    const qsizetype end = graphemes::offsetAfter(text, count);
    return end < 0 ? text : text.left(end);
}

QString threeDigits(int64_t number) { return QString::asprintf("%03lld", static_cast<long long>(number)); }

}  // namespace

ShowSettings::ShowSettings(DefaultsStore& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    // Read as stored, nothing written back.
    showName_ = defaults_.stringValue(QStringLiteral("showName")).value_or(QStringLiteral("Title"));
    // The cut applies to the field only; a longer stored text stays in the store at this point.
    showNumber_ = leadingCharacters(defaults_.stringValue(QStringLiteral("showNumber")).value_or(QString()),
                                    kMaxShowNumberCharacters);
    currentVenueName_ = defaults_.stringValue(QStringLiteral("currentVenueName")).value_or(QString());
    currentVenueTown_ = defaults_.stringValue(QStringLiteral("currentVenueTown")).value_or(QString());
    currentVenueCountry_ = defaults_.stringValue(QStringLiteral("currentVenueCountry")).value_or(QString());
    isVenueNameManual_ = defaults_.boolValue(QStringLiteral("isVenueNameManual")).value_or(false);

    // The presets must be loaded before the selected id is checked, because presetWithID()
    // searches this list.
    tagPresets_ = loadTagPresets(defaults_.dataValue(QStringLiteral("tagPresets")));
    const auto storedID = defaults_.int64Value(QStringLiteral("selectedTagPresetID"));
    // The range is checked on the 64-bit value before narrowing to int, so a huge stored number
    // cannot wrap round to a valid id. An id without a preset falls back to no selection, and that
    // result is written back below.
    selectedTagPresetID_ =
        storedID && *storedID >= 0 && *storedID <= kOSCTagPresetID && presetWithID(static_cast<int>(*storedID))
            ? static_cast<int>(*storedID)
            : kNoTagPresetID;

    // Written back through the setters.
    const auto storedPreset = defaults_.int64Value(QStringLiteral("overlayFontScalePreset"));
    // The range check comes before value(), which throws on an empty optional; a missing or
    // out-of-range number takes the standard preset instead.
    setOverlayFontScalePreset(storedPreset && *storedPreset >= -1 && *storedPreset <= 3
                                  ? overlayFontScalePresetFromRawValue(static_cast<int>(*storedPreset)).value()
                                  : OverlayFontScalePreset::standard);
    setFixedCueWidth(defaults_.boolValue(QStringLiteral("fixedCueWidth")).value_or(false));
    // These last two writes go straight to the store, since the fields already hold the values and
    // no change has to be signalled.
    saveTagPresets();
    defaults_.setValue(QStringLiteral("selectedTagPresetID"), qint64(selectedTagPresetID_));
}

ShowSettings::~ShowSettings() = default;

void ShowSettings::setShowName(const QString& value) {
    commit(showName_, value, &ShowSettings::showNameChanged, QStringLiteral("showName"), value);
}

void ShowSettings::setShowNumber(const QString& value) {
    // Cut before commit(), so the field, the store and the signal all get the same text: "12345"
    // becomes "1234" in all three.
    const QString number = leadingCharacters(value, kMaxShowNumberCharacters);
    commit(showNumber_, number, &ShowSettings::showNumberChanged, QStringLiteral("showNumber"), number);
}

void ShowSettings::setCurrentVenueName(const QString& value) {
    commit(currentVenueName_, value, &ShowSettings::currentVenueNameChanged, QStringLiteral("currentVenueName"), value);
}

void ShowSettings::setCurrentVenueTown(const QString& value) {
    commit(currentVenueTown_, value, &ShowSettings::currentVenueTownChanged, QStringLiteral("currentVenueTown"), value);
}

void ShowSettings::setCurrentVenueCountry(const QString& value) {
    commit(currentVenueCountry_, value, &ShowSettings::currentVenueCountryChanged,
           QStringLiteral("currentVenueCountry"), value);
}

void ShowSettings::setIsVenueNameManual(bool value) {
    commit(isVenueNameManual_, value, &ShowSettings::isVenueNameManualChanged, QStringLiteral("isVenueNameManual"),
           value);
}

void ShowSettings::setTagPresets(const QList<TagPreset>& presets) {
    commit(tagPresets_, presets, &ShowSettings::tagPresetsChanged, QStringLiteral("tagPresets"),
           encodeTagPresets(presets));
}

// Takes the id without looking for a preset; selectTagPreset() is the checked way in.
void ShowSettings::setSelectedTagPresetID(int id) {
    commit(selectedTagPresetID_, id, &ShowSettings::selectedTagPresetIDChanged, QStringLiteral("selectedTagPresetID"),
           qint64(id));
}

void ShowSettings::setOverlayFontScalePreset(OverlayFontScalePreset value) {
    commit(overlayFontScalePreset_, value, &ShowSettings::overlayFontScalePresetChanged,
           QStringLiteral("overlayFontScalePreset"), qint64(rawValue(value)));
}

void ShowSettings::setFixedCueWidth(bool value) {
    commit(fixedCueWidth_, value, &ShowSettings::fixedCueWidthChanged, QStringLiteral("fixedCueWidth"), value);
}

// The pointer leads into tagPresets_ and is good only until the list is replaced or changed, so
// use it at once and do not keep it across a setter call.
const TagPreset* ShowSettings::presetWithID(int id) const {
    const qsizetype index = indexOfPreset(id);
    return index < 0 ? nullptr : &tagPresets_[index];
}

// With duplicate ids the first in list order wins.
qsizetype ShowSettings::indexOfPreset(int id) const {
    for (qsizetype index = 0; index < tagPresets_.size(); ++index) {
        if (tagPresets_[index].id == id) return index;
    }
    return -1;
}

std::optional<QString> ShowSettings::selectedTagText() const {
    if (selectedTagPresetID_ < 1) return std::nullopt;
    const TagPreset* preset = presetWithID(selectedTagPresetID_);
    if (!preset) return std::nullopt;
    const QString text = preset->name.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<MarkerColor> ShowSettings::selectedTagColor() const {
    if (selectedTagPresetID_ < 1) return std::nullopt;
    const TagPreset* preset = presetWithID(selectedTagPresetID_);
    return preset ? preset->color : std::nullopt;
}

// The joined text is cut again: "12" plus "345" gives "1234", and a number already four characters
// long stays as it is.
void ShowSettings::appendToShowNumber(const QString& text) { setShowNumber(showNumber_ + text); }

// Each setter stores and notifies by itself, so a slot run by the name change can still read the
// former town and country.
void ShowSettings::setDetectedVenue(const QString& name, const QString& town, const QString& country) {
    setIsVenueNameManual(false);
    setCurrentVenueName(name);
    setCurrentVenueTown(town);
    setCurrentVenueCountry(country);
}

void ShowSettings::applyNearbyVenues(const QList<NearbyVenue>& venues) {
    if (isVenueNameManual_ || venues.isEmpty()) return;
    for (const NearbyVenue& venue : venues) {
        // The current venue is looked for in the whole list, not just at its head, so it stays
        // selected even when another venue is listed first.
        if (venue.venue == currentVenueName_ && venue.town == currentVenueTown_) {
            if (venue.country != currentVenueCountry_) setCurrentVenueCountry(venue.country);
            return;
        }
    }
    const NearbyVenue& first = venues.first();
    setDetectedVenue(first.venue, first.town, first.country);
}

bool ShowSettings::incrementShowNumber() {
    const QString trimmed = showNumber_.trimmed();
    if (trimmed.isEmpty()) {
        setShowNumber(QStringLiteral("001"));
        return true;
    }
    const auto number = parseInt64(trimmed);
    // 9998 is the last number that can go up: 9999 fills the four characters, and 10000 would be
    // cut to "1000".
    if (!number || *number > 9998) return false;
    setShowNumber(threeDigits(*number + 1));
    return true;
}

bool ShowSettings::decrementShowNumber() {
    const QString trimmed = showNumber_.trimmed();
    if (trimmed.isEmpty()) return false;
    const auto number = parseInt64(trimmed);
    if (!number) return false;
    // One goes back to empty rather than "000", which mirrors incrementShowNumber(), where empty
    // becomes "001". Other numbers keep their padding: "010" gives "009".
    if (*number == 1) {
        setShowNumber(QString());
        return true;
    }
    if (*number < 1) return false;
    setShowNumber(threeDigits(*number - 1));
    return true;
}

void ShowSettings::selectTagPreset(int id) {
    if (presetWithID(id)) setSelectedTagPresetID(id);
}

bool ShowSettings::selectTagPresetFromOSC(int id) {
    // Keeps the OSC slot, id 6, out of reach here; applyOSCTag() is what selects it. The preset is
    // checked as well, so true means that the id was really selected.
    if (id < 0 || id > 5 || !presetWithID(id)) return false;
    selectTagPreset(id);
    return true;
}

bool ShowSettings::selectTagPresetNamed(const QString& name) {
    const QString wanted = name.trimmed().toLower();
    if (wanted.isEmpty()) return false;
    for (const TagPreset& preset : tagPresets_) {
        // Skips the OSC slot, so a text sent earlier as an OSC tag cannot be picked by name.
        if (preset.id < 0 || preset.id > 5) continue;
        if (preset.name.toLower() == wanted) {
            selectTagPreset(preset.id);
            return true;
        }
    }
    return false;
}

void ShowSettings::applyOSCTag(const QString& text, std::optional<MarkerColor> color) {
    const qsizetype index = indexOfPreset(kOSCTagPresetID);
    if (index < 0) return;
    // The edit is made on a copy so that the member still holds the old list when setTagPresets()
    // runs and the change can be noticed.
    QList<TagPreset> presets = tagPresets_;
    const QString trimmed = text.trimmed();
    presets[index].name = trimmed.isEmpty() ? fallbackTagName(kOSCTagPresetID) : trimmed;
    // The colour is stored as given, none included, so a restart shows the
    // tag as it is shown now.
    presets[index].color = color;
    // The list is replaced before the slot is selected, so a slot run by the selection change
    // reads the new name and colour.
    setTagPresets(presets);
    setSelectedTagPresetID(kOSCTagPresetID);
}

void ShowSettings::updateTagPreset(int id, const QString& name, std::optional<MarkerColor> color) {
    // Id 0 cannot be edited; there is no upper limit here beyond the look-up that follows.
    if (id < 1) return;
    const qsizetype index = indexOfPreset(id);
    if (index < 0) return;
    QList<TagPreset> presets = tagPresets_;
    const QString trimmed = name.trimmed();
    presets[index].name = trimmed.isEmpty() ? fallbackTagName(id) : trimmed;
    // A missing colour means "keep", unlike in applyOSCTag(), where it clears the colour.
    if (color) {
        presets[index].color = color;
    } else if (!presets[index].color) {
        presets[index].color = MarkerColor::teal;
    }
    setTagPresets(presets);
}

void ShowSettings::saveTagPresets() { defaults_.setValue(QStringLiteral("tagPresets"), encodeTagPresets(tagPresets_)); }

}  // namespace tolvek
