#!/bin/sh
# lane_object_check.sh NM OBJECT...: fails when a lane build's object (AVX2,
# AVX-512 or the emulated sixteen lanes) defines a weak or unique symbol (an
# inline function or a template instance), which the linker could choose over
# a baseline object's copy of the same code; and when one of the lane
# objects is missing from the list.
nm="$1"
shift
found=""
for o in "$@"; do
    case "$o" in
    *avx2*|*avx512*|*x16emu*)
        found="$found ${o##*/}"
        if "$nm" -C "$o" | grep -E ' [WVuwv] '; then
            echo "$o: defines shared code" >&2
            exit 1
        fi
        ;;
    esac
done
for want in vodivo_cpu_avx2 vodivo_cpu_avx512 vodivo_cpu_x16emu; do
    case "$found" in
    *"$want".*) ;;
    *)
        echo "no $want object among the checked ones" >&2
        exit 1
        ;;
    esac
done
exit 0
