# What the fuzz scripts share; sourced, not run. The caller sets `root` (the repository), `out`
# (the fuzz build folder), `seconds` and optionally `runs` (executions per target).

# Installs clang and its libFuzzer runtime when they are missing.
fuzz_install_clang() {
    local packages=(clang-14 libclang-rt-14-dev) missing=() p sudo=""
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Runs the target `$out/<target>_fuzzer` on its corpus and seeds for `seconds` (or `runs`
# executions, whichever comes first) with inputs up to `max_len` bytes; further arguments go to
# libFuzzer. Logs, should anything log, go to a scratch home. Fails on any finding.
fuzz_run() {
    local target=$1 max_len=$2
    shift 2
    local corpus="$out/corpus/$target" log="$out/$target.log" home
    local bounds=(-max_total_time="$seconds")
    [ -n "${runs:-}" ] && bounds+=(-runs="$runs")
    mkdir -p "$corpus"
    home=$(mktemp -d)
    echo "Running $target for ${seconds}s${runs:+ or $runs executions}"
    if ! (cd "$out" && HOME="$home" "./${target}_fuzzer" "${bounds[@]}" -timeout=10 \
            -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$out/$target-" "$@" \
            "$corpus" "$root/fuzz/seeds/$target") 2>"$log"; then
        rm -rf "$home"
        tail -n 60 "$log" >&2
        echo "$target: FAILED, see $log" >&2
        return 1
    fi
    rm -rf "$home"
    local executions
    executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    echo "$target: $executions executions, no crash, hang or sanitizer report"
}
