# Sourced before running Windows builds under Wine: a scratch prefix, no
# crash debugger (a crashing test must not exit 0), no desktop integration.
export WINEPREFIX="${WINEPREFIX:-$(mktemp -d /tmp/zuruvar-wine.XXXXXX)}"
export HOME="${WINE_HOME:-$WINEPREFIX/home}"
mkdir -p "$HOME"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
wineserver -p >/dev/null 2>&1 </dev/null
wineboot --init >/dev/null 2>&1 </dev/null
