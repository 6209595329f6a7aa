#!/bin/bash
# Fails when a text that the sources translate with _() has no English translation.
#   check-catalog.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$src"
find Share service tools -name '*.cpp' -o -name '*.h' | sort > "$work/files"
xgettext -k_ -kwxTRANSLATE --from-code=UTF-8 -C -f "$work/files" -o "$work/sources.pot" 2>/dev/null
sed -i 's/charset=CHARSET/charset=UTF-8/' "$work/sources.pot"
if [ ! -s "$work/sources.pot" ]; then
    echo "no translated texts found in the sources"
    exit 0
fi
count=$(grep -c '^msgid ' "$work/sources.pot" || true)
echo "texts translated by the sources: $count"
# Texts of the catalog that no source uses yet are fine; a source text without translation is not.
msgcmp LANG/en_US/Kestrum.po "$work/sources.pot" 2>&1 | grep -v 'this message is not used' || true
msgcmp LANG/en_US/Kestrum.po "$work/sources.pot" 2>/dev/null
echo "every one has an English translation"
