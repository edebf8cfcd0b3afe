#pragma once
// Where the program keeps its files (XDG locations).
//
//   documents   the user's Documents folder (XDG_DOCUMENTS_DIR, else ~/Documents)
//   mediaBase   <documents>/Tolvek: recordings and photos
//   appData     ~/.local/share/Tolvek (XDG_DATA_HOME)
//   caches      ~/.cache/Tolvek (XDG_CACHE_HOME)
//   config      ~/.config/Tolvek (XDG_CONFIG_HOME): the defaults store
//   state       ~/.local/state/Tolvek (XDG_STATE_HOME): the developer log
//   plugIns     <executable dir>/../lib/tolvek/plugins, absolute
//
// Each getter returns an empty string when the location cannot be determined
// (no HOME). Nothing is created on disk by these calls except where noted.

#include <QString>

namespace tolvek::AppPaths {

QString documents();
QString mediaBase();
QString appData();
QString caches();
QString config();
QString state();
QString plugIns();

// Creates the folder (and parents); true when it exists afterwards.
bool ensureFolder(const QString& path);

}  // namespace tolvek::AppPaths
