#!/usr/bin/env bash
# Installs the Python binding with pip into a scratch folder, offline and without build isolation
# (Debian's setuptools builds it), then runs the binding's tests against that installed copy.
# Usage: python_package_test.sh <python> <bindings/python> <tests folder>
set -euo pipefail
python=$1
source=$2
tests=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# pip builds in the folder it is given: a copy keeps the source tree clean.
cp -r "$source" "$work/src"
PIP_ROOT_USER_ACTION=ignore "$python" -m pip install --quiet --disable-pip-version-check --no-index \
  --no-build-isolation --target "$work/site" "$work/src"
installed=$(cd "$work" && PYTHONPATH="$work/site" "$python" -c 'import korvel, os; print(os.path.dirname(korvel.__file__))')
if [ "$installed" != "$work/site/korvel" ]; then
  echo "korvel was imported from $installed, not from the installed copy" >&2
  exit 1
fi
PYTHONPATH="$work/site" "$python" -m pytest -q -p no:cacheprovider "$tests"
