#pragma once

struct Request;

// The `history` command: the rows the request's filter asks for, newest first, as a table, one
// JSON array or CSV; with --sync, what waits for the server is sent first and how it went is
// said. Returns the exit code.
int runHistoryCommand(const Request &request);
