#pragma once
// Whether the camera's own writes (alarm images, counters) fail for lack of
// space on the data root. The first write that fails for it says so where
// the operator looks (one level_1 line, the run state's warning, one
// "system" record); the first that succeeds afterwards says that space is
// back and clears the warning. Writes that fail for other reasons are left
// to their callers' own log lines.
//
// Any thread may report; the state is one atomic flag.
#include <QString>

class StorageSpaceNotice {
public:
    // A write of `what` to `path` failed with `error` (the operating
    // system's or SQLite's text).
    static void writeFailed(const QString& what, const QString& path, const QString& error);
    // A write to `path` succeeded.
    static void writeSucceeded(const QString& path);
    // Whether the data root is said to be full now.
    static bool full();
    // Whether `error` or the space left where `path` lives says the file
    // system is full.
    static bool outOfSpace(const QString& path, const QString& error);
};
