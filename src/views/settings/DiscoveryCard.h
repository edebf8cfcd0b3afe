#pragma once
// One card of the console and workspace discovery lists: a flat button whose
// whole face is a rounded grey box with two lines of one-line, elided text.
// Each line has a leading text that takes the free width and an optional
// trailing text at its own width. The texts are drawn as plain text after
// networkTextLine(), so a name from the network can neither break the line
// nor carry markup.
//
// Main thread.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

namespace tolvek::views::settings {

struct DiscoveryCardText {
    QString text;
    QFont font;
    QColor colour;
};

struct DiscoveryCardContent {
    DiscoveryCardText title;           // first line, leading
    DiscoveryCardText titleTrailing;   // first line, trailing; empty text: none
    DiscoveryCardText detail;          // second line, leading
    DiscoveryCardText detailTrailing;  // second line, trailing; empty text: none
    int lineSpacing = 2;               // between the two lines
    int trailingSpacing = 6;           // least room before a trailing text
};

class DiscoveryCard : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kHorizontalPadding = 10;
    static constexpr int kVerticalPadding = 7;
    static constexpr int kCornerRadius = 8;

    explicit DiscoveryCard(DiscoveryCardContent content, QWidget* parent = nullptr);

    const DiscoveryCardContent& content() const { return content_; }

    // The texts as drawn at the card's current width (elided).
    QString shownTitle() const;
    QString shownDetail() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct LineLayout {
        QString leading;
        QString trailing;
        int trailingWidth = 0;
    };
    LineLayout layoutLine(const DiscoveryCardText& leading, const DiscoveryCardText& trailing) const;
    int innerWidth() const;

    DiscoveryCardContent content_;
};

}  // namespace tolvek::views::settings
