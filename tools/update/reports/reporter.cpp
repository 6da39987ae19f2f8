/*
 * Formats the texts that several reporters share: error lines, byte counts, rates and the closing
 * table. table() turns the sessions into rows of cells, headings first, and alignedColumns()
 * measures and pads them. The functions keep no state and return strings, leaving the choice of
 * stream to the caller.
 */
#include "reports/reporter.h"

#include "reports/screentext.h"

#include "session/instrumentsession.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Report {

QString errorLine(const QString &port, const QString &text)
{
    return port + QStringLiteral(": ERROR: ") + oneLine(text);
}

QString bytes(qint64 count)
{
    return QString::number(count);
}

QString rate(double bytesPerSecond)
{
    // A kB is 1000 bytes here: 1234 gives "1.2 kB/s", and 999 stays "999 B/s".
    if (bytesPerSecond >= 1000.0)
        return QString::number(bytesPerSecond / 1000.0, 'f', 1) + QStringLiteral(" kB/s");
    return QString::number(qRound(bytesPerSecond)) + QStringLiteral(" B/s");
}

QString table(Reporter::Command command, const QList<const InstrumentSession *> &sessions)
{
    QList<QStringList> rows;
    if (command == Reporter::Command::Info)
        rows << QStringList { "PORT", "MODEL", "SERIAL", "VERSION", "RESULT" };
    else
        rows << QStringList { "PORT", "MODEL", "SERIAL", "BEFORE", "VERSION", "RESULT", "TIME" };
    for (const InstrumentSession *session : sessions) {
        QStringList row { session->portName(), session->model(), session->serialNumber() };
        // The cells must be added in the order of the headings above. The columns for the earlier
        // version and the time exist only for commands other than Info, so both tests have to
        // agree with the choice of headings.
        if (command != Reporter::Command::Info)
            row << session->versionBefore();
        row << session->installedVersion() << outcomeSummary(session->outcome());
        if (command != Reporter::Command::Info)
            row << duration(double(session->elapsedMs()) / 1000.0);
        // An empty cell would look like a gap between columns, so it gets a dash.
        for (QString &cell : row)
            if (cell.isEmpty())
                cell = QStringLiteral("-");
        rows << row;
    }
    return alignedColumns(rows);
}

QString alignedColumns(const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return {};
    // Columns on the screen, not characters: a serial number in fullwidth digits takes two a
    // digit, and the columns after it must still line up.
    QList<int> widths(rows.constFirst().size(), 0);
    // The first row sets the number of columns that are measured.
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], ScreenText::width(row.at(i)));
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        // A cell is filled up to its column's width plus 2: one of width 5 in a column of 8 gets 5
        // blanks. The last cell gets none, so lines have no trailing blanks.
        for (qsizetype i = 0; i < row.size(); ++i) {
            line += row.at(i);
            if (i + 1 < row.size())
                line += QString(widths.value(i) + 2 - ScreenText::width(row.at(i)),
                                QLatin1Char(' '));
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

} // namespace Report
