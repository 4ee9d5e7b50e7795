#!/usr/bin/env bash
# The shipped Windows programs as Explorer shows them: each carries version information with the
# project's version and an icon, tsmerge.exe its own manifest (UTF-8, long paths), and a release
# build holds no symbols.
# Usage: program_resources.sh MINGW_PREFIX VERSION BUILD_TYPE TSMERGE_EXE [TSMERGE_GUI_EXE]
set -uo pipefail
prefix=$1 version=$2 type=$3
shift 3
fail() { echo "FAIL: $*"; exit 1; }

# The resource types a program's resource directory holds, by number.
resource_types() {
  "$prefix-objdump" -p "$1" | sed -n '/The .rsrc Resource Directory section/,$p' |
    sed -n 's/^[0-9a-f]\{3\}   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p'
}

for exe in "$@"; do
  name=$(basename "$exe")
  types=" $(resource_types "$exe" | tr '\n' ' ')"
  # RT_ICON 3, RT_GROUP_ICON 14, RT_VERSION 16, RT_MANIFEST 24.
  for type_id in 3 e 10 18; do
    [[ $types == *" $type_id "* ]] || fail "$name: no resource of type 0x$type_id (has:$types)"
  done
  strings=$("$prefix-strings" -e l "$exe")
  grep -qx "$version" <<<"$strings" || fail "$name: no version $version in its version information"
  grep -qx "$name" <<<"$strings" || fail "$name: its version information does not name it"
  if [ "$type" = Release ]; then
    symbols=$("$prefix-nm" "$exe" 2>&1)
    [[ $symbols == *"no symbols"* ]] || fail "$name: not stripped ($(wc -l <<<"$symbols") symbols)"
  fi
  echo "$name: icon, manifest, version $version${type:+, $type}"
done
grep -q activeCodePage <("$prefix-strings" "$1") || fail "$(basename "$1"): no UTF-8 manifest"
echo "program resources passed"
