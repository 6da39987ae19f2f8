#pragma once

struct Request;

// The `station` command: its slots checked, its log opened, its screen or JSON chosen, then the
// station runs until it is stopped. Returns the exit code.
int runStationCommand(const Request &request);
