#pragma once
// CatalystHostingSheetPresenter: shows a widget as a modal sheet of a fixed
// preferred size, centred over its window, which is dimmed behind it (black
// at 0.28, faded in). The sheet never exceeds the window less 24 px on each
// side, has 14 px rounded corners and follows the window's size.
//
// isPresented is two-way: setting it true creates a fresh sheet from the
// content factory, false dismisses the sheet; when the sheet goes by itself
// (Escape, or its content closes) the presenter writes false.
//
// Thread: main thread.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;
class QPropertyAnimation;

namespace tolvek::app {

class CatalystHostingSheetPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)

public:
    static constexpr int kInset = 24;
    static constexpr int kCornerRadius = 14;
    static constexpr double kDimmingAlpha = 0.28;

    using ContentFactory = std::function<QWidget*()>;

    CatalystHostingSheetPresenter(QWidget& window, QSize preferredContentSize, ContentFactory makeContent,
                                  QObject* parent = nullptr);
    ~CatalystHostingSheetPresenter() override;

    bool isPresented() const { return isPresented_; }
    void setIsPresented(bool presented);
    void setPreferredContentSize(QSize size);

    // The sheet's frame in a container of the given size.
    static QRect presentedFrame(QSize container, QSize desired);

    QWidget* sheet() const { return sheet_; }
    QWidget* dimmingView() const { return dimming_; }

signals:
    void isPresentedChanged(bool isPresented);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present();
    void dismiss();
    void handleDismissal();
    void layout();

    QWidget& window_;
    QSize preferredContentSize_;
    ContentFactory makeContent_;
    bool isPresented_ = false;
    QPointer<QWidget> sheet_;
    QPointer<QWidget> dimming_;
    QPointer<QWidget> content_;
};

}  // namespace tolvek::app
