# Shared by the end-to-end benchmarks (sourced): one timed run of a command, and the
# fastest of several interleaved rounds of each case.

# timed COMMAND...: runs it once, its output dropped; prints "seconds peak-KB cpu-seconds"
# (CPU: user + system of all its threads).
timed() {
    local record
    record=$(mktemp)
    /usr/bin/time -f "%e %M %U %S" -o "$record" "$@" >/dev/null
    awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$record"
    rm -f "$record"
}

# best_of_rounds ARG: `run CASE ARG` for every case in CASES, ROUNDS times interleaved;
# fills best[CASE] (fastest wall seconds), cpu[CASE] (CPU seconds of that run) and
# peak[CASE] (largest peak KB of all runs), which the caller declares.
best_of_rounds() {
    local round c s kb cs
    for round in $(seq "$ROUNDS"); do
        for c in "${CASES[@]}"; do
            read -r s kb cs < <(run "$c" "$1")
            if [ -z "${best[$c]:-}" ] || awk -v a="$s" -v b="${best[$c]}" 'BEGIN{exit !(a < b)}'; then
                best[$c]=$s
                cpu[$c]=$cs
            fi
            if [ -z "${peak[$c]:-}" ] || [ "$kb" -gt "${peak[$c]}" ]; then
                peak[$c]=$kb
            fi
        done
    done
}
