#pragma once

#include <QString>

// Where the records for a server stand after an attempt to send them.
struct HistorySync
{
    int sent = 0; // records the server took in this attempt
    int waiting = 0; // records still in the outbox for that server
    QString error; // why the rest wait: the server down, refused, ...; empty when all went
};
