#!/usr/bin/env bash
# The installed program: `cmake --install` into a temporary prefix and the
# Debian package (cpack, unpacked with dpkg-deb) each hold the binary, the
# plug-in, the desktop entry (with the tolvek: URL handler), the icons and
# the metainfo in their FHS/XDG places; desktop-file-validate and appstreamcli
# accept the files; the program starts from the desktop entry's Exec line and
# loads its plug-in from beside its binary; the package depends on the Qt and
# FFmpeg libraries the binary links.
set -uo pipefail
binary=$1
helpers=$2
build=$3
source "$(dirname "$0")/e2e-lib.sh"
unset TOLVEK_VERBOSE QT_LOGGING_RULES
export XDG_STATE_HOME=$work/home/.local/state XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
echo '{"oscControlEnabled": false, "webInterfaceEnabled": false}' > "$settings_file"

check_tree() {  # root of an installed /usr-like tree
  local root=$1 f
  for f in bin/tolvek lib/tolvek/plugins/libtolvek-updater.so share/applications/org.tolvek.Tolvek.desktop \
           share/metainfo/org.tolvek.Tolvek.metainfo.xml share/icons/hicolor/scalable/apps/org.tolvek.Tolvek.svg \
           share/icons/hicolor/48x48/apps/org.tolvek.Tolvek.png share/icons/hicolor/256x256/apps/org.tolvek.Tolvek.png \
           share/man/man1/tolvek.1.gz; do
    [ -e "$root/$f" ] || fail "$root lacks $f"
  done
  [ "$(identify -format '%wx%h' "$root/share/icons/hicolor/256x256/apps/org.tolvek.Tolvek.png")" = 256x256 ] ||
    fail "the 256 px icon is not 256 px"
  desktop-file-validate "$root/share/applications/org.tolvek.Tolvek.desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "$root/share/metainfo/org.tolvek.Tolvek.metainfo.xml" > "$work/appstream.txt" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/appstream.txt")"
  grep -q '^MimeType=.*x-scheme-handler/tolvek;' "$root/share/applications/org.tolvek.Tolvek.desktop" ||
    fail "no tolvek: URL handler"
  # The manual page reads without a warning and names every option --help lists.
  zcat "$root/share/man/man1/tolvek.1.gz" > "$work/tolvek.1" || fail "the manual page is not gzip"
  groff -ww -z -man -Tutf8 "$work/tolvek.1" > "$work/groff.txt" 2>&1 && [ ! -s "$work/groff.txt" ] ||
    fail "groff warns on the manual page: $(cat "$work/groff.txt")"
  groff -man -Tutf8 -P-cbou "$work/tolvek.1" 2>/dev/null > "$work/manual.txt"
  for option in $(env -u DISPLAY "$binary" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
    grep -qF -- "$option" "$work/manual.txt" || fail "the manual page does not name $option"
  done
  # The desktop entry's command, with its binary from the tree.
  exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/org.tolvek.Tolvek.desktop")
  read -r -a command <<<"${exec_line//%u/}"
  [ "$(PATH=$root/bin:$PATH "${command[@]}" --version)" = "$("$binary" --version)" ] || fail "--version from $root"
  : > "$work/program.txt"
  (PATH=$root/bin:$PATH with_core_dumps "${command[@]}") >> "$work/program.txt" 2>&1 &
  app_pid=$!
  wait_for 60 grep -q "^Quit: " "$work/program.txt" || fail "the program from $root did not start"
  grep -q "$root/lib/tolvek/plugins/libtolvek-updater.so" "/proc/$app_pid/maps" ||
    fail "the program from $root did not load its plug-in"
  stop_program
}

cmake --install "$build" --prefix "$work/prefix" > "$work/install.txt" || fail "cmake --install: $(cat "$work/install.txt")"
check_tree "$work/prefix"

(cd "$work" && cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake") > "$work/cpack.txt" 2>&1 ||
  fail "cpack: $(tail -20 "$work/cpack.txt")"
deb=$(ls "$work"/package/tolvek_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6core6 libqt6widgets6 libavcodec59 qt6-image-formats-plugins; do
  grep -q "$package" <<<"$depends" || fail "the package does not depend on $package"
done
dpkg-deb -x "$deb" "$work/deb"
check_tree "$work/deb/usr"
echo "PASS"
