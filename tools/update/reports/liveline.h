#pragma once

#include <QString>

// One instrument's live line on a terminal. It must never wrap (redrawing in place moves the
// cursor up one line per instrument), so it is fitted to the terminal's width: what tells how
// far the update is and how long it takes (percent, rate, time left) stays longest; the engine's
// text goes first, then the byte count, then the bar, then the step counter shrinks, and the
// port name is shortened last.
struct LiveLineParts
{
    QString port;
    int step = 0; // 1 to 8 while update mode is on; 0: no step counter
    double fraction = 0.0; // of the image echoed back, 0 to 1
    qint64 bytes = 0;
    qint64 total = 0;
    QString rate; // "1.0 kB/s"; empty until known
    QString timeLeft; // "1m23s left"; empty when unknown or done
    QString message; // the engine's current text
};

// `width`: the columns the line may fill.
QString fitLiveLine(const LiveLineParts &parts, int width);

constexpr int kFullBarWidth = 24; // characters between the brackets
constexpr int kShortBarWidth = 10;
