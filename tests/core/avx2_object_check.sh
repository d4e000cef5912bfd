#!/bin/sh
# avx2_object_check.sh NM OBJECT...: fails when an AVX2 object defines a weak
# or unique symbol (an inline function or a template instance), which the
# linker could choose over a baseline object's copy of the same code.
nm="$1"
shift
for o in "$@"; do
    case "$o" in
    *avx2*)
        if "$nm" -C "$o" | grep -E ' [WVuwv] '; then
            echo "$o: defines shared code" >&2
            exit 1
        fi
        ;;
    esac
done
exit 0
