#pragma once

#include <QDateTime>
#include <QString>

// Which records a query asks for; an empty field asks nothing of its column. The rows come
// newest first (by their start).
struct HistoryFilter
{
    QString serial; // the instrument's serial number, exactly
    QString model;
    QString stationName;
    QString outcome;
    QDateTime since; // started at or after
    QDateTime until; // started at or before
    int limit = 0; // at most this many rows; 0: all
};
