#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace rq4x0sim {

// The host's line settings as the instrument's UART would see them. A Linux pty always reports
// 8 data bits and no parity (the driver forces them), so speed and stop bits are what the
// instrument can tell apart.
struct LineSettings
{
    int baud = 0; // the host's transmit speed, bits per second; 0 if unknown
    int inputBaud = 0; // the host's receive speed
    int dataBits = 8;
    bool parity = false;
    int stopBits = 1;

    // True when a UART running at `rate` 8N1 reads the host's bytes as they were meant.
    bool matches(int rate) const;
    QString describe() const; // "115200 8N1"
};

int baudOfSpeed(unsigned speed); // a termios speed_t constant to bits per second, 0 if none
unsigned speedOfBaud(int baud); // bits per second to a speed_t constant, 0 if none
bool isStandardBaud(int baud);

// One pseudo-terminal pair. The instrument works the master side; the host opens the slave.
// A slave descriptor is held open for the pair's whole life so that the master never sees a
// hang-up (and the kernel keeps the line settings) while the host has the port closed, and an
// inotify watch on the slave tells when the host opens or closes it.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;
    ~PseudoTerminal();

    bool open(QString *error);
    void close();
    bool isOpen() const { return m_master >= 0; }

    int masterFd() const { return m_master; }
    int watchFd() const { return m_watch; } // -1 when the system offers no open/close events
    QString slavePath() const { return m_slavePath; }

    LineSettings lineSettings() const;
    // Opens minus closes of the slave by others since the last call.
    int takeOpenCountChange();
    // The same, one entry an open (+1) or close (-1), in the order they came: a close and an
    // open at once add up to nothing, but are a close and an open all the same.
    QList<int> takeOpensAndCloses();
    // Drops what the instrument wrote and the host has not read.
    void discardUnreadOutput();
    // Everything the host has sent that the master can read now, without waiting; `hungUp` is
    // set when the master reported an end or an error instead of running out of bytes.
    QByteArray readAvailable(bool *hungUp);

private:
    int m_master = -1;
    int m_heldSlave = -1;
    int m_watch = -1;
    QString m_slavePath;
};

// The stable name for the port: a symbolic link to the slave, replaced atomically (made under a
// temporary name, then renamed) so that an opener never finds a half-made link. An existing
// link is replaced; anything else at `linkPath` is left alone and reported.
bool placeLink(const QString &target, const QString &linkPath, QString *error);
// A new pair behind `linkPath`, or false with the reason (and no pair open).
bool openBehindLink(PseudoTerminal &pty, const QString &linkPath, QString *error);
// Removes the link if it still points at `target` (another instrument may have taken the name).
void removeLink(const QString &target, const QString &linkPath);

} // namespace rq4x0sim
