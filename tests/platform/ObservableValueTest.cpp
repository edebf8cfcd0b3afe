// The observable-value helpers on a small object of their own: which
// assignments notify, in what order the write-through runs, and what a watch
// and an observation hand on.
#include "platform/ObservableValue.h"

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

class Observed : public QObject {
    Q_OBJECT

public:
    QString text() const { return text_; }
    void setText(const QString& value) { tolvek::assignAndNotify(this, text_, value, &Observed::textChanged); }
    int count() const { return count_; }
    void setCount(int value) { tolvek::assignAndNotify(this, count_, value, &Observed::changed); }
    // Notifies every assignment, also of an equal value.
    void setLoud(int value) {
        loud_ = value;
        emit loudChanged();
    }
    int loud() const { return loud_; }

    QString text_;
    int count_ = 0;
    int loud_ = 0;
    double level_ = 0.0;

signals:
    void textChanged(const QString& text);
    void changed();
    void loudChanged();
    void levelChanged(double level);
};

TEST(AssignAndNotify, EmitsOnlyForADifferentValueWithOrWithoutTheValue) {
    Observed o;
    std::vector<QString> texts;
    int plain = 0;
    QObject::connect(&o, &Observed::textChanged, [&](const QString& t) { texts.push_back(t); });
    QObject::connect(&o, &Observed::changed, [&] { ++plain; });

    o.setText("Act 1");
    o.setText("Act 1");
    o.setText("Act 2");
    EXPECT_EQ(texts, (std::vector<QString>{"Act 1", "Act 2"}));
    EXPECT_EQ(o.text(), "Act 2");

    o.setCount(0);  // the value it has
    EXPECT_EQ(plain, 0);
    o.setCount(3);
    o.setCount(3);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(o.count(), 3);

    EXPECT_FALSE(tolvek::assignAndNotify(&o, o.count_, 3, &Observed::changed));
    EXPECT_TRUE(tolvek::assignAndNotify(&o, o.count_, 4, &Observed::changed));
}

// The write-through runs on every assignment with the field already set; the
// signal follows it, for a different value only. An equal value is still
// taken (here the sign of a zero, which == does not see).
TEST(AssignPersistAndNotify, WritesThroughEveryAssignmentThenNotifiesAChange) {
    Observed o;
    std::vector<std::string> events;
    QObject::connect(&o, &Observed::levelChanged,
                     [&](double level) { events.push_back("signal " + std::to_string(level)); });
    auto set = [&](double value) {
        return tolvek::assignPersistAndNotify(
            &o, o.level_, value, [&] { events.push_back("persist " + std::to_string(o.level_)); },
            &Observed::levelChanged);
    };

    EXPECT_TRUE(set(0.5));
    EXPECT_FALSE(set(0.5));
    EXPECT_EQ(events, (std::vector<std::string>{"persist 0.500000", "signal 0.500000", "persist 0.500000"}));

    set(0.0);
    events.clear();
    EXPECT_FALSE(set(-0.0));
    EXPECT_TRUE(std::signbit(o.level_));
    EXPECT_EQ(events.size(), 1u) << "persisted, not notified";
}

TEST(WatchValue, HandsOnOnlyChangesFromTheLastValueSeen) {
    Observed o;
    o.setLoud(1);
    std::vector<int> seen;
    auto context = std::make_unique<QObject>();
    tolvek::watchValue(
        &o, &Observed::loudChanged, context.get(), [&] { return o.loud(); }, [&](int v) { seen.push_back(v); });

    o.setLoud(1);  // the value when the watch was made
    o.setLoud(2);
    o.setLoud(2);
    o.setLoud(1);
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));

    context.reset();  // the watch ends with its context
    o.setLoud(5);
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));
}

TEST(ObserveValue, HandsOnTheValueAtOnceThenAfterEverySignal) {
    Observed o;
    o.setLoud(7);
    std::vector<int> seen;
    tolvek::observeValue(&o, &Observed::loudChanged, &Observed::loud, [&](int v) { seen.push_back(v); });
    o.setLoud(7);
    o.setLoud(8);
    EXPECT_EQ(seen, (std::vector<int>{7, 7, 8}));
}

}  // namespace

#include "ObservableValueTest.moc"
