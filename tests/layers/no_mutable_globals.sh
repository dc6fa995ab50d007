#!/bin/sh
# Fails when a layer below the server holds process-wide mutable state: when one of its object
# files defines a mutable global (a data symbol of kind B or D that other object files can see),
# or refers to such a global that another layer defines. Constant data (kind R), vtables,
# typeinfo, function-local statics and file-local symbols (lower-case kinds) do not count.
# Usage: no_mutable_globals.sh NM TOP_LIBRARY LIBRARY...
# Every library is a static library of one layer; TOP_LIBRARY (the server) may define globals,
# the LIBRARY ones (the top one too, when listed) may neither define nor use any.
set -eu
nm="$1"
top="$2"
shift 2

# "object name" for every mutable global defined by the libraries given.
mutable_globals() {
  "$nm" -C -A --defined-only "$@" 2>/dev/null |
    awk '{ kind = $2; if (kind != "B" && kind != "D") next;
           name = $0; sub(/^[^ ]* [^ ]* /, "", name);
           if (name ~ /^(guard variable for|vtable for|VTT for|construction vtable for|typeinfo for|typeinfo name for|DW\.ref\.)/) next;
           if (name ~ /\)::/) next;  # a function-local static
           if (name ~ /^(__odr_asan|___asan_gen|__asan_|__tsan_|__ubsan_|__sancov_)/) next;  # made by a sanitizer
           object = $1; sub(/:[0-9a-fA-F]*$/, "", object);
           print object " " name }'
}

all=$(mktemp)
trap 'rm -f "$all"' EXIT
mutable_globals "$top" "$@" | sed 's/^[^ ]* //' | sort -u >"$all"

failed=0
for library in "$@"; do
  defined=$(mutable_globals "$library")
  if [ -n "$defined" ]; then
    echo "$defined" | sed 's/^/defines a mutable global: /'
    failed=1
  fi
  used=$("$nm" -C -A --undefined-only "$library" 2>/dev/null |
         awk '{ name = $0; sub(/^[^ ]* *U /, "", name); object = $1; sub(/:$/, "", object);
                print object "\t" name }' |
         awk -F '\t' 'NR == FNR { known[$0] = 1; next } ($2 in known) { print $1 " " $2 }' "$all" -)
  if [ -n "$used" ]; then
    echo "$used" | sed 's/^/uses a mutable global: /'
    failed=1
  fi
done
exit $failed
