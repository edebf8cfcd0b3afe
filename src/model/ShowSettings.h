#pragma once
// ShowSettings: the persisted identity of the show being filmed (title,
// number, venue), the tag shown on the overlay and two overlay display
// options.
//
// Persistence: every property is written to the defaults store under its own
// name as soon as it is set; the tag presets are stored as their JSON text
// (data) under "tagPresets" whenever the list is replaced. The show number
// keeps at most its first 4 characters.
//
// Observation: each property notifies xChanged(newValue) when its value
// changes.
//
// Thread: main thread only (created, used and released there).

#include "model/Marker.h"
#include "model/NearbyVenue.h"
#include "model/OverlayFontScalePreset.h"
#include "model/TagPreset.h"
#include "platform/DefaultsStore.h"
#include "platform/ObservableValue.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvek {

class ShowSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString showName READ showName WRITE setShowName NOTIFY showNameChanged)
    Q_PROPERTY(QString showNumber READ showNumber WRITE setShowNumber NOTIFY showNumberChanged)
    Q_PROPERTY(QString currentVenueName READ currentVenueName WRITE setCurrentVenueName NOTIFY currentVenueNameChanged)
    Q_PROPERTY(QString currentVenueTown READ currentVenueTown WRITE setCurrentVenueTown NOTIFY currentVenueTownChanged)
    Q_PROPERTY(QString currentVenueCountry READ currentVenueCountry WRITE setCurrentVenueCountry NOTIFY
                   currentVenueCountryChanged)
    Q_PROPERTY(bool isVenueNameManual READ isVenueNameManual WRITE setIsVenueNameManual NOTIFY isVenueNameManualChanged)
    Q_PROPERTY(QList<tolvek::TagPreset> tagPresets READ tagPresets WRITE setTagPresets NOTIFY tagPresetsChanged)
    Q_PROPERTY(
        int selectedTagPresetID READ selectedTagPresetID WRITE setSelectedTagPresetID NOTIFY selectedTagPresetIDChanged)
    Q_PROPERTY(tolvek::OverlayFontScalePreset overlayFontScalePreset READ overlayFontScalePreset WRITE
                   setOverlayFontScalePreset NOTIFY overlayFontScalePresetChanged)
    Q_PROPERTY(bool fixedCueWidth READ fixedCueWidth WRITE setFixedCueWidth NOTIFY fixedCueWidthChanged)

public:
    static constexpr int kMaxShowNumberCharacters = 4;

    // Loads every property from the store (writing back the font preset,
    // fixedCueWidth, the normalised tag presets and the selected tag id).
    explicit ShowSettings(DefaultsStore& defaults = DefaultsStore::standard(), QObject* parent = nullptr);
    ~ShowSettings() override;

    QString showName() const { return showName_; }
    void setShowName(const QString& value);
    QString showNumber() const { return showNumber_; }
    // Cut to its first 4 characters (user-perceived characters).
    void setShowNumber(const QString& value);
    QString currentVenueName() const { return currentVenueName_; }
    void setCurrentVenueName(const QString& value);
    QString currentVenueTown() const { return currentVenueTown_; }
    void setCurrentVenueTown(const QString& value);
    QString currentVenueCountry() const { return currentVenueCountry_; }
    void setCurrentVenueCountry(const QString& value);
    // True once the user typed the venue; venue detection then leaves it alone.
    bool isVenueNameManual() const { return isVenueNameManual_; }
    void setIsVenueNameManual(bool value);
    QList<TagPreset> tagPresets() const { return tagPresets_; }
    // Replaces the list and stores it.
    void setTagPresets(const QList<TagPreset>& presets);
    int selectedTagPresetID() const { return selectedTagPresetID_; }
    void setSelectedTagPresetID(int id);
    OverlayFontScalePreset overlayFontScalePreset() const { return overlayFontScalePreset_; }
    void setOverlayFontScalePreset(OverlayFontScalePreset value);
    bool fixedCueWidth() const { return fixedCueWidth_; }
    void setFixedCueWidth(bool value);

    // The selected preset's trimmed name; none for an id below 1, an id
    // without a preset, or an empty name.
    std::optional<QString> selectedTagText() const;
    // The selected preset's colour; none for an id below 1, an id without a
    // preset, or a preset without colour.
    std::optional<MarkerColor> selectedTagColor() const;

    void appendToShowNumber(const QString& text);
    // Clears isVenueNameManual, then sets name, town and country.
    void setDetectedVenue(const QString& name, const QString& town, const QString& country);
    // Takes the first venue of a look-up unless the venue was typed by the
    // user; a venue equal in name and town to the current one only refreshes
    // the country.
    void applyNearbyVenues(const QList<NearbyVenue>& venues);
    // Empty → "001"; n → n + 1 as "%03d" up to 9999. False (unchanged) for a
    // number that is not a decimal integer or already above 9998.
    bool incrementShowNumber();
    // 1 → empty; n → n − 1 as "%03d". False (unchanged) for an empty number,
    // one that is not a decimal integer, or one below 1.
    bool decrementShowNumber();
    // Selects the id when a preset has it; otherwise nothing changes.
    void selectTagPreset(int id);
    // Ids 0 to 5 only; false (unchanged) otherwise or without such a preset.
    bool selectTagPresetFromOSC(int id);
    // The first of ids 0 to 5 whose lower-cased name equals the trimmed,
    // lower-cased text; false for an empty text or no match.
    bool selectTagPresetNamed(const QString& name);
    // Sets the OSC tag (id 6) to the trimmed text ("OSC Tag" when empty) and
    // the given colour (none included), stores the list, and selects it.
    void applyOSCTag(const QString& text, std::optional<MarkerColor> color);
    // The settings window's edit of ids 1 to 6: the trimmed name (the slot's
    // fallback name when empty) and the colour (without one: the current
    // colour, or teal when it has none).
    void updateTagPreset(int id, const QString& name, std::optional<MarkerColor> color);
    // Stores the presets' JSON text under "tagPresets".
    void saveTagPresets();

signals:
    void showNameChanged(const QString& showName);
    void showNumberChanged(const QString& showNumber);
    void currentVenueNameChanged(const QString& currentVenueName);
    void currentVenueTownChanged(const QString& currentVenueTown);
    void currentVenueCountryChanged(const QString& currentVenueCountry);
    void isVenueNameManualChanged(bool isVenueNameManual);
    void tagPresetsChanged(const QList<tolvek::TagPreset>& tagPresets);
    void selectedTagPresetIDChanged(int selectedTagPresetID);
    void overlayFontScalePresetChanged(tolvek::OverlayFontScalePreset overlayFontScalePreset);
    void fixedCueWidthChanged(bool fixedCueWidth);

private:
    template <class T, class Signal>
    void commit(T& field, T value, Signal signal, const QString& key, const QVariant& stored) {
        assignPersistAndNotify(
            this, field, std::move(value), [&] { defaults_.setValue(key, stored); }, signal);
    }
    const TagPreset* presetWithID(int id) const;
    qsizetype indexOfPreset(int id) const;

    DefaultsStore& defaults_;
    QString showName_ = QStringLiteral("Title");
    QString showNumber_;
    QString currentVenueName_;
    QString currentVenueTown_;
    QString currentVenueCountry_;
    bool isVenueNameManual_ = false;
    QList<TagPreset> tagPresets_;
    int selectedTagPresetID_ = 0;
    OverlayFontScalePreset overlayFontScalePreset_ = OverlayFontScalePreset::standard;
    bool fixedCueWidth_ = false;
};

}  // namespace tolvek
