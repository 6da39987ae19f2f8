#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <QStringList>

#include "serial/devicenaming.h"
#include "serial/portlisting.h"
#include "serial/tappedserialport.h"

#include <chrono>
#include <functional>
#include <optional>

// Owns the program's one serial port: the list of candidate ports found at start, the user's
// connection settings, and opening, closing and the switch to the instrument's bootloader.
// SerialUpdater talks through the same port object, which it gets from the `serialport` property.
class SerialPortIO : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSerialPort *serialport READ serialport NOTIFY serialportChanged)
    Q_PROPERTY(QString buffer READ buffer WRITE setBuffer NOTIFY bufferChanged)
    Q_PROPERTY(QStringList baudRates READ baudRates NOTIFY baudRatesChanged)
    Q_PROPERTY(QStringList portNames READ portNames NOTIFY portNamesChanged)
    Q_PROPERTY(QString selectedPort READ selectedPort NOTIFY selectedPortChanged)
    Q_PROPERTY(QString manualPortName READ manualPortName WRITE setManualPortName NOTIFY
                       manualPortNameChanged)
    Q_PROPERTY(
            int baudRateIndex READ baudRateIndex WRITE setBaudRateIndex NOTIFY baudRateIndexChanged)
    Q_PROPERTY(int selectedPortIndex READ selectedPortIndex WRITE setSelectedPortIndex NOTIFY
                       selectedPortIndexChanged)
    Q_PROPERTY(bool manualEnabled READ manualEnabled WRITE setManualEnabled NOTIFY
                       manualEnabledChanged)
    Q_PROPERTY(bool serialConnected READ connected NOTIFY serialConnectedChanged)

public:
    // USB identifiers as QByteArray::number(id, 16) writes them: lower-case hex, no leading zeros.
    static const QByteArray VID_TAVRIX;
    static const QByteArray PID_RQ410;
    static const QByteArray PID_RQ460;
    // Labels offered to the user and the line rate behind each, index for index.
    static const QStringList _baudRates;
    static const QList<qint32> _baudRateEnums;

    // When the system's port list is first read. At construction, for the port box of whoever
    // made the object; on request (findUSBSerialPort()), for a window that reads it once its
    // first frame is up, and for a program that names its port and never needs the list.
    enum class Discovery { AtConstruction, OnRequest };

    explicit SerialPortIO(QObject *parent = nullptr);
    explicit SerialPortIO(Discovery discovery, QObject *parent = nullptr);
    ~SerialPortIO() override;

    QSerialPort *serialport() { return &_serialPort; }
    QString buffer() const { return _buffer; }
    void setBuffer(const QString &text);
    QStringList baudRates() const { return _baudRates; }
    QStringList portNames() const { return _portNames; }
    QString selectedPort() const { return _serialPort.portName(); }
    QString manualPortName() const { return _manualPortName; }
    int baudRateIndex() const { return _baudRateIndex; }
    void setBaudRateIndex(int index);
    int selectedPortIndex() const { return _selectedPortIndex; }
    bool manualEnabled() const { return _manualEnabled; }
    int tries() const { return _tries; }

    // C++ only, for tests: until called with std::nullopt, discovery sees `ports`, named as
    // `naming` names them, instead of the system's ports. A QSerialPortInfo cannot be made up,
    // so the entries listed from such a table carry an empty one; their labels are real.
    // The open attempts: how many, how far apart, and how long after the bootloader port's open
    // (or its last failed attempt) its outcome is announced. A USB instrument takes up to about
    // 2 s to come back after it restarted into its bootloader, longer on a slow hub or a slow
    // host; while its device file is absent, the bootloader port is waited for up to
    // absentPortWait before the attempts are counted. Tests may shorten them; C++ only.
    static constexpr std::chrono::milliseconds kAbsentPortWait { 15000 };
    // The bootloader's one line rate, in bits per second, whatever rate the user chose for the
    // queries: openUpdatePort() opens the port at it.
    static constexpr qint32 kBootloaderBaud = 115200;
    struct OpenTiming
    {
        int attempts = 10;
        std::chrono::milliseconds retryInterval { 500 };
        std::chrono::milliseconds bootloaderSignalDelay { 100 };
        std::chrono::milliseconds absentPortWait = kAbsentPortWait;
    };
    void setOpenTimingForTesting(const OpenTiming &timing) { _openTiming = timing; }
    OpenTiming openTiming() const { return _openTiming; }

    static void setPortsForTesting(std::optional<QList<PortDescription>> ports,
                                   DeviceNaming naming = hostDeviceNaming());

    // Where what happens on the port is captured from now on (not owned; nullptr: nowhere). The
    // port's state at that moment is the capture's first line after its header.
    void setCapture(PortCapture *capture);
    PortCapture *capture() const { return _serialPort.capture(); }

signals:
    void bufferChanged();
    void manualEnabledChanged();
    void manualPortNameChanged();
    void portClosed();
    void portOpen();
    void portNamesChanged();
    void baudRateIndexChanged();
    void baudRatesChanged();
    void selectedPortChanged();
    void selectedPortIndexChanged();
    void serialConnectedChanged();
    void serialportChanged();
    void showMessage(const QString &messageText);
    void bootloaderOn();
    void bootloaderFailed();
    // The open port hung up (the cable was pulled, the instrument left the USB bus, the far end
    // of a pseudo-terminal closed); it is closed by now, once. Whoever uses the port reacts to
    // this, and none of them closes it again. Also emitted while the instrument restarts into
    // its bootloader: only the update knows that this loss is expected.
    void portLost();
    // openPort() is about to connect, with the port and line speed already chosen: whatever
    // must see the whole connection (a capture) gets ready here, since the first question goes
    // out among the first receivers of portOpen.
    void aboutToOpen();

public slots:
    void closePort();
    bool findUSBSerialPort();
    void openPort();
    void openUpdatePort();
    // Back to the line settings the user chose, on the open port, without closing it or sending
    // anything: after an update the port must not stay at the bootloader's speed.
    void restoreQuerySettings();

private slots:
    void handlePortError(QSerialPort::SerialPortError error);
    void append4X0(const QSerialPortInfo &serialPortInfo, const QString &name);
    void appendPortInfo(const QSerialPortInfo &serialPortInfo);
    bool connectInstrument();
    bool startBootloader();
    void updateSelectedPort();

public:
    Q_INVOKABLE void setManualPortName(const QString &portName);
    Q_INVOKABLE void setSelectedPortIndex(int index);
    Q_INVOKABLE bool connected() const { return _serialPort.isOpen(); }
    Q_INVOKABLE void setManualEnabled(bool isEnabled);

private:
    QList<QSerialPortInfo> _ports;
    QStringList _portNames;
    TappedSerialPort _serialPort;
    QString _buffer;
    QString _manualPortName = QStringLiteral("COM1");
    qint32 _baudRateIndex = 0;
    qint32 _selectedPortIndex = 0;
    qint32 _tries = 0;
    bool _manualEnabled = false;
    // Counts the connect and bootloader-entry chains; a delayed step runs only while its chain
    // is still the current one, so starting a chain or closing the port drops the one before.
    quint64 _openChain = 0;
    OpenTiming _openTiming;
    QElapsedTimer _bootloaderWait; // since openUpdatePort()

    void listPort(const PortDescription &port, const QSerialPortInfo &info,
                  const QString &modelOrDescription);
    bool choosePort();
    void applyLineSettings(qint32 baudRate);
    bool openWithDataTerminalReady();
    void closeOpenPort();
    // Set when the device file was found missing in this chain, so the capture says so once.
    bool _absentCaptured = false;
    void startChain();
    void scheduleInChain(std::chrono::milliseconds delay, std::function<void()> step);
};
