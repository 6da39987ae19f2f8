#include "commandline/wrapping.h"

namespace CommandLine {

QStringList fill(const QString &line, int indent, int width)
{
    // An indentation as wide as the line would leave no room to go on: each cut would give back
    // the same line.
    if (indent >= width)
        indent = 0;
    QStringList lines;
    QString current = line;
    while (current.size() > width) {
        qsizetype cut = current.lastIndexOf(QLatin1Char(' '), width);
        // A blank inside the indentation is no place to break; a word wider than the line
        // stays whole.
        if (cut <= indent)
            cut = current.indexOf(QLatin1Char(' '), width);
        if (cut < 0)
            break;
        lines << current.left(cut);
        current = QString(indent, QLatin1Char(' ')) + current.mid(cut + 1).trimmed();
    }
    lines << current;
    return lines;
}

QString wrapped(const QString &text, int width)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.size() <= width) {
            lines << line;
            continue;
        }
        // Where the text starts: after the leading blanks, and after a first column if a run
        // of two blanks ends one.
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
            ++indent;
        const qsizetype gap = line.indexOf(QStringLiteral("  "), indent);
        if (gap > 0) {
            qsizetype start = gap;
            while (start < line.size() && line.at(start) == QLatin1Char(' '))
                ++start;
            if (start < line.size())
                indent = start;
        }
        lines << fill(line, int(indent), width);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace CommandLine
