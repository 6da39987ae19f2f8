#pragma once

#include "firmware/catalogue.h"
#include "updater/framing.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "updater/protocol.h"
#include "updater/replyproblems.h"
#include "updater/updateresult.h"

#include <chrono>

class PortCapture;
class SerialPortIO;

// Talks to a connected instrument over the port that SerialPortIO owns: the XML queries for its
// identity, software version and serial number, and the firmware update through its bootloader.
class SerialUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSerialPort *serial READ serial WRITE setSerial NOTIFY serialChanged)
    Q_PROPERTY(QStringList binaryFiles READ binaryFiles NOTIFY binaryFilesChanged)
    Q_PROPERTY(int binaryFileIndex READ binaryFileIndex WRITE setBinaryFileIndex NOTIFY
                       binaryFileIndexChanged)
    Q_PROPERTY(QString embver READ embver WRITE setEmbver NOTIFY embverChanged)
    Q_PROPERTY(QString tavrixSerialNum READ tavrixSerialNum WRITE setTavrixSerialNum NOTIFY
                       tavrixSerialNumChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool tavrixConnected READ tavrixConnected WRITE setTavrixConnected NOTIFY
                       tavrixConnectedChanged)
    Q_PROPERTY(
            QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString percent READ percent WRITE setPercent NOTIFY percentChanged)
    Q_PROPERTY(bool updateModeOn READ updateModeOn WRITE setUpdateModeOn NOTIFY updateModeOnChanged)
    Q_PROPERTY(UpdateSteps currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(InstrumentState instrumentState READ instrumentState NOTIFY instrumentStateChanged)
    Q_PROPERTY(bool identified READ identified NOTIFY instrumentStateChanged)
    Q_PROPERTY(bool leftInBootloader READ leftInBootloader NOTIFY leftInBootloaderChanged)

public:
    enum UpdateSteps {
        NotUpdating = 0,
        Preparing = 1,
        Syncing = 2,
        ErasingFlash = 3,
        SendingFileLength = 4,
        BeginFileTransfer = 5,
        SendingFileData = 6,
        FileTransferComplete = 7,
        Finishing = 8,
        Canceling = 9,
    };
    Q_ENUM(UpdateSteps)

    // What the port's answers tell about the instrument on it. Only the firmware answers the
    // queries; an instrument in its bootloader is as silent as one that is off or on another
    // line speed.
    enum InstrumentState {
        NoConnection = 0, // the front end has no connection
        Listening = 1, // connected; nothing has answered yet
        Answering = 2, // its firmware answered on this connection
        Silent = 3, // connected for the silence bound, and nothing answered
        InBootloader = 4, // an update ended between the erase and the restart: no firmware runs
    };
    Q_ENUM(InstrumentState)

    // The built-in images: version label and resource path, index for index. The catalogue()
    // lists them first, then the packages added.
    static const QStringList _binaryFiles;
    static const QStringList _binaryFilesURL;

    explicit SerialUpdater(QObject *parent = nullptr);
    ~SerialUpdater() override;

    QSerialPort *serial() const { return _serial.data(); }
    void setSerial(QSerialPort *serial);
    // Pairs the engine with the port `io` owns: it talks through that port, and hears from `io`
    // when the port is lost (handlePortLoss), so that a loss ends an update at once rather than at
    // the step's deadline. Pairing again with the same object changes nothing.
    void attachPort(SerialPortIO &io);
    // The catalogue's entries as the window lists them: "1.0.6", "1.0.7 (file, key KEYID)".
    QStringList binaryFiles() const;
    const FirmwareCatalogue &catalogue() const { return _catalogue; }
    // The entry binaryFileIndex() chooses.
    FirmwareEntry firmware() const { return _catalogue.entry(_binaryFileIndex); }
    // Adds a package that passed its checks (readPackage()) to the catalogue and returns its
    // index; binaryFiles() then lists it.
    int addPackage(const FirmwarePackage &package);
    int binaryFileIndex() const { return _binaryFileIndex; }
    QString embver() const { return _embver; }
    void setEmbver(const QString &embver);
    QString tavrixSerialNum() const { return _tavrixSerialNum; }
    void setTavrixSerialNum(const QString &serialNum);
    QString title() const { return _title; }
    void setTitle(const QString &title);
    bool tavrixConnected() const { return _tavrixConnected; }
    void setTavrixConnected(bool connected);
    QString errorMessage() const { return _errorMessage; }
    void setErrorMessage(const QString &errorMessage);
    QString message() const { return _message; }
    void setMessage(const QString &message);
    QString percent() const { return _percent; }
    void setPercent(const QString &percent);
    bool updateModeOn() const { return _updateModeOn; }
    void setUpdateModeOn(bool on);
    UpdateSteps currentStep() const { return _currentStep; }
    InstrumentState instrumentState() const { return _instrumentState; }
    // The instrument on this connection told its model, serial number and version: only then
    // may an update begin.
    bool identified() const;
    // What the instrument has said of its version or of its serial number on this connection.
    // Only a reply that parses without error to its end makes a value known (as does a caller
    // that sets one); a value that came in any other reply is shown all the same, and decides
    // nothing: neither that it is current, nor whose record it is.
    enum class Heard { Nothing, WellFormed, NotWellFormed };
    Heard versionHeard() const { return _versionHeard; }
    Heard serialNumberHeard() const { return _serialNumHeard; }
    bool versionKnown() const { return _versionHeard == Heard::WellFormed; }
    bool serialNumberKnown() const { return _serialNumHeard == Heard::WellFormed; }
    // Why it is not known: what the reply that carried it was ("a reply that is not well-formed
    // XML"); empty while it is known, or nothing was heard.
    QString versionDoubt() const { return _versionDoubt; }
    QString serialNumberDoubt() const { return _serialNumDoubt; }
    // The last update or recovery ended between the erase and the restart: its instrument has
    // no firmware and waits in its bootloader. Unlike instrumentState it outlives the connection
    // (a port lost mid-transfer), until the next preparation or a firmware that answers.
    bool leftInBootloader() const { return _leftInBootloader; }
    // Where the update under way would leave the instrument if it ended now (a stop), or where
    // the last one left it; Untouched before any. The one account of it that every caller reads.
    InstrumentLeft whereLeft() const;

    // The program always runs at the instrument's pace. Tests may shorten the waits; this is a
    // plain C++ call that QML cannot reach.
    struct Timing
    {
        std::chrono::milliseconds receiveTick;
        std::chrono::milliseconds stepDelay;
        std::chrono::milliseconds commandRetrySleep;
        std::chrono::milliseconds responseDeadline;
        std::chrono::milliseconds eraseDeadline = Protocol::kEraseDeadline;
        std::chrono::milliseconds echoQuietGap = Protocol::kEchoQuietGap;
        std::chrono::milliseconds silenceBound = Protocol::kSilenceBound;
        std::chrono::milliseconds bootloaderAnswerWait = Protocol::kBootloaderAnswerWait;
        std::chrono::milliseconds restartFailureSleep = Protocol::kRestartFailureSleep;
        std::chrono::milliseconds syncOfferInterval = Protocol::kSyncOfferInterval;
    };
    static Timing defaultTiming();
    void setTimingForTesting(const Timing &timing);
    // When received bytes are judged. Tick: at the receive tick, so that an answer waits up to
    // one tick; the window's pace. Prompt: as soon as they can be judged (a reply once it is
    // whole; in an update an acknowledgement at its first byte, an echo once it is whole), for
    // callers that go at the speed of the line. Chosen from C++ only.
    enum class Pacing { Tick, Prompt };
    void setPacing(Pacing pacing) { _pacing = pacing; }
    Pacing pacing() const { return _pacing; }

    // Instrument error replies and replies that do not parse are lines on standard output, in
    // the XML reader's own names (the window's diagnostics), and in words the signal
    // diagnostic(); a caller that reports them itself, per port, turns the printing off. C++ only.
    void setDiagnosticsPrinted(bool printed) { _diagnosticsPrinted = printed; }
    // A step of the caller's own is over (the identification, the version read back): the reply
    // problems that came more than once in it are said once more, with their count. The steps
    // of an update close as the update moves on.
    void closeReplyProblems();

    // Tests may update with an image of their own instead of the catalogue's; empty: the catalogue.
    void setImagePathForTesting(const QString &path) { _imagePathForTesting = path; }

    // Read-only views for tests and tools; QML does not see them.
    QString rootNode() const { return _rootNode; }
    // The model of the instrument that answered last, by its root element; nullptr for one the
    // program does not know, which is neither asked its version nor updated.
    const InstrumentModel *recognisedModel() const { return InstrumentModels::byRoot(_rootNode); }
    QByteArray receiveBuffer() const { return _readData; }
    bool transferError() const { return _transferError; }
    // Image bytes whose echo matched, block by block.
    qint64 verifiedImageBytes() const;

signals:
    void binaryFileIndexChanged();
    void binaryFilesChanged();
    void currentStepChanged();
    void embverChanged();
    void errorMessageChanged();
    void tavrixConnectedChanged();
    void tavrixSerialNumChanged();
    void messageChanged();
    void percentChanged();
    void serialChanged();
    void titleChanged();
    void updateStarted();
    void updateCompleted();
    void updateFailed();
    // Every update that got past its preparation ends with exactly one of these, next to
    // updateCompleted or updateFailed where those are emitted.
    void updateFinished(const UpdateResult &result);
    // A preparation that sent nothing, with its reason; update mode stayed off and neither
    // updateStarted nor updateFinished follows.
    void updateRefused(const UpdateResult &result);
    void updateModeOnChanged();
    void instrumentStateChanged();
    void leftInBootloaderChanged();
    // The port hung up while connected (the cable was pulled or the instrument went away), as
    // handlePortLoss() judged it; the port is already closed. Not emitted while the instrument
    // restarts into its bootloader.
    void portLost();
    // What was wrong with the instrument's replies, in words, for a caller that reports it per
    // port: each kind of problem once a step as it first happens ("The instrument sent a reply
    // that is not well-formed XML.", "RQ460_ERROR!!!"), and as the step closes, once more with
    // its count if it came again ("The instrument sent 227 replies that are not well-formed XML.").
    void diagnostic(const QString &line);
    // versionHeard() or serialNumberHeard() changed.
    void heardChanged();

public slots:
    void configXML(QString rootNode);
    void queryWho();
    void queryInstrument();
    void querySerialNum();
    void queryEmbVer();
    void abortUpdate();
    void prepareInstrument();
    // As prepareInstrument(), for an instrument already sitting in its bootloader: no update
    // request is sent, updateStarted() follows all the same.
    void prepareRecovery();
    void startUpdate();
    // The port's owner found the port lost and closed it (SerialPortIO::portLost): the update
    // under way ends, or the loss is told as it stands. The port is not touched here.
    void handlePortLoss();

private slots:
    void handleError(QSerialPort::SerialPortError error);
    void handleRQ460(QString &parent, QString &node, QString &value);
    void handleRQ410(QString &parent, QString &node, QString &value);
    void handleReadyRead();
    void handleReadTimeout();
    void write(const QByteArray &writeData);
    qint64 write(int cmd, int len);
    // The low byte of `cmd` as one attempt, if `tries` (the attempts left, this one included)
    // leave one: false, writing nothing, when they do not; else whether the port took the byte.
    // It never waits: a step's attempts are paced on a timer.
    bool write_command(int cmd, int tries);
    void dispatchXML(QString rootnode, QString docparentnode, QString docnode, QString token);
    QString endNode(QString startnode);
    void parseXML(QByteArray &bytedata);
    void scanBytesRead();
    void doUpdate();
    void cancelUpdate();
    void doneUpdate();
    void syncComms();
    void sendFirmwareBytes(qint64 start, qint64 blockSize);
    void verifyFirmwareBytes();
    void finishUpdate();

public:
    Q_INVOKABLE void setBinaryFileIndex(int index);
    // The window's "Open firmware file..." and a file dropped on it: the package's own checks,
    // with the keys of the site's and the user's folders; an accepted one joins the catalogue
    // and is chosen. The refusal's line, naming the check and the file; empty when accepted.
    Q_INVOKABLE QString openFirmwareFile(const QUrl &file);
    // Of the image chosen, for the confirmation: its release notes, where it comes from ("built
    // in", "file, key KEYID: /path/fw.rq4fw"), and whether it is older than the version the
    // instrument reported.
    Q_INVOKABLE QString firmwareNotes() const { return firmware().notes; }
    Q_INVOKABLE QString firmwareVersion() const { return firmware().label; }
    Q_INVOKABLE QString firmwareSource() const;
    Q_INVOKABLE bool firmwareIsOlder() const;

private:
    using XmlHandler = void (SerialUpdater::*)(QString &, QString &, QString &);

    // What a step that talks to the bootloader sends: its command byte (and the frame its row
    // names right after it), or the image block by block.
    enum class Sends { CommandByte, Blocks };
    // Every fact of one such step, in one row of the table in updater/steptable.cpp.
    struct StepRow
    {
        UpdateSteps step;
        // What goes out.
        Sends sends;
        char command; // host -> bootloader, as the step begins (the data step sends blocks)
        // Written right after the command byte, as one write, with %1 the image's size in bytes;
        // or nullptr.
        const char *frame;
        int attempts; // for a command byte the port refuses, each followed by retryPause
        std::chrono::milliseconds Timing::*retryPause;
        // At the prompt pace the command goes out again this often until its answer comes (a
        // bootloader that starts late misses the first), and the answers to the offers beyond
        // the first are let go until the line is quiet this long; nullptr: it goes out once.
        std::chrono::milliseconds Timing::*offerAgain;
        // What comes back.
        char answer; // bootloader -> host: the acknowledgement (the data step: the status byte)
        std::chrono::milliseconds Timing::*deadline; // silence for this long fails the step
        // An answer that stops short is judged once the line has been quiet this long (at the
        // prompt pacing a timer waits it out); nullptr: every answer is judged as it stands.
        std::chrono::milliseconds Timing::*quietGap;
        // The texts, translated where they are shown; nullptr where the step has none.
        const char *announceText; // shown just before the step is entered
        // Shown as the command goes out; the data step's as each block goes out, with %1 the
        // bytes sent before it and %2 the image's size.
        const char *sendingText;
        const char *refusedText; // the port did not take what the step sends
        const char *wrongAnswerText; // any other answer
        const char *progressText; // shown once the answer came, before the next step
        // Where the instrument is once this step's command has reached it: a failure or a stop
        // from then on leaves it there (stateAfterUpdate()); and once its answer came.
        InstrumentLeft leaves;
        InstrumentLeft answered;
        UpdateSteps next; // entered once the answer came; NotUpdating: the update succeeded
        // The image is verified and in: a failure from here on is the restart's alone.
        bool imageIn;
    };
    // The rows, in the order an update goes through them.
    static const StepRow _stepRows[];
    // The row of `step`, or nullptr for the steps that do not talk to the bootloader.
    static const StepRow *stepRow(UpdateSteps step);

    void setCurrentStep(UpdateSteps step);
    bool awaitsInstrument() const;
    void restartResponseDeadline();
    void handleResponseDeadline();
    // Enters the row's step, and expects its answer within its deadline.
    void enterStep(const StepRow &row);
    // Enters `step` and sends what its row says.
    void sendStep(UpdateSteps step);
    void attemptCommand(const StepRow &row, int attemptsLeft);
    // The row's command goes out again, for a bootloader that was not listening yet.
    void offerAgain();
    bool offersAgain(const StepRow &row) const;
    // The answer came after several offers: the answers to the others are let go, and the step
    // moves on once the line has been quiet; any other byte is a wrong answer.
    void drainOffers(const StepRow &row);
    void drainedOffers();
    void stopOffers();
    void refuseStep(const StepRow &row);
    void judgeAnswer(const StepRow &row);
    bool read_response(const StepRow &row);
    // The answer of the row's step came: its progress text, then the next step.
    void advance(const StepRow &row);
    void proceedTo(UpdateSteps step);
    QString noAnswerText(const StepRow &row) const;
    // The current step failed for `reason`: the text goes to the user and the step to Canceling.
    void failStep(UpdateResult::Reason reason, const QString &text);
    // Every ending of an update comes here: the tidy-up, where the instrument is left, and the
    // notifications, each written once.
    void endUpdate(UpdateResult::Outcome outcome);
    void failTransfer(UpdateResult::Reason reason);
    void endUnsentRestart();
    enum class Course { Update, Recovery };
    bool enterPreparing(Course course);
    // Recovery's sync: bursts of sync bytes until the bootloader answers one of them.
    void sendSyncBurst(qsizetype count);
    void takeSyncBurstAnswer();
    void judgeSyncBurst();
    // A preparation's checks, in their order: the model and its image, then who is on the port.
    // No reason: nothing stands in the way.
    UpdateResult checkUpdateFile();
    UpdateResult refusal(Course course) const;
    UpdateResult packageRefusal(Course course) const;
    void emitUpdateStartedLater();
    void setInstrumentState(InstrumentState state);
    // Listening anew: the silence bound counts from now.
    void listen();
    void leaveUpdateAs(InstrumentLeft left);
    void setLeftInBootloader(bool left);
    void noteAnswer(const QString &value);
    // How far the step an update ends in got with the instrument.
    enum class Reached {
        NotSent, // the port refused its command: it never reached the instrument
        Sent, // its command went out, its answer did not come
        Answered, // its answer came
    };
    // Where an update that ends in `step`, having reached that far with it, leaves the
    // instrument: read from the rows' `leaves` and `answered`.
    static InstrumentLeft stateAfterUpdate(int step, Reached reached);
    // Where ending the update under way with `outcome` leaves the instrument.
    InstrumentLeft leftIfEndedNow(UpdateResult::Outcome outcome) const;
    // The line has been quiet for the row's quiet gap (or the row has none).
    bool lineQuietFor(const StepRow &row) const;
    void handleLineQuiet();
    void handleModelReply(const InstrumentModel &model, const QString &node, const QString &value);
    // A query in the envelope of the model that answered last.
    QByteArray modelQuery(QLatin1String question);
    // For diagnostic(): the problem's words, if it is the first of its kind in the step.
    void tellProblem(const ReplyProblem &problem);
    // For the window's diagnostics on standard output.
    void tally(Framing::Tally &tally, const QByteArray &line);
    // A value from the reply being read takes that reply's standing; any other is a caller's,
    // known as given (or nothing heard, when it clears the value).
    void takeStanding(Heard &heard, QString &doubt, const QString &value);
    void setHeard(Heard &heard, QString &doubt, Heard now, const QString &why);
    void printReports();

    QHash<QString, XmlHandler> _xmlHandlers;
    // The port belongs to SerialPortIO; a guarded pointer keeps a destroyed port from being
    // touched, whichever of the two objects goes first at shutdown.
    QPointer<QSerialPort> _serial;
    // Where the port's exchanges are being captured, if anywhere.
    PortCapture *portCapture() const;
    QPointer<SerialPortIO> _portOwner; // whose portLost reaches handlePortLoss
    FirmwareCatalogue _catalogue;
    // The image being sent: the built-in resource's file, or a buffer over a package's verified
    // bytes (_packageImage, which it reads).
    QIODevice *_binaryFile = nullptr;
    QByteArray _packageImage;
    QByteArray _readData;
    QByteArray _blockData;
    qint64 _blockStart = 0; // the image offset of _blockData
    QElapsedTimer _lastReceipt; // since bytes last arrived
    QTimer _readTimer;
    QTimer _responseDeadline;
    QTimer _lineQuietTimer; // at the prompt pacing: a short answer is judged once the line is quiet
    QTimer _silenceTimer; // from the start of a connection until something answers
    QTimer _syncBurstTimer; // recovery: how long a burst of syncs is given for its answer
    QTimer _offerTimer; // the current step's command offered again
    QTimer _drainTimer; // the answers to the offers beyond the first let go until it fires
    int _offers = 0; // times the current step's command went out
    QElapsedTimer _sinceFirstOffer;
    std::chrono::milliseconds _drainGap {}; // the quiet that ends the letting go of answers
    bool _drainingOffers = false;
    Course _course = Course::Update;
    qint64 _syncBytesSent = 0; // recovery: sync bytes sent since the bootloader port opened
    Pacing _pacing = Pacing::Tick;
    Timing _timing = defaultTiming();
    QString _embver;
    QString _errorMessage;
    QString _tavrixSerialNum;
    QString _message;
    QString _percent = QStringLiteral("0.0");
    QString _rootNode = Protocol::kRq460Root;
    QString _imagePathForTesting;
    QString _title;
    qint64 _bytesVerified = 0;
    UpdateResult _failure; // the step that failed and why, until the update ends
    qint64 _fileSize = 0;
    qint32 _binaryFileIndex = 0;
    UpdateSteps _currentStep = NotUpdating;
    InstrumentState _instrumentState = NoConnection;
    bool _tavrixConnected = false;
    bool _transferError = false;
    bool _updateModeOn = false;
    bool _leftInBootloader = false;
    InstrumentLeft _left = InstrumentLeft::Untouched; // where the last update ended
    // What the replies of the scan under way had to say, printed once at its end.
    Framing::Tally _errorReplies;
    Framing::Tally _parseErrors;
    ReplyProblems _stepProblems; // for diagnostic(), since the step began
    bool _scanning = false;
    // The reply being read: whether it parses to its end, and what it is if not; which values it
    // set.
    struct Reading
    {
        bool active = false;
        bool wellFormed = true;
        QString doubt;
        bool setVersion = false;
        bool setSerialNum = false;
    };
    Reading _reading;
    Heard _versionHeard = Heard::Nothing;
    QString _versionDoubt;
    Heard _serialNumHeard = Heard::Nothing;
    QString _serialNumDoubt;
    bool _diagnosticsPrinted = true;
};
