// ShowSettings with its tag presets, and TapLabelSettings, over a defaults
// store in a temporary file.
#include "model/ShowSettings.h"
#include "model/StorageProvider.h"
#include "model/TapLabelSettings.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace tolvek;

namespace {

// Sorted so that the expected lists do not depend on the order in which the store returns its
// keys.
QStringList sortedKeys(const DefaultsStore& store) {
    QStringList keys = store.allKeys();
    keys.sort();
    return keys;
}

// Builds the bytes as they would sit under "tagPresets", so a test can store lists that the
// settings object would not write itself.
QByteArray presetJson(const QList<QJsonObject>& objects) {
    QJsonArray array;
    for (const auto& object : objects) array.append(object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Leaves the "color" key out altogether. That is a different case from a colour that is present
// but unknown: the first takes the slot's own colour, the second rejects the stored list.
QJsonObject preset(int id, const QString& name) { return QJsonObject{{"id", id}, {"name", name}}; }
QJsonObject preset(int id, const QString& name, const QString& color) {
    return QJsonObject{{"id", id}, {"name", name}, {"color", color}};
}
// The last id is included, so storedSlots(5) gives six presets, 0 to 5, and leaves out slot 6, the
// OSC tag.
QList<QJsonObject> storedSlots(int lastID) {
    QList<QJsonObject> objects;
    for (int id = 0; id <= lastID; ++id) objects.append(preset(id, QStringLiteral("Stored %1").arg(id), "red"));
    return objects;
}

class ShowSettingsTest : public ::testing::Test {
protected:
    // Reopens the file as a new store, after which file.store() means that new store. A settings
    // object made earlier keeps its old store, so changes made through it after this call are not
    // what the new object loaded.
    std::unique_ptr<ShowSettings> restart() { return std::make_unique<ShowSettings>(file.reopen()); }
    test::SettingsStoreFile file;
};

TEST_F(ShowSettingsTest, FreshStoreGivesDefaultsAndWritesBackFourKeys) {
    ShowSettings settings(file.store());
    EXPECT_EQ(settings.showName(), "Title");
    EXPECT_EQ(settings.showNumber(), "");
    EXPECT_EQ(settings.currentVenueName(), "");
    EXPECT_FALSE(settings.isVenueNameManual());
    EXPECT_EQ(settings.tagPresets(), defaultTagPresets());
    EXPECT_EQ(settings.selectedTagPresetID(), 0);
    EXPECT_EQ(settings.selectedTagText(), std::nullopt);
    EXPECT_EQ(settings.overlayFontScalePreset(), OverlayFontScalePreset::standard);
    EXPECT_FALSE(settings.fixedCueWidth());
    // Just these four keys are written while loading. The show name, number and venue have
    // defaults too, but they stay out of the store until they are set.
    EXPECT_EQ(sortedKeys(file.store()),
              (QStringList{"fixedCueWidth", "overlayFontScalePreset", "selectedTagPresetID", "tagPresets"}));
    EXPECT_EQ(file.store().value("overlayFontScalePreset"), QVariant(qint64(1)));
    EXPECT_EQ(loadTagPresets(file.store().dataValue("tagPresets")), defaultTagPresets());
}

TEST_F(ShowSettingsTest, ShowNumberKeepsFourCharacters) {
    // Stored directly, past the setter, to get an overlong number into the file.
    file.store().setValue("showNumber", "12345");
    auto settings = restart();
    EXPECT_EQ(settings->showNumber(), "1234");
    EXPECT_EQ(file.store().value("showNumber"), QVariant("12345"));  // loading writes nothing back

    settings->setShowNumber("12");
    settings->appendToShowNumber("56");
    EXPECT_EQ(settings->showNumber(), "1256");
    settings->setShowNumber("12");
    // Appending fills the room that is left: "12" has space for two more characters, so "567" adds
    // "56" and loses the 7.
    settings->appendToShowNumber("567");
    EXPECT_EQ(settings->showNumber(), "1256");
    EXPECT_EQ(file.store().value("showNumber"), QVariant("1256"));
    // Characters as the user sees them: "e" with a combining accent is one.
    settings->setShowNumber(QString::fromUtf8("Ae\u0301BCD"));
    // Six code points went in, but the limit counts five visible characters and drops only the D.
    // Cutting after four code units would have lost the C as well.
    EXPECT_EQ(settings->showNumber(), QString::fromUtf8("Ae\u0301BC"));
}

TEST_F(ShowSettingsTest, ShowNumberStepping) {
    struct Row {
        const char* start;
        bool up;
        bool changed;
        const char* after;
    };
    // Results are padded to three characters, sign included: 7 gives 008, -5 gives -04, and 0099
    // gives 100, so the old width is not kept. Zero is shown as empty text, which is why 001 steps
    // down to "" and "" steps up to 001. Stepping stops at 9999 and does not go down from zero,
    // empty or a negative number. Text that is not a whole number, such as 7a, stays as it is and
    // reports no change.
    const std::vector<Row> rows = {
        {"0099", true, true, "100"},  {"9998", true, true, "9999"}, {"9999", true, false, "9999"},
        {"", true, true, "001"},      {"   ", true, true, "001"},   {" 7 ", true, true, "008"},
        {"7a", true, false, "7a"},    {"-5", true, true, "-04"},    {"+12", true, true, "013"},
        {"001", false, true, ""},     {"0", false, false, "0"},     {"10", false, true, "009"},
        {"", false, false, ""},       {"x", false, false, "x"},     {"-3", false, false, "-3"},
        {"1000", false, true, "999"},
    };
    ShowSettings settings(file.store());
    for (const Row& row : rows) {
        settings.setShowNumber(QString::fromUtf8(row.start));
        // The result tells whether the number changed, so a refused step must return false and
        // also leave the text as typed.
        const bool changed = row.up ? settings.incrementShowNumber() : settings.decrementShowNumber();
        EXPECT_EQ(changed, row.changed) << row.start << (row.up ? " up" : " down");
        EXPECT_EQ(settings.showNumber(), QString::fromUtf8(row.after)) << row.start;
    }
}

TEST_F(ShowSettingsTest, TagSelectionByIDAndByName) {
    ShowSettings settings(file.store());
    // Slot 6 holds the tag sent over OSC and cannot be picked by number from there, though
    // selectTagPreset(6) below accepts it.
    EXPECT_FALSE(settings.selectTagPresetFromOSC(6));
    EXPECT_FALSE(settings.selectTagPresetFromOSC(-1));
    EXPECT_TRUE(settings.selectTagPresetFromOSC(2));
    EXPECT_EQ(settings.selectedTagText(), std::optional<QString>("Rehearsal"));
    EXPECT_EQ(settings.selectedTagColor(), std::optional<MarkerColor>(MarkerColor::amber));
    EXPECT_TRUE(settings.selectTagPresetFromOSC(0));
    EXPECT_EQ(settings.selectedTagText(), std::nullopt);
    EXPECT_EQ(settings.selectedTagColor(), std::nullopt);

    struct Row {
        const char* name;
        bool found;
        int selected;
    };
    // The rows build on each other: a name that is not found must leave the selection alone, so
    // the two rows after "DRESS" still expect 3. "OSC Tag" is the name of slot 6 and is refused by
    // name just as it is by number.
    for (const Row& row : {Row{"  tECH \n", true, 1}, Row{"DRESS", true, 3}, Row{"OSC Tag", false, 3},
                           Row{"   ", false, 3}, Row{"none", true, 0}, Row{"Custom Tag 5", true, 5}}) {
        EXPECT_EQ(settings.selectTagPresetNamed(QString::fromUtf8(row.name)), row.found) << row.name;
        EXPECT_EQ(settings.selectedTagPresetID(), row.selected) << row.name;
    }
    // There is no preset 9, so the call is ignored and the 5 from the last row stays selected.
    settings.selectTagPreset(9);
    EXPECT_EQ(settings.selectedTagPresetID(), 5);
    settings.selectTagPreset(6);
    EXPECT_EQ(settings.selectedTagPresetID(), 6);
    EXPECT_EQ(restart()->selectedTagPresetID(), 6);
}

TEST_F(ShowSettingsTest, StoredPresetsAreNormalisedAndWrittenBack) {
    struct Row {
        const char* name;
        std::optional<QByteArray> data;
        std::function<void(const QList<TagPreset>&)> check;
    };
    const auto isDefaults = [](const QList<TagPreset>& presets) { EXPECT_EQ(presets, defaultTagPresets()); };
    // Seven valid slots plus one unknown id, so the extra entry is the sole reason for any change.
    QList<QJsonObject> withNine = storedSlots(6);
    withNine.append(preset(9, "Nine", "red"));
    // Id 2 appears twice, first as "Stored 2" in red and then as "Later" in blue.
    QList<QJsonObject> repeated = storedSlots(6);
    repeated.append(preset(2, "Later", "blue"));
    QList<QJsonObject> blanks = storedSlots(6);
    blanks[3] = preset(3, "  ", "red");
    blanks[6] = preset(6, "\n", "red");
    blanks[0] = preset(0, "Zero", "red");
    QList<QJsonObject> noColors;
    // The names carry spaces on both sides to show that loading trims them: " T1 " becomes "T1".
    for (int id = 0; id <= 6; ++id) noColors.append(preset(id, QStringLiteral(" T%1 ").arg(id)));

    // One malformed entry costs the whole list: a bad colour, a missing name or an id that is not
    // a whole number brings back all the defaults, even when the other six entries are good. Gaps
    // differ by slot: a list with just 0 to 2 is rejected, while one lacking only 6 is kept and
    // completed. Unknown ids are dropped without harm to the rest.
    const std::vector<Row> rows = {
        {"ids 0 to 2 only", presetJson(storedSlots(2)), isDefaults},
        {"not JSON", QByteArray("[{"), isDefaults},
        {"not an array", QByteArray("{}"), isDefaults},
        {"empty array", QByteArray("[]"), isDefaults},
        {"bad colour", presetJson(storedSlots(5) + QList{preset(6, "x", "pink")}), isDefaults},
        {"missing name", presetJson(storedSlots(5) + QList{QJsonObject{{"id", 6}}}), isDefaults},
        {"id as text", presetJson(storedSlots(5) + QList{QJsonObject{{"id", "6"}, {"name", "x"}}}), isDefaults},
        {"fractional id", presetJson(storedSlots(5) + QList{QJsonObject{{"id", 6.5}, {"name", "x"}}}), isDefaults},
        {"no id 6 gains the OSC tag", presetJson(storedSlots(5)),
         [](const QList<TagPreset>& p) {
             // Fatal, because slots 5 and 6 are indexed next.
             ASSERT_EQ(p.size(), 7);
             EXPECT_EQ(p[5], (TagPreset{5, "Stored 5", MarkerColor::red}));
             EXPECT_EQ(p[6], (TagPreset{6, "OSC Tag", MarkerColor::teal}));
         }},
        {"id 9 dropped", presetJson(withNine), [](const QList<TagPreset>& p) { EXPECT_EQ(p.size(), 7); }},
        {"repeated id, later wins", presetJson(repeated),
         [](const QList<TagPreset>& p) {
             EXPECT_EQ(p[2], (TagPreset{2, "Later", MarkerColor::blue}));
         }},
        {"blank names and id 0", presetJson(blanks),
         [](const QList<TagPreset>& p) {
             // Slot 0 means "no tag", so the stored name "Zero" and its red are both overruled.
             EXPECT_EQ(p[0], (TagPreset{0, "None", std::nullopt}));
             // A blank name falls back to a name made from the slot number, except for slot 6,
             // which goes back to "OSC Tag".
             EXPECT_EQ(p[3].name, "Tag 3");
             EXPECT_EQ(p[6].name, "OSC Tag");
         }},
        {"colours left out take the slot's", presetJson(noColors),
         [](const QList<TagPreset>& p) {
             EXPECT_EQ(p[1], (TagPreset{1, "T1", MarkerColor::cyan}));
             EXPECT_EQ(p[6], (TagPreset{6, "T6", MarkerColor::teal}));
         }},
        {"alias colour kept", presetJson(storedSlots(5) + QList{preset(6, "x", "t")}),
         [](const QList<TagPreset>& p) { EXPECT_EQ(p[6].color, std::optional<MarkerColor>(MarkerColor::t)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A file of its own for each row, since loading writes the cleaned list back and would
        // otherwise feed the next row.
        test::SettingsStoreFile caseFile;
        if (row.data) caseFile.store().setValue("tagPresets", *row.data);
        ShowSettings settings(caseFile.reopen());
        row.check(settings.tagPresets());
        // Reads the bytes again after loading: the file must now hold the same list as the object,
        // so the next start finds nothing left to repair.
        EXPECT_EQ(loadTagPresets(caseFile.store().dataValue("tagPresets")), settings.tagPresets());
    }
}

TEST_F(ShowSettingsTest, SelectedIDWithoutAPresetReadsAsNone) {
    // The text "3" is refused although preset 3 exists, because the stored value has to be an
    // integer.
    for (const QVariant& stored : {QVariant(qint64(9)), QVariant(qint64(-1)), QVariant("3")}) {
        test::SettingsStoreFile caseFile;
        caseFile.store().setValue("selectedTagPresetID", stored);
        ShowSettings settings(caseFile.reopen());
        EXPECT_EQ(settings.selectedTagPresetID(), 0) << stored.toString().toStdString();
        // The file is corrected too, not just the value in memory.
        EXPECT_EQ(caseFile.store().value("selectedTagPresetID"), QVariant(qint64(0)));
    }
}

TEST_F(ShowSettingsTest, EditingTags) {
    ShowSettings settings(file.store());
    // Neither a usable name nor a colour is given, so the slot falls back to "Tag 3" and its own
    // magenta.
    settings.updateTagPreset(3, "   ", std::nullopt);
    EXPECT_EQ(settings.tagPresets()[3], (TagPreset{3, "Tag 3", MarkerColor::magenta}));
    settings.updateTagPreset(2, " Preview ", MarkerColor::o);
    EXPECT_EQ(settings.tagPresets()[2], (TagPreset{2, "Preview", MarkerColor::o}));
    // Taken before two edits that must do nothing: slot 0 is fixed and slot 7 does not exist.
    const auto before = settings.tagPresets();
    settings.updateTagPreset(0, "Zero", MarkerColor::red);
    settings.updateTagPreset(7, "Seven", MarkerColor::red);
    EXPECT_EQ(settings.tagPresets(), before);
    EXPECT_EQ(restart()->tagPresets(), before);
}

TEST_F(ShowSettingsTest, OSCTagRestartsAsItIsShown) {
    ShowSettings settings(file.store());
    // Fills slot 6 with the trimmed text and selects it in one call. The missing colour is meant
    // here and must stay missing.
    settings.applyOSCTag("  Stage left  ", std::nullopt);
    EXPECT_EQ(settings.selectedTagPresetID(), 6);
    EXPECT_EQ(settings.selectedTagText(), std::optional<QString>("Stage left"));
    EXPECT_EQ(settings.selectedTagColor(), std::nullopt);
    {
        auto restarted = restart();
        // The reload has to tell this tag from a stored preset that merely lacks a colour, which
        // the normalising test expects to turn teal in the same slot.
        EXPECT_EQ(restarted->selectedTagText(), std::optional<QString>("Stage left"));
        EXPECT_EQ(restarted->selectedTagColor(), std::nullopt);  // not teal
        // Empty text falls back to the slot's standard name, while the colour given with it still
        // applies.
        restarted->applyOSCTag("", MarkerColor::red);
        EXPECT_EQ(restarted->selectedTagText(), std::optional<QString>("OSC Tag"));
    }
    auto again = restart();
    EXPECT_EQ(again->selectedTagColor(), std::optional<MarkerColor>(MarkerColor::red));
    // The editor gives an uncoloured tag teal.
    again->applyOSCTag("x", std::nullopt);
    // The same arguments mean different things on the two routes: applyOSCTag keeps the tag
    // uncoloured, updateTagPreset replaces the missing colour with the slot's default.
    again->updateTagPreset(6, "x", std::nullopt);
    EXPECT_EQ(again->selectedTagColor(), std::optional<MarkerColor>(MarkerColor::teal));
}

TEST_F(ShowSettingsTest, FontPresetAndLayoutOptionAreWrittenBack) {
    struct Row {
        QVariant stored;
        OverlayFontScalePreset preset;
    };
    // Valid raw values run from -1 to 3, so -2 and 4 sit just outside. These and the text "2"
    // become standard, which is stored as 1.
    for (const Row& row :
         {Row{qint64(4), OverlayFontScalePreset::standard}, Row{qint64(-2), OverlayFontScalePreset::standard},
          Row{"2", OverlayFontScalePreset::standard}, Row{qint64(-1), OverlayFontScalePreset::extraSmall},
          Row{qint64(3), OverlayFontScalePreset::extraLarge}}) {
        test::SettingsStoreFile caseFile;
        caseFile.store().setValue("overlayFontScalePreset", row.stored);
        caseFile.store().setValue("fixedCueWidth", true);
        ShowSettings settings(caseFile.reopen());
        EXPECT_EQ(settings.overlayFontScalePreset(), row.preset) << row.stored.toString().toStdString();
        // The store must end up with the integer of the preset in use, so an invalid value does
        // not survive the first load.
        EXPECT_EQ(caseFile.store().value("overlayFontScalePreset"), QVariant(qint64(rawValue(row.preset))));
        EXPECT_TRUE(settings.fixedCueWidth());
    }
}

TEST_F(ShowSettingsTest, NearbyVenues) {
    ShowSettings settings(file.store());
    const NearbyVenue globe{"Globe", "London", "theatre", 0.2, "GB", std::nullopt};
    const NearbyVenue rose{"Rose", "London", "theatre", 0.5, "UK", QString("t")};
    settings.applyNearbyVenues({});
    EXPECT_EQ(settings.currentVenueName(), "");
    // With no venue chosen yet, the first of the list is taken.
    settings.applyNearbyVenues({globe, rose});
    EXPECT_EQ(settings.currentVenueName(), "Globe");
    EXPECT_EQ(settings.currentVenueTown(), "London");
    EXPECT_EQ(settings.currentVenueCountry(), "GB");

    // Same name and town further down the list: only the country follows.
    QSignalSpy names(&settings, &ShowSettings::currentVenueNameChanged);
    NearbyVenue renamedCountry = globe;
    renamedCountry.country = "England";
    // Globe is now second, yet it stays current because it is looked up by name and town before
    // the first entry is considered. The name does not change, so its signal must not fire.
    settings.applyNearbyVenues({rose, renamedCountry});
    EXPECT_EQ(settings.currentVenueName(), "Globe");
    EXPECT_EQ(settings.currentVenueCountry(), "England");
    EXPECT_EQ(names.count(), 0);

    settings.setCurrentVenueName("Typed by hand");
    // From here on detection may not replace the typed name, even though Globe is no longer in the
    // list that follows.
    settings.setIsVenueNameManual(true);
    settings.applyNearbyVenues({rose});
    EXPECT_EQ(settings.currentVenueName(), "Typed by hand");

    // An explicit detected venue wins over the typed name and clears the manual flag, so later
    // nearby lists can apply again.
    settings.setDetectedVenue("Rose", "London", "UK");
    EXPECT_FALSE(settings.isVenueNameManual());
    auto restarted = restart();
    EXPECT_EQ(restarted->currentVenueName(), "Rose");
    EXPECT_EQ(restarted->currentVenueCountry(), "UK");
    EXPECT_FALSE(restarted->isVenueNameManual());
}

TEST(StorageProviderTest, RawValues) {
    EXPECT_EQ(rawValue(StorageProvider::iCloudDrive), "iCloudDrive");
    EXPECT_EQ(storageProviderFromRawValue("dropbox"), StorageProvider::dropbox);
    // Raw values are case-sensitive, so the capitalised form names no provider.
    EXPECT_EQ(storageProviderFromRawValue("Dropbox"), std::nullopt);
}

// ---------------------------------------------------------------- tap labels

TEST(TapLabelSettingsTest, FreshStoreGivesDefaultsAndWritesNothing) {
    test::SettingsStoreFile file;
    TapLabelSettings settings(file.store());
    EXPECT_TRUE(settings.isEnabled());
    EXPECT_FALSE(settings.showTargetsDuringRecording());
    EXPECT_EQ(settings.labelA(), "Timing");
    EXPECT_EQ(settings.labelB(), "Mark");
    EXPECT_EQ(settings.labelC(), "Levels");
    EXPECT_EQ(settings.labelD(), "Cue Point");
    EXPECT_EQ(settings.colorA(), MarkerColor::magenta);
    EXPECT_EQ(settings.colorB(), MarkerColor::amber);
    EXPECT_EQ(settings.colorC(), MarkerColor::cyan);
    EXPECT_EQ(settings.colorD(), MarkerColor::violet);
    // Unlike ShowSettings, loading these settings leaves an empty store empty.
    EXPECT_TRUE(file.store().allKeys().isEmpty());
}

TEST(TapLabelSettingsTest, StoredValues) {
    test::SettingsStoreFile file;
    DefaultsStore& store = file.store();
    store.setValue("tapLabelsEnabled", false);
    store.setValue("tapLabelsShowTargetsDuringRecording", true);
    store.setValue("tapLabel_a", "");
    // Values of the wrong type go in on purpose, here a number for a label and further down a
    // number for a colour. Each is expected to fall back to the default of its own quadrant
    // without affecting the others.
    store.setValue("tapLabel_b", qint64(3));
    store.setValue("tapLabel_c", " Light ");
    store.setValue("tapColor_a", "m");
    // An unknown colour name costs only this colour, which goes back to amber.
    store.setValue("tapColor_b", "pink");
    store.setValue("tapColor_c", qint64(1));
    store.setValue("tapColor_d", "red");
    TapLabelSettings settings(file.reopen());
    EXPECT_FALSE(settings.isEnabled());
    EXPECT_TRUE(settings.showTargetsDuringRecording());
    EXPECT_EQ(settings.labelA(), "");      // an empty label stays empty
    EXPECT_EQ(settings.labelB(), "Mark");  // not text
    EXPECT_EQ(settings.labelC(), " Light ");
    EXPECT_EQ(settings.colorA(), MarkerColor::m);  // the alias, not magenta
    EXPECT_NE(settings.colorA(), MarkerColor::magenta);
    EXPECT_EQ(settings.colorB(), MarkerColor::amber);
    EXPECT_EQ(settings.colorC(), MarkerColor::cyan);
    EXPECT_EQ(settings.colorD(), MarkerColor::red);
}

TEST(TapLabelSettingsTest, EditorAndPropertySetters) {
    test::SettingsStoreFile file;
    TapLabelSettings settings(file.store());
    QSignalSpy labelD(&settings, &TapLabelSettings::labelDChanged);
    settings.setLabel("   ", MarkerQuadrant::d);
    // A blank label becomes the quadrant's default, and that default is written out. The label
    // already read "Cue Point", so no change signal is expected although the store gained a key.
    EXPECT_EQ(file.store().value("tapLabel_d"), QVariant("Cue Point"));
    EXPECT_EQ(labelD.count(), 0);
    settings.setLabel("  Lights\n", MarkerQuadrant::b);
    EXPECT_EQ(settings.label(MarkerQuadrant::b), "Lights");
    EXPECT_EQ(file.store().value("tapLabel_b"), QVariant("Lights"));
    // The property setter stores the text as given, spaces included; trimming belongs to
    // setLabel(), the route used just above.
    settings.setLabelC("  raw ");
    EXPECT_EQ(file.store().value("tapLabel_c"), QVariant("  raw "));
    settings.setColor(MarkerColor::g, MarkerQuadrant::a);
    EXPECT_EQ(settings.color(MarkerQuadrant::a), MarkerColor::g);
    // The alias is stored under its own raw value, so the restart below gets back g and not the
    // full colour name.
    EXPECT_EQ(file.store().value("tapColor_a"), QVariant("g"));
    settings.setIsEnabled(false);
    settings.setShowTargetsDuringRecording(true);

    // Built over a new store on the same file, so these values can only have come through the
    // file.
    TapLabelSettings restarted(file.reopen());
    EXPECT_EQ(restarted.labelB(), "Lights");
    EXPECT_EQ(restarted.colorA(), MarkerColor::g);
    EXPECT_FALSE(restarted.isEnabled());
    EXPECT_TRUE(restarted.showTargetsDuringRecording());
}

}  // namespace
