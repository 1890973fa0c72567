// The service's log on standard output: one line per event, written by a thread of its own, so
// that a reader who stops reading (a paused terminal, a stuck log shipper) never holds up serving.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// The bytes of lines waiting for the reader; past them, lines are dropped and counted.
constexpr size_t LOG_QUEUE_BYTES = 1 << 20;

// "2026-01-31T12:00:00Z": the time each line starts with.
std::string UtcNow();

// A value a client or the model chose, as one field of one line: control characters (C1 ones,
// NEL, U+2028 and U+2029 among them), quotes, backslashes and any byte that is not part of valid
// UTF-8 are written as \xNN per byte.
std::string Escaped(const std::string &sValue);

// Starts the thread that writes the queued lines.
void StartLog();

// Queues one whole line, without its line end. Never waits for the reader: when the queue is
// full the line is dropped, and the count of dropped lines is logged once the reader catches up.
void WriteLog(std::string sLine);

// Writes what is queued, waiting at most `wait` for the reader to take it; returns false when the
// reader did not, leaving the writing thread to end with the process.
bool StopLog(std::chrono::milliseconds wait);
