#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class PortCapture;
class SerialPortIO;
class SerialUpdater;
struct UpdateResult;

// The window's updates captured, one file per update, in the folder RQ4X0_CAPTURE_DIR names, so
// that a failure seen in the window can be sent and played again by the simulator. The port
// stays open across updates and an update is played from its connection on, so a capture starts
// as the port is opened (before its first attempt) and again as an update ends (for the next one
// on the same connection); one in which no update began is deleted when the port closes, its
// attempts fail or the next one starts. One in which an
// update began gets its end line and its final name (CaptureName) as that update ends; until
// then it is a `.partial` file, which a crash leaves behind.
//
// A capture is evidence, never part of the update: a folder that cannot be written, or a capture
// that stops (a full disk), is said through `problem` once, and the update goes on as it would.
class WindowCapture : public QObject
{
    Q_OBJECT
public:
    static constexpr char kFolderVariable[] = "RQ4X0_CAPTURE_DIR";
    // The folder the environment names; empty: the window captures nothing.
    static QString chosenFolder();

    // The folder is made (0700) when the first capture needs it, not before.
    WindowCapture(const QString &folder, SerialPortIO &io, SerialUpdater &updater,
                  QObject *parent = nullptr);
    ~WindowCapture() override;

    QString folder() const { return _folder; }
    // The file being written; empty while none is.
    QString currentPath() const;

signals:
    // Why a capture could not be made or stopped, in words for the window's error dialog.
    void problem(const QString &text);

private:
    void onOpening();
    void onConnectionChanged();
    void onGivenUp();
    void onPortLost();
    void onStepChanged();
    void onIdentity();
    void onErrorMessage();
    void onFinished(const UpdateResult &result);

    // A new capture of the open port; `instrumentKnown`: the header names the instrument the
    // window knows (after an update on this connection), else it is not known yet.
    void start(bool instrumentKnown);
    void keep(const UpdateResult &result);
    void discard();
    void detach();
    // A path in the folder, of a name no other capture has.
    QString freePath(const QString &serialNumber, const QString &suffix) const;
    void moveTo(const QString &path);
    void checkStopped();
    // Said once until a capture is kept again; `consequence` follows the reason, or the default
    // one for a capture that could not begin.
    void report(const QString &text, const QString &consequence = QString());

    QString _folder;
    QPointer<SerialPortIO> _io;
    QPointer<SerialUpdater> _updater;
    std::unique_ptr<PortCapture> _capture;
    QDateTime _started;
    QString _serialNamed; // the serial number the file's name carries
    QString _identity; // of the last `instrument` line: model, serial number, version
    bool _updateBegan = false;
    QStringList _texts; // the engine's error texts shown since the update began
    bool _stopTold = false; // this capture's stop has been said
    // A problem has been said, and no capture has been kept since: the next ones are not said.
    bool _problemTold = false;
    bool _reporting = false;
};
