#pragma once

class SqlConnection;
class QString;

// The schema's version that this program writes: the last of its migrations.
int historySchemaVersion();

// The history's tables made, or brought up to this program's version by its migrations in
// order, in one transaction that other writers wait for. A database of a newer version is
// refused with the reason in `error` and left exactly as it is. A SQLite file is also set to its
// write-ahead journal here, once it is known to be of a version this program may change.
bool prepareHistorySchema(SqlConnection &connection, QString *error);
