# What the fuzz scripts share; sourced, not run. A script calls fuzz_setup with its arguments,
# declares what it builds (below), then calls fuzz_build and fuzz_run per target:
#   includes               folders, relative to the repository, that the sources include from
#   <target>_sources       the sources a target needs besides fuzz/<target>_fuzzer.cpp
#   <target>_libs          what it links against (optional)
# fuzz_setup sets `root` (the repository), `out` (the fuzz build folder), `seconds` and `runs`
# (executions per target, empty: unbounded).

# The logger, which most targets need, and its libraries.
FUZZ_LOGGER=(Logger/src/Logger.cpp Logger/src/GlobalLogger.cpp Logger/src/LogDirectory.cpp
             Logger/src/RecordText.cpp)
FUZZ_LOG_LIBS=(-lboost_log_setup -lboost_log -lboost_filesystem -lboost_thread -lpthread)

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

# Reads [seconds per target, default 60] [executions per target] from the arguments (the usage
# line names $1 further arguments, which the script reads itself), installs clang and sets the
# folders. Objects go to $out/$2: each script has its own, as the flags differ between them.
fuzz_setup() {
    local more=$1 objects=$2
    shift 2
    seconds=${1:-60}
    runs=${2:-}
    local usage="usage: $0 [seconds per target] [executions per target]$more"
    case "$seconds" in '' | *[!0-9]*) echo "$usage" >&2; exit 2 ;; esac
    case "$runs" in *[!0-9]*) echo "$usage" >&2; exit 2 ;; esac
    fuzz_install_clang
    root=$(pwd)
    out="$root/build-fuzz"
    FUZZ_OBJECTS="$out/$objects"
    mkdir -p "$FUZZ_OBJECTS"
}

# Compiles the sources of the targets named as arguments (each object once) and links each
# target, all under the shared build lock. An object is rebuilt when its source, any header in
# the include folders, the script or this file is newer.
fuzz_build() {
    local flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                 -Wall -Wextra -DBOOST_LOG_DYN_LINK)
    local dir target source object
    for dir in "${includes[@]}"; do flags+=(-I"$root/$dir"); done
    echo "Building the fuzz targets in $out (waiting for the build lock)"
    {
        flock 9
        for target in "$@"; do
            local -n target_sources="${target}_sources"
            local objects=()
            for source in "${target_sources[@]}"; do
                object="$FUZZ_OBJECTS/$(basename "${source%.cpp}").o"
                if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ "$0" -nt "$object" ] ||
                    [ "${BASH_SOURCE[0]}" -nt "$object" ] ||
                    [ -n "$(find "${includes[@]}" -name '*.hpp' -newer "$object" -print -quit)" ]; then
                    clang++-14 "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
                fi
                objects+=("$object")
            done
            unset -n target_sources
            local -n target_libs="${target}_libs"
            clang++-14 "${flags[@]}" "fuzz/${target}_fuzzer.cpp" "${objects[@]}" "${target_libs[@]}" \
                -o "$out/${target}_fuzzer"
            unset -n target_libs
        done
    } 9>/tmp/zelto-build.lock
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
