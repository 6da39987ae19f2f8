#pragma once

#include "records/recordedcommand.h"
#include "session/coursetexts.h"
#include "session/outcome.h"
#include "session/plaintext.h"
#include "session/sessionevent.h"

#include <QList>
#include <QString>

#include <optional>

class InstrumentSession;

// Shows a run to its reader: people at a terminal, a log without one, or a script (JSON).
class Reporter
{
public:
    using Command = RecordedCommand;

    virtual ~Reporter() = default;

    virtual void sessionEvent(const InstrumentSession &session, const SessionEvent &event) = 0;
    // A line that concerns the whole run (not one port), e.g. that the update was declined.
    virtual void note(const QString &text) = 0;
    // Something the person at the terminal must read now, e.g. what stopping would cost. It
    // goes where diagnostics go, so that it reaches them whatever standard output is.
    virtual void warning(const QString &text) { note(text); }
    // Around the confirmation prompt: live output must stand still while the user reads it.
    virtual void pause() { }
    virtual void resume() { }
    // The run is over: the table, or the results.
    virtual void finish(Command command, const QList<const InstrumentSession *> &sessions) = 0;
};

// Texts shared by the renderers.
namespace Report {

using WindowCourse::kStepCount; // the window's "Step n of 8"

// "ERROR: " and the text on one line: the engine's texts may hold line breaks for a dialog.
QString errorLine(const QString &port, const QString &text);
using PlainText::oneLine;
QString bytes(qint64 count); // "146656"
QString rate(double bytesPerSecond); // "1.2 kB/s"
using PlainText::duration;
QString table(Reporter::Command command, const QList<const InstrumentSession *> &sessions);
// `rows` (the first one the headings) as lines of left-aligned columns two blanks apart.
QString alignedColumns(const QList<QStringList> &rows);

} // namespace Report
