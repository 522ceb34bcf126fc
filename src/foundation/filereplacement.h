#pragma once
// Replacing a file's content so that a failed write never costs the old
// content: the new bytes go to a temporary file beside it (QSaveFile), are
// flushed and synced, and only then renamed over the old file.
//
// QSaveFile alone is not enough: its writes are buffered, and a write that
// fails only when the buffer is flushed (a full disk, ENOSPC) can leave an
// empty or short temporary file that commit() still renames over the old
// file. commitReplacement checks the flush and the sync itself and cancels
// on any failure.
#include <QByteArray>
#include <QSaveFile>
#include <QString>

// Finishes a QSaveFile that the caller opened and wrote: flush, sync, then
// the rename. On any failure the temporary file is removed and the old file
// stays as it was: false with why in *error (the caller logs it).
bool commitReplacement(QSaveFile& file, QString* error = nullptr);

// Replaces the file at `path` by `data` the same way; false with why in
// *error when the old file stays.
bool replaceFileContent(const QString& path, const QByteArray& data, QString* error = nullptr);
