#pragma once

// Characters an instrument might put into its serial number and version that must never reach a
// person as they are: line breaks, tabs, controls and direction overrides. One row each, with the
// serial number "4600<c>1234" and the version "9.8<c>7" as they must be shown or printed.
#include <QChar>
#include <QString>
#include <QtTest>

inline void addUnsafeInstrumentTextRows()
{
    QTest::addColumn<QString>("character"); // sent inside the serial number and the version
    QTest::addColumn<QString>("serial"); // as it must be shown
    QTest::addColumn<QString>("version");

    const QString replacement(QChar(0xFFFD));
    QTest::newRow("line feed") << "\n"
                               << "4600 1234"
                               << "9.8 7";
    QTest::newRow("tab") << "\t"
                         << "4600 1234"
                         << "9.8 7";
    QTest::newRow("DEL") << "\x7f"
                         << "4600" + replacement + "1234"
                         << "9.8" + replacement + "7";
    QTest::newRow("C1 CSI U+009B") << QString(QChar(0x9B)) << "4600" + replacement + "1234"
                                   << "9.8" + replacement + "7";
    QTest::newRow("right-to-left override U+202E") << QString(QChar(0x202E)) << "46001234"
                                                   << "9.87";
}
