#pragma once

// What a program's output looks like on a terminal, for the tests of a live screen: a pseudo-
// terminal of a set size that the program writes to (it reads its size there, as from any
// terminal), and a model of the terminal that shows the bytes, with its scrollback.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <thread>

// A terminal of rows × columns cells, as xterm and tmux keep one: a line that runs past the last
// column goes on at the start of the next, a line feed on the last row sends the top row to the
// scrollback, and, as tmux does, an erase to the end of the screen from its top left corner keeps
// the screen's lines in the scrollback. It knows the controls a live screen needs (carriage
// return, line feed, cursor up and down, erase below, erase the line) and notes anything else.
class FakeTerminal
{
public:
    FakeTerminal(int rows, int columns) : _rows(rows), _columns(columns)
    {
        for (int i = 0; i < rows; ++i)
            _screen << blankRow();
    }

    void feed(const QByteArray &bytes)
    {
        for (const char32_t c : QString::fromUtf8(bytes).toUcs4())
            take(c);
    }

    // As xterm: nothing is broken anew; the lines keep their columns, cut at the new width, and
    // rows from the top go to the scrollback where the cursor would fall off the screen.
    void resize(int rows, int columns)
    {
        for (QList<char32_t> &row : _screen)
            row.resize(columns, U' ');
        while (_screen.size() > rows) {
            if (_row < _screen.size() - 1) {
                _screen.removeLast();
            } else {
                _scrollback << text(_screen.takeFirst());
                --_row;
            }
        }
        _rows = rows;
        _columns = columns;
        while (_screen.size() < rows)
            _screen << blankRow();
        _column = std::min(_column, columns);
    }

    QStringList screen() const
    {
        QStringList lines;
        for (const QList<char32_t> &row : _screen)
            lines << text(row);
        return lines;
    }
    QStringList scrollback() const { return _scrollback; }
    QStringList everything() const { return _scrollback + screen(); }
    // How often a line ran past the last column and went on on the next row.
    int wraps() const { return _wraps; }
    // The controls and escape sequences met that a live screen has no business sending.
    QStringList unknown() const { return _unknown; }

private:
    static constexpr char32_t kWideRest = 0; // the second cell of a wide character

    QList<char32_t> blankRow() const { return QList<char32_t>(_columns, U' '); }

    static QString text(const QList<char32_t> &row)
    {
        QList<char32_t> shown;
        for (const char32_t c : row)
            if (c != kWideRest)
                shown << c;
        return QString::fromUcs4(shown.constData(), shown.size()).trimmed();
    }

    void lineFeed()
    {
        if (_row < _rows - 1) {
            ++_row;
            return;
        }
        _scrollback << text(_screen.takeFirst());
        _screen << blankRow();
    }

    void eraseBelow()
    {
        if (_row == 0 && _column == 0) {
            for (const QList<char32_t> &row : std::as_const(_screen))
                if (!text(row).isEmpty())
                    _scrollback << text(row);
        }
        for (int column = std::min(_column, _columns); column < _columns; ++column)
            _screen[_row][column] = U' ';
        for (int row = _row + 1; row < _rows; ++row)
            _screen[row] = blankRow();
    }

    void escape(char32_t final)
    {
        const int count = _parameters.isEmpty() ? 1 : std::max(1, _parameters.toInt());
        _column = std::min(_column, _columns - 1); // a move ends a pending line break
        if (final == U'A' && !_parameters.contains(';'))
            _row = std::max(0, _row - count);
        else if (final == U'B' && !_parameters.contains(';'))
            _row = std::min(_rows - 1, _row + count);
        else if (final == U'J' && _parameters.isEmpty())
            eraseBelow();
        else if (final == U'K' && _parameters == QLatin1String("2"))
            _screen[_row] = blankRow();
        else
            _unknown << QStringLiteral("ESC[%1%2").arg(_parameters, QChar(final));
    }

    void take(char32_t c)
    {
        if (_inEscape) {
            if (_parameters.isEmpty() && !_bracket) {
                if (c == U'[') {
                    _bracket = true;
                    return;
                }
                _unknown << QStringLiteral("ESC %1").arg(QChar(c));
                _inEscape = false;
                return;
            }
            if ((c >= U'0' && c <= U'9') || c == U';' || c == U'?') {
                _parameters += QChar(c);
                return;
            }
            escape(c);
            _inEscape = false;
            return;
        }
        if (c == 0x1B) {
            _inEscape = true;
            _bracket = false;
            _parameters.clear();
            return;
        }
        if (c == U'\r') {
            _column = 0;
            return;
        }
        if (c == U'\n') {
            lineFeed();
            return;
        }
        const int width = ::wcwidth(static_cast<wchar_t>(c));
        if (width < 0) {
            _unknown << QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            return;
        }
        if (width == 0)
            return; // a mark on the character before
        if (_column + width > _columns) {
            ++_wraps;
            lineFeed();
            _column = 0;
        }
        _screen[_row][_column] = c;
        if (width == 2 && _column + 1 < _columns)
            _screen[_row][_column + 1] = kWideRest;
        _column += width;
    }

    int _rows;
    int _columns;
    QList<QList<char32_t>> _screen;
    QStringList _scrollback;
    int _row = 0;
    int _column = 0; // == _columns: the line breaks at the next character
    int _wraps = 0;
    QStringList _unknown;
    bool _inEscape = false;
    bool _bracket = false;
    QString _parameters;
};

// A pseudo-terminal of a set size: the program writes to stream(); what it wrote is read on the
// other side as it comes, so that a long output never blocks the writer.
class PtyScreen
{
public:
    PtyScreen(int rows, int columns)
    {
        winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        int terminal = -1;
        if (::openpty(&_master, &terminal, nullptr, nullptr, &size) != 0)
            return;
        _stream = ::fdopen(terminal, "w");
        _reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                pollfd ready { _master, POLLIN, 0 };
                if (::poll(&ready, 1, 50) <= 0) {
                    if (_closed)
                        return;
                    continue;
                }
                const ssize_t size = ::read(_master, buffer, sizeof buffer);
                if (size <= 0)
                    return; // EIO: the writing side is closed
                const std::lock_guard<std::mutex> lock(_mutex);
                _bytes.append(buffer, size);
            }
        });
    }
    ~PtyScreen()
    {
        close();
        if (_master >= 0)
            ::close(_master);
    }

    bool isValid() const { return _stream != nullptr; }
    FILE *stream() const { return _stream; }

    // As SIGWINCH tells a program: the size changes on the terminal side.
    void resize(int rows, int columns)
    {
        winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(_master, TIOCSWINSZ, &size);
    }

    // What was written so far, once it has all come through, and not given before.
    QByteArray take()
    {
        if (_stream)
            std::fflush(_stream);
        // The pseudo-terminal hands the bytes on at once; a quiet spell says they are all here.
        qsizetype seen = -1;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::lock_guard<std::mutex> lock(_mutex);
            if (_bytes.size() == seen)
                break;
            seen = _bytes.size();
        }
        const std::lock_guard<std::mutex> lock(_mutex);
        QByteArray taken = _bytes.mid(_given);
        _given = _bytes.size();
        return taken;
    }

    // Closes the program's side; what it wrote stays to take().
    void close()
    {
        if (_stream) {
            std::fclose(_stream);
            _stream = nullptr;
        }
        _closed = true;
        if (_reader.joinable())
            _reader.join();
    }

private:
    int _master = -1;
    FILE *_stream = nullptr;
    std::thread _reader;
    std::atomic<bool> _closed { false };
    std::mutex _mutex;
    QByteArray _bytes;
    qsizetype _given = 0;
};
