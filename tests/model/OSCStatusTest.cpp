/*
 * Pins down how a status object built from Qt properties starts out, announces changes and moves
 * between its disconnected, reset and cue-showing states. The tests fill it through its setters,
 * call one operation, then compare the flat display fields and the map of cue states by list. A
 * helper object hooks itself to the notify signals found in the meta-object, so a test can tell an
 * untouched property from one rewritten with the same value. It counts from the moment it is
 * built, so tests create it after any set-up whose notifications must not count.
 */
#include "model/OSCStatus.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>

#include <map>
#include <string>

using namespace tolvek;

namespace {

// Counts the notifications of every property of one object by name.
class NotificationCounter : public QObject {
    Q_OBJECT
public:
    // Starting at propertyOffset() leaves out what the base class declares, such as objectName of
    // QObject. The signal index is the map key, so each property needs a notify signal of its own;
    // two sharing one would both be counted under the later name.
    explicit NotificationCounter(QObject* target) {
        const QMetaObject* meta = target->metaObject();
        // The lookup goes by normalized signature text, so renaming onNotify or giving it a
        // parameter means changing this string too. The slot must stay known to moc, or the result
        // is -1.
        const int slot = metaObject()->indexOfSlot("onNotify()");
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            signalNames_[property.notifySignalIndex()] = property.name();
            // Connecting by index works for signals of any signature because the slot takes no
            // arguments. Sender and counter live in the same thread, so the slot runs inside the
            // setter call and the counts are current without an event loop.
            QMetaObject::connect(target, property.notifySignalIndex(), this, slot);
        }
    }
    // Looks up without inserting, so asking never changes the map. A name that is not a property
    // also yields 0, so an expectation of 0 depends on the exact spelling.
    int count(const std::string& property) const {
        const auto found = counts_.find(property);
        return found == counts_.end() ? 0 : found->second;
    }
    // Compared with count() of one property, this shows whether any other property was notified as
    // well.
    int total() const {
        int sum = 0;
        for (const auto& [name, n] : counts_) sum += n;
        return sum;
    }
    // Only the counts go; the connections and the index-to-name map stay, so counting continues at
    // once.
    void reset() { counts_.clear(); }

public slots:
    // senderSignalIndex() is meaningful only while a signal is invoking the slot. Called directly
    // it gives -1, and at() would then throw.
    void onNotify() { ++counts_[signalNames_.at(senderSignalIndex())]; }

private:
    std::map<int, std::string> signalNames_;
    // Holds an entry only for properties that have notified since the last reset.
    std::map<std::string, int> counts_;
};

// The three times differ from each other so that a mix-up between cue, follow and hang time shows
// in a test. The cue text is the number as given plus " Blackout", so a padded number " 7 " yields
// " 7  Blackout" with two blanks before the word.
CueListCurrentCueState stateFor(const QString& list, const QString& cue, double percent) {
    auto state = CueListCurrentCueState::empty(list);
    state.cueNumber = cue;
    state.cueText = QStringLiteral("%1 Blackout").arg(cue);
    state.cueTextRemainder = QStringLiteral("Blackout");
    state.percentComplete = percent;
    state.timeTotalMs = 5000;
    state.eosCueFollowTimeMs = 1500;
    state.eosCueHangTimeMs = 250;
    return state;
}

}  // namespace

TEST(OSCStatus, FreshInstance) {
    OSCStatus status;
    EXPECT_FALSE(status.isConnected());
    EXPECT_EQ(status.eosConnectionText(), QStringLiteral("No Connection to Eos"));
    EXPECT_EQ(status.eosCueList(), QStringLiteral("1"));
    EXPECT_EQ(status.eosCueTextColor(), OSCStatus::notConnectedRed());
    EXPECT_EQ(status.eosShowFileNameColor(), OSCStatus::notConnectedRed());
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
    EXPECT_FALSE(status.eosNetTimeCode().has_value());
    EXPECT_FALSE(status.eosNetTimeCodeLastReceived().has_value());
    EXPECT_FALSE(status.markerColor().has_value());
    EXPECT_TRUE(status.eosCueCompleted().isEmpty());

    // Every Boolean property (the request flags among them) starts false.
    const QMetaObject* meta = status.metaObject();
    int flags = 0;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Selecting by type rather than by name means a newly added bool property is checked
        // without being listed here.
        if (property.metaType() != QMetaType::fromType<bool>()) continue;
        ++flags;
        EXPECT_FALSE(property.read(&status).toBool()) << property.name();
    }
    // Proves that the loop really visited the flags; adding or removing a bool property means
    // updating this number.
    EXPECT_EQ(flags, 14);

    const QColor red = OSCStatus::notConnectedRed();
    // redF() returns a float while the quotient is a double, so the two are compared within a
    // small tolerance. 0 and 1 are exact in both types and can be compared directly.
    EXPECT_NEAR(red.redF(), 200.0 / 255.0, 1e-4);
    EXPECT_NEAR(red.greenF(), 30.0 / 255.0, 1e-4);
    EXPECT_EQ(red.blueF(), 0.0f);
    EXPECT_EQ(red.alphaF(), 1.0f);
}

// The contract is that a setter emits even when the value stays the same, so raising a request
// flag that is still up reaches its listeners again. An early return on equal values in a setter
// would break this test.
TEST(OSCStatus, EveryPropertyNotifiesOnEveryAssignmentAlsoAnEqualOne) {
    OSCStatus status;
    NotificationCounter counter(&status);
    const QMetaObject* meta = status.metaObject();
    int properties = 0;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        ++properties;
        // Without a notify signal or a setter the counts below would mean nothing, so the test
        // stops here instead of continuing.
        ASSERT_TRUE(property.hasNotifySignal()) << property.name();
        ASSERT_TRUE(property.isWritable()) << property.name();
        counter.reset();
        // Writing back the value just read makes both writes equal assignments, and leaves the
        // object in its initial state for the next property.
        const QVariant current = property.read(&status);
        ASSERT_TRUE(property.write(&status, current)) << property.name();
        ASSERT_TRUE(property.write(&status, current)) << property.name();
        EXPECT_EQ(counter.count(property.name()), 2) << property.name();
        EXPECT_EQ(counter.total(), 2) << property.name();  // and no other property notifies
    }
    // Counts all properties the class itself declares, the 14 bool ones included, so a new
    // property has to be added here too.
    EXPECT_EQ(properties, 35);

    // Through the typed setters as well: a request flag raised twice notifies twice.
    counter.reset();
    status.setShouldStartRecording(true);
    status.setShouldStartRecording(true);
    EXPECT_EQ(counter.count("shouldStartRecording"), 2);
    status.setMarkerColor(MarkerColor::r);
    status.setMarkerColor(MarkerColor::r);
    EXPECT_EQ(counter.count("markerColor"), 2);
    // The optional is already empty here, so clearing it again is one more equal assignment that
    // must notify.
    status.setEosNetTimeCode(std::nullopt);
    EXPECT_EQ(counter.count("eosNetTimeCode"), 1);
}

TEST(OSCStatus, SetEosDisconnected) {
    for (const bool configured : {true, false}) {
        OSCStatus status;
        // Comes before the other setters because it clears cue fields itself; called later it
        // would wipe the values this test wants to see reset.
        status.resetCueState(QStringLiteral("Show.esf"));
        status.setEosCueText(QStringLiteral("5 Blackout"));
        status.setEosCommandLineText(QStringLiteral("LIVE: Cue 5 #"));
        status.setEosCueList(QStringLiteral("2"));
        status.setEosCueNumber(QStringLiteral("2/5"));
        status.setEosCueFollowTime(100);
        status.setEosCueTimeMs(700);
        status.setCurrentCueStatesByList(
            {{QStringLiteral("2"), stateFor(QStringLiteral("2"), QStringLiteral("5"), 40)}});
        status.setIsConnected(true);

        // Built after the set-up, so the counts below come from setEosDisconnected() alone.
        NotificationCounter counter(&status);
        status.setEosDisconnected(configured);
        // The argument only chooses between the two messages; the fields checked after it must end
        // up the same in both rounds.
        EXPECT_EQ(status.eosConnectionText(), configured
                                                  ? QStringLiteral("No Connection to Eos")
                                                  : QStringLiteral("Configure IP in Settings to Connect to Eos"));
        EXPECT_TRUE(status.eosShowFileName().isEmpty());
        EXPECT_TRUE(status.eosSceneDisplay().isEmpty());
        EXPECT_TRUE(status.eosCommandLineText().isEmpty());
        EXPECT_TRUE(status.eosCueNumber().isEmpty());
        EXPECT_EQ(status.eosCueList(), QStringLiteral("1"));
        EXPECT_EQ(status.eosCueFollowTime(), 0);
        EXPECT_EQ(status.eosCueHangTime(), 0);
        EXPECT_EQ(status.eosCueTextColor(), OSCStatus::notConnectedRed());
        EXPECT_EQ(status.eosShowFileNameColor(), OSCStatus::notConnectedRed());
        EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
        // Left alone: the caller's flag and the last cue's text and time.
        EXPECT_TRUE(status.isConnected());
        EXPECT_EQ(status.eosCueText(), QStringLiteral("5 Blackout"));
        EXPECT_EQ(status.eosCueTimeMs(), 700);
        // Because equal assignments notify too, a count of 0 proves the property was not written
        // at all, not merely that it ended with its old value.
        EXPECT_EQ(counter.count("isConnected"), 0);
        EXPECT_EQ(counter.count("eosCueText"), 0);
        EXPECT_EQ(counter.count("currentCueStatesByList"), 1);
    }
}

TEST(OSCStatus, ResetCueStateEndsWithEmptyStatusLine) {
    OSCStatus status;
    // Leaves non-default values behind, so the checks below show that the reset really clears
    // them.
    status.setEosCueText(QStringLiteral("x"));
    status.setEosCuePercentComplete(50);
    status.setEosCueCompleted(QStringLiteral("0.50"));
    status.setEosSceneDisplay(QStringLiteral("Sc: Act 1"));
    status.setCurrentCueStatesByList({{QStringLiteral("1"), stateFor(QStringLiteral("1"), QStringLiteral("3"), 10)}});

    status.resetCueState(QStringLiteral("New Show"));
    EXPECT_EQ(status.eosShowFileName(), QStringLiteral("New Show"));
    EXPECT_EQ(status.eosShowFileNameColor(), OSCStatus::white());
    EXPECT_EQ(status.eosCueTextColor(), OSCStatus::white());
    // A fresh object holds "No Connection to Eos" here, so an empty text shows that the reset
    // removes the message, unlike setEosDisconnected(), which sets one.
    EXPECT_TRUE(status.eosConnectionText().isEmpty());
    EXPECT_TRUE(status.eosCueText().isEmpty());
    EXPECT_TRUE(status.eosCueCompleted().isEmpty());
    EXPECT_TRUE(status.eosSceneDisplay().isEmpty());
    EXPECT_EQ(status.eosCuePercentComplete(), 0);
    EXPECT_EQ(status.eosCueList(), QStringLiteral("1"));
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
}

// The completion text is the percentage divided by 100 with two decimals, capped at 1.00 but with
// no lower bound: 250 gives 2.5 and shows "1.00", while -10 shows "-0.10". 37.5 gives 0.375 and
// rounds up to "0.38", and 99.999 already rounds to "1.00".
TEST(OSCStatus, ApplyCueStateCompletionText) {
    struct Row {
        double percent;
        const char* completed;
    };
    const Row rows[] = {
        {100, "1.00"}, {250, "1.00"}, {99.999, "1.00"}, {0, "0.00"}, {37.5, "0.38"}, {-10, "-0.10"},
    };
    for (const auto& row : rows) {
        OSCStatus status;
        status.setCurrentCueStatesByList(
            {{QStringLiteral("1"), stateFor(QStringLiteral("1"), QStringLiteral("5"), row.percent)}});
        status.applyCueState(QStringLiteral("1"));
        EXPECT_EQ(status.eosCueCompleted(), QLatin1String(row.completed)) << row.percent;
        // Only the text is capped; the numeric percentage is copied as it is, so 250 stays 250.
        EXPECT_EQ(status.eosCuePercentComplete(), row.percent);
    }
}

TEST(OSCStatus, ApplyCueStateCopiesOrClearsTheDisplay) {
    OSCStatus status;
    status.setCurrentCueStatesByList({
        {QStringLiteral("1"), stateFor(QStringLiteral("1"), QStringLiteral(" 7 "), 20)},
        {QStringLiteral("2"), stateFor(QStringLiteral("2"), QStringLiteral("15"), 60)},
    });

    // A blank key reads the state stored under "1"; list 1 is shown without prefix.
    status.applyCueState(QStringLiteral("   "));
    // The displayed number is trimmed, while the current cue and the cue text on the next lines
    // keep their blanks.
    EXPECT_EQ(status.eosCueNumber(), QStringLiteral("7"));
    EXPECT_EQ(status.eosCueCurrent(), QStringLiteral(" 7 "));
    EXPECT_EQ(status.eosCueText(), QStringLiteral(" 7  Blackout"));
    EXPECT_EQ(status.eosCueTextColor(), OSCStatus::white());
    // The connection message and the cue share the display, so applying a state that exists
    // empties the message.
    EXPECT_TRUE(status.eosConnectionText().isEmpty());

    status.applyCueState(QStringLiteral("2"));
    // A list other than 1 is put before the number, here "2" and "15" joined as "2/15".
    EXPECT_EQ(status.eosCueNumber(), QStringLiteral("2/15"));
    EXPECT_EQ(status.eosCueTextRemainder(), QStringLiteral("Blackout"));
    EXPECT_EQ(status.eosCueTimeMs(), 5000);
    EXPECT_EQ(status.eosCueFollowTime(), 1500);
    EXPECT_EQ(status.eosCueHangTime(), 250);
    EXPECT_EQ(status.eosCueCompleted(), QStringLiteral("0.60"));

    // A list without a state clears the cue fields but keeps the status line.
    status.setEosConnectionText(QStringLiteral("No Cues to Display"));
    // Starts from red to show that the colour turns white even when the list has no state.
    status.setEosCueTextColor(OSCStatus::notConnectedRed());
    status.applyCueState(QStringLiteral("9"));
    EXPECT_TRUE(status.eosCueText().isEmpty());
    EXPECT_TRUE(status.eosCueNumber().isEmpty());
    EXPECT_TRUE(status.eosCueCurrent().isEmpty());
    EXPECT_TRUE(status.eosCueCompleted().isEmpty());
    EXPECT_EQ(status.eosCuePercentComplete(), 0);
    EXPECT_EQ(status.eosCueTimeMs(), 0);
    EXPECT_EQ(status.eosCueFollowTime(), 0);
    EXPECT_EQ(status.eosCueTextColor(), OSCStatus::white());
    EXPECT_EQ(status.eosConnectionText(), QStringLiteral("No Cues to Display"));
}

// Both parts are trimmed first, and a blank cue gives an empty result whatever the list is. The
// prefix is dropped for an empty list or the exact text "1"; the comparison is textual, so "01"
// keeps its prefix and gives "01/5".
TEST(OSCStatus, DisplayCueNumber) {
    struct Row {
        const char* cue;
        const char* list;
        const char* shown;
    };
    const Row rows[] = {
        {" 15 ", "2", "2/15"}, {"15", " 2 ", "2/15"}, {"5", "1", "5"}, {"5", " 1 ", "5"},
        {"5", "", "5"},        {"5", "01", "01/5"},   {"", "2", ""},   {"  ", "2", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OSCStatus::displayCueNumber(QString::fromUtf8(row.cue), QString::fromUtf8(row.list)),
                  QString::fromUtf8(row.shown))
            << row.cue << " / " << row.list;
    }
}

TEST(OSCStatus, MergeCueState) {
    OSCStatus status;
    NotificationCounter counter(&status);

    CurrentCueParameters parameters;
    parameters.label = QStringLiteral("Warm wash");
    // The list number is trimmed before it becomes the key, so " 3 " is stored under "3". With no
    // earlier state the label fills both the cue text and its remainder.
    status.mergeCueState(QStringLiteral(" 3 "), QStringLiteral(" 12 "), parameters);
    EXPECT_EQ(counter.count("currentCueStatesByList"), 1);
    EXPECT_EQ(counter.total(), 1);  // the flat display fields are not touched
    ASSERT_TRUE(status.currentCueStatesByList().contains(QStringLiteral("3")));
    auto state = status.currentCueStatesByList().value(QStringLiteral("3"));
    EXPECT_EQ(state.cueListNumber, QStringLiteral("3"));
    EXPECT_EQ(state.cueNumber, QStringLiteral(" 12 "));  // untrimmed
    EXPECT_EQ(state.cueText, QStringLiteral("Warm wash"));
    EXPECT_EQ(state.cueTextRemainder, QStringLiteral("Warm wash"));
    EXPECT_EQ(state.parameters, parameters);

    // An existing cue text stays; the remaining time survives a follow time and
    // is reset when both times are absent.
    auto stored = status.currentCueStatesByList();
    // Edits a copy of the map, which takes effect only when handed back through the setter below.
    stored[QStringLiteral("3")].cueText = QStringLiteral("12 Given");
    stored[QStringLiteral("3")].followHangRemainingMs = 900;
    stored[QStringLiteral("3")].percentComplete = 45;
    status.setCurrentCueStatesByList(stored);

    CurrentCueParameters withFollow;
    withFollow.label = QStringLiteral("Other");
    withFollow.followTime = 2000;
    // Text already present wins over the new label "Other", for the cue text and the remainder
    // alike. The cue number and both times are taken from this call, and the missing hang time
    // becomes 0.
    status.mergeCueState(QStringLiteral("3"), QStringLiteral("13"), withFollow);
    state = status.currentCueStatesByList().value(QStringLiteral("3"));
    EXPECT_EQ(state.cueText, QStringLiteral("12 Given"));
    EXPECT_EQ(state.cueTextRemainder, QStringLiteral("Warm wash"));
    EXPECT_EQ(state.followHangRemainingMs, 900);
    EXPECT_EQ(state.eosCueFollowTimeMs, 2000);
    EXPECT_EQ(state.eosCueHangTimeMs, 0);
    EXPECT_EQ(state.percentComplete, 45);
    EXPECT_EQ(state.cueNumber, QStringLiteral("13"));

    // Default parameters carry neither time, so the 900 ms left over from before drop to 0.
    status.mergeCueState(QStringLiteral("3"), QStringLiteral("13"), CurrentCueParameters());
    EXPECT_EQ(status.currentCueStatesByList().value(QStringLiteral("3")).followHangRemainingMs, 0);

    // A time beyond the signed 32-bit range is not carried over as a negative value.
    CurrentCueParameters huge;
    // The largest signed 32-bit value is 2147483647; 4000000000 squeezed into that type would read
    // as -294967296. The expected result is 0, not the largest value.
    huge.hangTime = 4000000000u;
    status.mergeCueState(QStringLiteral("3"), QStringLiteral("13"), huge);
    EXPECT_EQ(status.currentCueStatesByList().value(QStringLiteral("3")).eosCueHangTimeMs, 0);
}

TEST(OSCStatus, SetFollowHangRemaining) {
    OSCStatus status;
    status.setCurrentCueStatesByList({{QStringLiteral("3"), stateFor(QStringLiteral("3"), QStringLiteral("1"), 0)}});
    NotificationCounter counter(&status);

    // Negative remaining times are raised to 0, and the write still notifies.
    status.setFollowHangRemaining(-5, QStringLiteral("3"));
    EXPECT_EQ(status.currentCueStatesByList().value(QStringLiteral("3")).followHangRemainingMs, 0);
    status.setFollowHangRemaining(1200, QStringLiteral(" 3 "));
    EXPECT_EQ(status.currentCueStatesByList().value(QStringLiteral("3")).followHangRemainingMs, 1200);
    EXPECT_EQ(counter.count("currentCueStatesByList"), 2);

    // A list without a state is ignored: no entry is created and the total stays at the two
    // earlier notifications.
    status.setFollowHangRemaining(700, QStringLiteral("4"));
    EXPECT_FALSE(status.currentCueStatesByList().contains(QStringLiteral("4")));
    EXPECT_EQ(counter.total(), 2);
}

// The placeholder needs an empty cue text and a sign of a session, which is either the connected
// flag or a show file name that is not blank. Each block below changes one of these conditions.
TEST(OSCStatus, ShowNoCuesPlaceholder) {
    {
        OSCStatus status;  // disconnected, no show file: nothing happens
        // Two blanks count as no name, so this block also covers names made of white space.
        status.setEosShowFileName(QStringLiteral("  "));
        NotificationCounter counter(&status);
        status.showNoCuesPlaceholder();
        EXPECT_EQ(counter.total(), 0);
        EXPECT_EQ(status.eosConnectionText(), QStringLiteral("No Connection to Eos"));
    }
    {
        OSCStatus status;
        status.setIsConnected(true);
        status.showNoCuesPlaceholder();
        EXPECT_EQ(status.eosConnectionText(), QStringLiteral("No Cues to Display"));
        EXPECT_EQ(status.eosCueTextColor(), OSCStatus::white());
    }
    {
        OSCStatus status;  // a show file is known although the flag is down
        status.setEosShowFileName(QStringLiteral("Show"));
        status.showNoCuesPlaceholder();
        EXPECT_EQ(status.eosConnectionText(), QStringLiteral("No Cues to Display"));
    }
    {
        OSCStatus status;  // a cue is shown: the placeholder stays away
        status.setIsConnected(true);
        // Empties the initial message first, so that an empty text at the end proves the
        // placeholder was not written.
        status.setEosConnectionText(QString());
        status.setEosCueText(QStringLiteral("5 Go"));
        status.showNoCuesPlaceholder();
        EXPECT_TRUE(status.eosConnectionText().isEmpty());
    }
}

TEST(OSCStatus, OverlayColourConstants) {
    struct Row {
        // A reference, so the table reads the returned objects themselves without copying them.
        const QColor& colour;
        int red, green, blue;
    };
    const Row rows[] = {
        {overlayStopwatchUIColor(), 199, 139, 7},      {overlayCuePillStoppedUIColor(), 199, 139, 7},
        {overlayCuePillRunningUIColor(), 173, 25, 25}, {overlayScenePrefixBackgroundUIColor(), 0, 31, 16},
        {overlayTimecodeUIColor(), 96, 226, 106},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.colour.red(), row.red);
        EXPECT_EQ(row.colour.green(), row.green);
        EXPECT_EQ(row.colour.blue(), row.blue);
        EXPECT_EQ(row.colour.alphaF(), 1.0f);
    }
    // Taking the address requires the function to return a reference, and equal addresses show
    // that repeated calls hand out the same object.
    EXPECT_EQ(&overlayTimecodeUIColor(), &overlayTimecodeUIColor());  // created once
}

#include "OSCStatusTest.moc"
