# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that run Wine. `wine_env FOLDER` puts the Wine prefix, and everything
# that Wine writes for a desktop (menus, file associations, caches: the home and the XDG folders),
# inside FOLDER, which the caller removes at its end; Wine's menu builder does not run at all, nor
# do its Mono and Gecko installers. Nothing of a run is left in the real home. TMPDIR goes inside
# FOLDER too: Debian's Wine makes its server folder there (wine-XXXXXX/server-*/, with a lock and
# a socket), which outlives the server.
wine_env() {
  local home=$1/home
  mkdir -p "$home" "$1/tmp"
  export TMPDIR=$1/tmp
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
  export WINEPREFIX=$1/prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}
