# The environment every Wine run of the tests shares.
# - 32-bit prefixes only: Talvor.dll is a 32-bit DLL.
# - No debug channels: Wine's own messages would mix with what the programs print.
# - A Chinese (PRC) locale for Wine: Wine takes the ANSI code page from the
#   locale, and the engine's text is code page 936 as on the Chinese Windows it
#   is made for. Only Wine gets it (the build machine need not have the locale).
# - No Mono or Gecko: their installers would ask to download.
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wine() { env LC_ALL=zh_CN.UTF-8 wine "$@"; }
wineboot() { env LC_ALL=zh_CN.UTF-8 wineboot "$@"; }
