# The machine root of a run from the source tree (sourced by tools/run.sh and
# by the tests that start the installer as a newcomer would).
#
# mw_machine_root prints the root to use: MW_ROOT as given, a relative one
# made absolute against the caller's current folder (the programs refuse a
# relative root); when MW_ROOT is unset or empty, a fresh scratch root, never
# the real "/" (that takes MW_ROOT=/ given on purpose). The elevated
# installer uses a machine root only when no user but root could change it,
# so a user who is not root gets one made by root: in /tmp, mode 0755.
mw_machine_root() {
  if [ -n "${MW_ROOT:-}" ]; then
    case "$MW_ROOT" in
      /*) printf '%s\n' "$MW_ROOT" ;;
      *) printf '%s\n' "$PWD/$MW_ROOT" ;;
    esac
    return 0
  fi
  local sudo="" root
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  root="$($sudo mktemp -d /tmp/mw-root.XXXXXX)" || return 1
  $sudo chmod 0755 "$root" || return 1
  printf '%s\n' "$root"
}
