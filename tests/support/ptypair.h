#pragma once

// A pseudo-terminal standing in for an instrument's line: the program under test opens the slave
// side with a real QSerialPort, the test reads and writes the master side.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

class PtyPair
{
public:
    PtyPair()
    {
        _master = posix_openpt(O_RDWR | O_NOCTTY);
        if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0)
            return;
        _slavePath = QString::fromLocal8Bit(ptsname(_master));
        // Hold the slave open so the master never sees a hang-up while the port is closed, and
        // keep it raw so nothing is echoed before the program configures the line.
        _heldSlave = ::open(ptsname(_master), O_RDWR | O_NOCTTY);
        termios raw {};
        if (_heldSlave >= 0 && tcgetattr(_heldSlave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(_heldSlave, TCSANOW, &raw);
        }
        fcntl(_master, F_SETFL, fcntl(_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair()
    {
        if (_heldSlave >= 0)
            ::close(_heldSlave);
        if (_master >= 0)
            ::close(_master);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return _master >= 0 && _heldSlave >= 0; }

    // The far end goes away, as an unplugged instrument does: the program's side hangs up.
    void hangUp()
    {
        if (_master >= 0)
            ::close(_master);
        _master = -1;
    }

    // The terminal's size, as a program on the slave side reads it (TIOCGWINSZ).
    bool setWindowSize(unsigned short columns, unsigned short rows) const
    {
        winsize size {};
        size.ws_col = columns;
        size.ws_row = rows;
        return ::ioctl(_master, TIOCSWINSZ, &size) == 0;
    }

    // Whatever the program has written and not yet read here, without waiting.
    QByteArray readAvailable() const
    {
        QByteArray all;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(_master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            all.append(chunk, n);
        }
        return all;
    }
    QString slavePath() const { return _slavePath; }

    void send(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                    ::write(_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                QTest::qWait(1);
        }
    }

    // Everything the program has written so far, after letting the event loop deliver it.
    QByteArray drain(int settleMs = 50) const
    {
        QTest::qWait(settleMs);
        return readAvailable();
    }

    // Waits up to timeoutMs until at least `count` bytes have come from the program.
    QByteArray receive(qsizetype count, int timeoutMs = 5000) const
    {
        QByteArray all;
        QElapsedTimer clock;
        clock.start();
        char chunk[4096];
        while (all.size() < count && clock.elapsed() < timeoutMs) {
            const ssize_t n = ::read(_master, chunk, sizeof chunk);
            if (n > 0)
                all.append(chunk, n);
            else
                QTest::qWait(2);
        }
        return all;
    }

private:
    int _master = -1;
    int _heldSlave = -1;
    QString _slavePath;
};
