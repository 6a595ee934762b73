#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
"$(dirname "${BASH_SOURCE[0]}")"/install-packages.sh cmake ninja-build g++ clang libclang-rt-dev libgtest-dev pkg-config python3 python3-dbf locales
# The conversions are tested under a locale whose decimal point is a comma;
# the national collation is checked against the collation of these locales.
for loc in de_DE pt_BR; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8" || echo "note: could not build the $loc.UTF-8 locale"
  fi
done
