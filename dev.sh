#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs the service or the tests.
#   ./dev.sh run [address] [port]   build and serve HTTP (default 127.0.0.1 8080) with the default
#                                   project (BackendService/projects/default-project.xml)
#   ./dev.sh test                   build and run the whole test suite
#   ./dev.sh run-network [address] [port]  as run, with the network project: the amplifiers of
#                                   the emulator (./dev.sh emulator) reached over OCP.1
#   ./dev.sh emulator [options]     build and run ZeltoAmpEmulator (simulated amplifiers as AES70
#                                   devices over OCP.1; --help lists its options)
#   ./dev.sh asan | tsan            the test suite under AddressSanitizer+UBSan / ThreadSanitizer
#   ./dev.sh bench                  build (Release) and run the micro-benchmarks; bench/http/run.sh
#                                   measures the HTTP front end against nginx, bench/bral/run.sh
#                                   the application interface (/bral) with 200 amplifiers
#   ./dev.sh format [base]          check with clang-format (--dry-run -Werror) the C++ files
#                                   (.cpp, .hpp) changed against a base revision: the argument,
#                                   else $FORMAT_BASE, else the merge base with origin/main where
#                                   HEAD has commits of its own, else the previous commit
#   ./dev.sh package                build as for test (build/, RelWithDebInfo) and make the Debian
#                                   package build/zelto-backend_<version>_<arch>.deb with CPack
#                                   (the service as a systemd unit; see cmake/Package.cmake)
#   ./dev.sh package-check          package, then install, run, upgrade, remove and purge the
#                                   package on this machine (tools/package-check.sh; as root or
#                                   with sudo), then the same under systemd in a container
#                                   (tools/package-systemd-check.sh)
#   ./dev.sh deps                   only install the Debian packages
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build ccache git pkg-config
          libboost1.74-all-dev nlohmann-json3-dev libgtest-dev libgmock-dev googletest
          libbenchmark-dev nodejs npm clang-format
          # libFuzzer's FuzzedDataProvider.h, for the fuzz seed replays (fuzz/CMakeLists.txt)
          libclang-rt-14-dev
          # CPack's DEB generator tells the programs to hand to dpkg-shlibdeps with file(1)
          file)

deps() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        # A nodejs build that bundles npm (NodeSource's) conflicts with the Debian npm package.
        [ "$p" = npm ] && command -v npm >/dev/null && continue
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}

tests() {
    local dir=$1
    # The event stream tests check the service with an independent client from npm, and the
    # OCP.1 codec tests check against an independent AES70 library from npm; the OpenAPI
    # description is validated and checked against the service with validators from npm.
    local npm_dir
    for npm_dir in tools/sse-client tools/aes70-check tools/openapi-check; do
        if [ ! -d "$npm_dir/node_modules" ]; then
            npm ci --prefix "$npm_dir" --no-audit --no-fund
        fi
    done
    # Each case runs in its own process; logs of the run go to a scratch HOME.
    local home
    home=$(mktemp -d)
    HOME="$home" ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300
    rm -rf "$home"
}

# The Debian package of the build in build/ (the same build as `test`, so that CI compiles
# nothing twice) with CPack's DEB generator; prints the package's path and leaves it in
# PACKAGE_DEB.
PACKAGE_DEB=""
package() {
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # Only the package of this version: an older one left in build/ is not what was just made.
    rm -f build/zelto-backend_*.deb
    (cd build && cpack -G DEB)
    local debs=(build/zelto-backend_*.deb)
    if [ ! -f "${debs[0]}" ]; then
        echo "package: cpack made no build/zelto-backend_*.deb" >&2
        return 1
    fi
    PACKAGE_DEB=${debs[0]}
    echo "package: $PACKAGE_DEB"
}

# The revision `format` compares with by default: the merge base with origin/main where HEAD has
# commits of its own (a branch); on main itself, where that base is HEAD, the previous commit.
# Where there is neither (a single commit) it prints nothing: every tracked C++ file is checked.
format_base() {
    local base
    if git rev-parse -q --verify origin/main >/dev/null &&
        base=$(git merge-base HEAD origin/main) && [ "$base" != "$(git rev-parse HEAD)" ]; then
        echo "$base"
    elif git rev-parse -q --verify HEAD~1 >/dev/null; then
        echo HEAD~1
    fi
}

# Checks the C++ files changed against $1 (committed or not; every tracked one without $1) with
# the repository's .clang-format; fails when any of them differs from its formatted form, which
# clang-format shows line by line.
format() {
    local base=$1 files=()
    if [ -n "$base" ]; then
        mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.hpp')
        echo "clang-format: ${#files[@]} C++ files changed against $base"
    else
        mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp')
        echo "clang-format: all ${#files[@]} tracked C++ files"
    fi
    [ ${#files[@]} -eq 0 ] || clang-format --dry-run -Werror "${files[@]}"
}

case "${1:-}" in
    deps) deps ;;
    format)
        deps
        format "${2:-${FORMAT_BASE:-$(format_base)}}"
        ;;
    run)
        deps
        build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
        exec ./build/BackendService/ZeltoBackendService "${2:-127.0.0.1}" "${3:-8080}" \
            -x BackendService/projects/default-project.xml
        ;;
    run-network)
        deps
        build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
        exec ./build/BackendService/ZeltoBackendService "${2:-127.0.0.1}" "${3:-8080}" \
            -x BackendService/projects/network-project.xml
        ;;
    test)
        deps
        build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
        tests build
        ;;
    package)
        deps
        package
        ;;
    package-check)
        deps
        package
        tools/package-check.sh "$PACKAGE_DEB"
        tools/package-systemd-check.sh "$PACKAGE_DEB"
        ;;
    emulator)
        deps
        build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
        shift
        exec ./build/AmpEmulator/ZeltoAmpEmulator "$@"
        ;;
    asan)
        deps
        build build-asan -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=address
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 tests build-asan
        ;;
    tsan)
        deps
        build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=thread
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 tests build-tsan
        ;;
    bench)
        deps
        build build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON
        for b in build-bench/bench/*/bench_*; do
            if [ -x "$b" ]; then
                "$b" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
            fi
        done
        ;;
    *)
        echo "usage: $0 run [address] [port] | run-network [address] [port] | test | package | package-check | emulator [options] | asan | tsan | bench | format [base] | deps" >&2
        exit 2
        ;;
esac
