#pragma once
// What the window and the overlay show of the lighting console: the cue
// texts and per-list cue states, the command line, the show file and scene,
// their colours, the cue progress and the three connection flags, as the
// status mirror hands them over; and the texts computed from them with the
// settings (the show title, the scene line, the followed cue list).
//
// A change of the cue texts or the cue states asks the ticker for a snapshot
// at once. Setters store, then notify on a change (the cue states notify on
// every assignment). What a change sets off beyond the display (cue-fire
// tracking, the stream's address context, the connection seen during a
// recording) the view model wires to these signals.
//
// Thread: main thread only.

#include "model/CueState.h"

#include <QColor>
#include <QObject>
#include <QString>

namespace tolvek::viewmodel {

class SnapshotTicker;
struct ViewModelLinks;

class ConsoleDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString connectionText READ connectionText WRITE setConnectionText NOTIFY connectionTextChanged)
    Q_PROPERTY(QString cueText READ cueText WRITE setCueText NOTIFY cueTextChanged)
    Q_PROPERTY(QString cueNumber READ cueNumber WRITE setCueNumber NOTIFY cueNumberChanged)
    Q_PROPERTY(QString cueTextRemainder READ cueTextRemainder WRITE setCueTextRemainder NOTIFY cueTextRemainderChanged)
    Q_PROPERTY(
        QString eosCommandLineText READ eosCommandLineText WRITE setEosCommandLineText NOTIFY eosCommandLineTextChanged)
    Q_PROPERTY(tolvek::CueStatesByList currentCueStatesByList READ currentCueStatesByList WRITE
                   setCurrentCueStatesByList NOTIFY currentCueStatesByListChanged)
    Q_PROPERTY(QString eosCueCurrent READ eosCueCurrent WRITE setEosCueCurrent NOTIFY eosCueCurrentChanged)
    Q_PROPERTY(float eosCueCompleted READ eosCueCompleted WRITE setEosCueCompleted NOTIFY eosCueCompletedChanged)
    Q_PROPERTY(QString eosShowFileName READ eosShowFileName WRITE setEosShowFileName NOTIFY eosShowFileNameChanged)
    Q_PROPERTY(QString eosSceneDisplay READ eosSceneDisplay WRITE setEosSceneDisplay NOTIFY eosSceneDisplayChanged)
    Q_PROPERTY(QColor eosShowFileNameColor READ eosShowFileNameColor WRITE setEosShowFileNameColor NOTIFY
                   eosShowFileNameColorChanged)
    Q_PROPERTY(QColor eosCueTextColor READ eosCueTextColor WRITE setEosCueTextColor NOTIFY eosCueTextColorChanged)
    Q_PROPERTY(double eosCuePercentComplete READ eosCuePercentComplete WRITE setEosCuePercentComplete NOTIFY
                   eosCuePercentCompleteChanged)
    Q_PROPERTY(bool eosCueElapsedEnabled READ eosCueElapsedEnabled WRITE setEosCueElapsedEnabled NOTIFY
                   eosCueElapsedEnabledChanged)
    Q_PROPERTY(bool isConnectedToEos READ isConnectedToEos WRITE setIsConnectedToEos NOTIFY isConnectedToEosChanged)
    Q_PROPERTY(bool isThirdPartyOSCConnected READ isThirdPartyOSCConnected WRITE setIsThirdPartyOSCConnected NOTIFY
                   isThirdPartyOSCConnectedChanged)
    Q_PROPERTY(
        bool isMainOSCConnected READ isMainOSCConnected WRITE setIsMainOSCConnected NOTIFY isMainOSCConnectedChanged)

public:
    ConsoleDisplay(const ViewModelLinks& links, SnapshotTicker& ticker);

    // The show name with "##" → "#" + show number, then "$$" → show file;
    // "Title" without show settings.
    QString showTitle() const;
    // The scene name when it is not blank (untrimmed), else the show file name.
    QString sceneDisplayText() const;
    // The cue list the operator follows (1 without settings or while following
    // the master playback, else the setting clamped to 1…9999), as its key.
    QString selectedCueListKey() const;

    QString connectionText() const { return connectionText_; }
    QString cueText() const { return cueText_; }
    QString cueNumber() const { return cueNumber_; }
    QString cueTextRemainder() const { return cueTextRemainder_; }
    QString eosCommandLineText() const { return eosCommandLineText_; }
    CueStatesByList currentCueStatesByList() const { return currentCueStatesByList_; }
    QString eosCueCurrent() const { return eosCueCurrent_; }
    float eosCueCompleted() const { return eosCueCompleted_; }
    QString eosShowFileName() const { return eosShowFileName_; }
    QString eosSceneDisplay() const { return eosSceneDisplay_; }
    QColor eosShowFileNameColor() const { return eosShowFileNameColor_; }
    QColor eosCueTextColor() const { return eosCueTextColor_; }
    double eosCuePercentComplete() const { return eosCuePercentComplete_; }
    bool eosCueElapsedEnabled() const { return eosCueElapsedEnabled_; }
    bool isConnectedToEos() const { return isConnectedToEos_; }
    bool isThirdPartyOSCConnected() const { return isThirdPartyOSCConnected_; }
    bool isMainOSCConnected() const { return isMainOSCConnected_; }

    // Each returns whether the value changed.
    bool setConnectionText(const QString& value);
    bool setCueText(const QString& value);
    bool setCueNumber(const QString& value);
    bool setCueTextRemainder(const QString& value);
    bool setEosCommandLineText(const QString& value);
    void setCurrentCueStatesByList(const CueStatesByList& value);
    bool setEosCueCurrent(const QString& value);
    bool setEosCueCompleted(float value);
    bool setEosShowFileName(const QString& value);
    bool setEosSceneDisplay(const QString& value);
    bool setEosShowFileNameColor(const QColor& value);
    bool setEosCueTextColor(const QColor& value);
    bool setEosCuePercentComplete(double value);
    bool setEosCueElapsedEnabled(bool value);
    bool setIsConnectedToEos(bool value);
    bool setIsThirdPartyOSCConnected(bool value);
    bool setIsMainOSCConnected(bool value);

signals:
    void connectionTextChanged();
    void cueTextChanged();
    void cueNumberChanged();
    void cueTextRemainderChanged();
    void eosCommandLineTextChanged();
    void currentCueStatesByListChanged();
    void eosCueCurrentChanged();
    void eosCueCompletedChanged();
    void eosShowFileNameChanged();
    void eosSceneDisplayChanged();
    void eosShowFileNameColorChanged();
    void eosCueTextColorChanged();
    void eosCuePercentCompleteChanged();
    void eosCueElapsedEnabledChanged();
    void isConnectedToEosChanged();
    void isThirdPartyOSCConnectedChanged();
    void isMainOSCConnectedChanged();

private:
    const ViewModelLinks& links_;
    SnapshotTicker& ticker_;

    QString connectionText_ = QStringLiteral("No Connection to Eos");
    QString cueText_;
    QString cueNumber_;
    QString cueTextRemainder_;
    QString eosCommandLineText_;
    CueStatesByList currentCueStatesByList_;
    QString eosCueCurrent_;
    float eosCueCompleted_ = 0;
    QString eosShowFileName_;
    QString eosSceneDisplay_;
    QColor eosShowFileNameColor_ = QColor(255, 255, 255);
    QColor eosCueTextColor_ = QColor(255, 255, 255);
    double eosCuePercentComplete_ = 0;
    bool eosCueElapsedEnabled_ = false;
    bool isConnectedToEos_ = false;
    bool isThirdPartyOSCConnected_ = false;
    bool isMainOSCConnected_ = false;
};

}  // namespace tolvek::viewmodel
