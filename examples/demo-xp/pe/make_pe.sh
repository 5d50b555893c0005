#!/bin/sh
# Rebuilds the demo machine's PE files (listed in programs.txt) below
# ../drive_c with the mingw-w64 tool-chain. The results are committed, so a
# build needs no cross compiler; run this only after changing programs.txt.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
drive="$here/../drive_c"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -v '^#' "$here/programs.txt" | grep -v '^$' | while IFS='|' read -r path kind version company description; do
  rel=$(printf '%s' "$path" | sed -e 's/^C:\\//' -e 's/\\/\//g')
  out="$drive/$rel"
  mkdir -p "$(dirname "$out")"
  name=$(basename "$out")
  objs=""
  if [ -n "$company$description" ]; then
    commas=$(printf '%s' "$version" | tr '.' ',')
    cat > "$work/v.rc" <<RC
1 VERSIONINFO
FILEVERSION $commas
PRODUCTVERSION $commas
FILEFLAGSMASK 0x3F
FILEOS 0x40004
FILETYPE $( [ "$kind" = dll ] && echo 2 || echo 1 )
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "$company"
      VALUE "FileDescription", "$description"
      VALUE "FileVersion", "$version"
      VALUE "InternalName", "$name"
      VALUE "OriginalFilename", "$name"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x0409, 0x04B0
  END
END
RC
    i686-w64-mingw32-windres -O coff -o "$work/v.o" "$work/v.rc"
    objs="$work/v.o"
  fi
  printf 'int entry(void) { return 0; }\n' > "$work/e.c"
  shared=""
  [ "$kind" = dll ] && shared="-shared"
  i686-w64-mingw32-gcc $shared -nostdlib -s -Os -Wl,--no-insert-timestamp -Wl,-e,_entry \
    -o "$out" "$work/e.c" $objs
  echo "built $rel"
done
