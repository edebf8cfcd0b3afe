#pragma once
// The folders of recorded media: one base folder, then "Videos" (movies) or
// "CueSnaps" (photos), then the cleaned title, then the date:
//
//   <XDG documents>/Tolvek/Videos/Hamlet Act 1/2025-03-14/
//
// The base folder is ~/Documents/Tolvek (the XDG documents folder plus
// "Tolvek") when it can be made and passes a write probe; otherwise the
// application's own documents folder, ~/.local/share/Tolvek/Documents/Tolvek.
// Nothing is cached: a change of permissions takes effect at the next call.
// Warnings are printed with the "[CaptureCoordinator][Catalyst] " tag; none
// stops a recording or a photo.
//
// Stateless; runs on the caller's thread (the recording start and the photo
// paths), a handful of file-system calls per request. Each probe file has a
// name of its own, so concurrent probes never collide.

#include <QDateTime>
#include <QString>

namespace tolvek::capture {

enum class MediaKind : bool { movie, photo };

// "Videos" or "CueSnaps".
QString mediaKindFolderName(MediaKind kind);

// The title's folder name: sanitizedFileName of the title, cut to 255 bytes
// so that a long title never makes the folder impossible to create.
QString mediaTitleFolderName(const QString& title);

// The preferred base (<documents>/Tolvek) and the fallback base
// (<app data>/Documents/Tolvek); empty when no home folder is known.
QString preferredMediaBaseDirectory();
QString fallbackMediaBaseDirectory();

// The base folder: the preferred one, created and probed, else the fallback,
// created (and returned even when that fails). Empty only without a home.
QString mediaBaseDirectory();

// True when an empty probe file (".tolvek-write-probe-<UUID>") could be
// written into the folder and removed again.
bool isDirectoryWritable(const QString& folder);

// The folder for a file of that kind, title and date, created with its
// parents; the base folder when it cannot be created. Empty only without a home.
QString mediaOutputDirectory(MediaKind kind, const QString& title, const QDateTime& date);

}  // namespace tolvek::capture
