#pragma once
// Recovery of recordings cut off by a crash, a kill or a power loss: the
// movie files still on the pending list (PendingRecordings.h) are looked at
// once, at the next start. A file that plays stays and is counted as kept; a
// file that holds no media at all is deleted; anything else stays. The
// result names the deleted and the unplayable files, so the user is told of
// every cut-off recording, not only of those that play.
//
// Deletion is guarded, because the paths come from a file the user (or
// anyone) can edit: a file is deleted only when it lies inside one of the
// recordings folders ("Videos" of the media base, preferred or fallback), is
// a regular file (a symbolic link is never followed, the path is resolved
// through its real folder), and holds no media at all: it has no bytes, or
// its atoms prove that no sample byte is in it (MovieFileScan.h: a file type
// atom, headers and zero padding only, what a recording cut off before its
// first fragment leaves). A file that may hold media but does not play is
// kept and reported; so is a file without media outside the recordings
// folders.
//
// Blocking file reads (one movie at a time): run the pass off the main
// thread, when no recording runs or is being finalised, and report the
// result on the main thread. Lines go to standard output with the tag
// "[OrphanedRecordingRecovery] ".

#include "platform/DefaultsStore.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>

namespace tolvek::capture {

enum class RecordingCondition : uint8_t {
    playable,    // a movie with a duration above 0 whose first packet reads
    noMedia,     // no bytes, or headers without a single sample byte
    unreadable,  // may hold media but does not open or play: kept
};

struct RecordingInspection {
    RecordingCondition condition = RecordingCondition::unreadable;
    QString error;  // why the file could not be read; empty otherwise
};

// Reads the file (through the media layer) and says what it holds.
RecordingInspection inspectRecording(const QString& path);

// The recordings folders: "Videos" below the preferred and the fallback
// media base (those that exist).
QStringList recordingFolders();

// Deletes the file when it is a regular file inside one of the folders and
// still the same file (device and inode) as `path` names when called;
// the reason otherwise. Never follows a symbolic link of the file itself.
Status<QString> deleteRecordingInside(const QString& path, const QStringList& folders);

struct OrphanedRecordingRecoveryResult {
    int kept = 0;       // playable files left in place
    int discarded = 0;  // files without media, deleted
    QStringList discardedPaths;
    // Files kept although they do not play: they have bytes that could not be
    // read, or they could not be deleted safely. Shown to the user.
    QStringList keptUnplayable;

    // Something to tell the user: a kept, a deleted or an unplayable file.
    bool hasNews() const { return kept > 0 || discarded > 0 || !keptUnplayable.isEmpty(); }

    bool operator==(const OrphanedRecordingRecoveryResult&) const = default;
};

// The recovery pass over the stored list: only ".mov" files whose names do
// not begin with "prewarm_" are candidates; with none, nothing changes and
// (0, 0) is returned. Otherwise the key is removed before any file is looked
// at (a cut-off recording shows up in one pass only), files no longer there
// are skipped, and each other file is inspected and kept or deleted.
OrphanedRecordingRecoveryResult collectOrphanedRecordings(DefaultsStore& defaults,
                                                          const QStringList& folders = recordingFolders());

}  // namespace tolvek::capture
