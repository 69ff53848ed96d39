// The check nrd-check makes of a database file, run in the test's own process: the index check and
// the table check over a read-only open. The tests that only want to know a written file is sound use it
// instead of starting the tool (a process start of its own for every check); the tool's command line is
// tested with the tool.
#pragma once

#include <QString>

#include <string>

// "ok" when both checks find the file sound; otherwise what they say, or "cannot check: " and the
// engine's message when the file cannot be opened or the check cannot go on (where the tool exits 2).
std::string CheckDatabase(const QString& path);
