#!/usr/bin/env bash
# Builds the adaptation layer's fuzz targets (legacy project import, configuration store recall)
# with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for a
# bounded time. Any crash, hang, sanitizer report or violated property fails the script; the
# reproducer is left in build-fuzz/.
#   tools/fuzz-bral.sh [seconds per target, default 60] [executions per target, default unbounded]
# With a number of executions, a target stops at whichever bound it reaches first.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
runs=${2:-}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [seconds per target] [executions per target]" >&2; exit 2 ;; esac
case "$runs" in *[!0-9]*) echo "usage: $0 [seconds per target] [executions per target]" >&2; exit 2 ;; esac

. tools/fuzz-common.sh
fuzz_install_clang

root=$(pwd)
out="$root/build-fuzz"
# Objects of their own: the flags differ from those of the package targets.
mkdir -p "$out/obj-bral"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wall -Wextra -I"$root/BRAdaptationLayer/src" -I"$root/BRAdaptationLayer/include"
       -I"$root/Common/src" -I"$root/Logger/src" -DBOOST_LOG_DYN_LINK)
libs=(-lboost_log_setup -lboost_log -lboost_filesystem -lboost_thread -lpthread)

# The legacy import, the configuration store and what they need; the rest of the tree is not
# built.
sources=(BRAdaptationLayer/src/BremXMLProjectDataProvider.cpp BRAdaptationLayer/src/BremConfiguration.cpp
         BRAdaptationLayer/src/ConfigurationXml.cpp BRAdaptationLayer/src/BRALDeviceModelMap.cpp Common/src/JsonNesting.cpp
         BRAdaptationLayer/src/ImpedanceSweepJson.cpp Common/src/XMLNestingGuard.cpp
         Common/src/ZeltoIDGenerator.cpp Logger/src/Logger.cpp Logger/src/GlobalLogger.cpp
         Logger/src/LogDirectory.cpp)

echo "Building the fuzz targets in $out (waiting for the build lock)"
exec 9>/tmp/zelto-build.lock
flock 9
# An object is rebuilt when its source, any header it may include, or this script is newer. (sed
# reads the whole listing: head would leave ls writing to a closed pipe, which pipefail reports.)
newest_header=$(ls -t BRAdaptationLayer/src/*.hpp BRAdaptationLayer/include/*.hpp Common/src/*.hpp \
    Logger/src/*.hpp "$0" | sed -n 1p)
objects=()
for source in "${sources[@]}"; do
    object="$out/obj-bral/$(basename "${source%.cpp}").o"
    if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ "$newest_header" -nt "$object" ]; then
        clang++-14 "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
    fi
    objects+=("$object")
done
clang++-14 "${flags[@]}" fuzz/legacy_import_fuzzer.cpp "${objects[@]}" "${libs[@]}" \
    -o "$out/legacy_import_fuzzer"
clang++-14 "${flags[@]}" fuzz/configuration_recall_fuzzer.cpp "${objects[@]}" "${libs[@]}" \
    -o "$out/configuration_recall_fuzzer"
flock -u 9
exec 9>&-

fuzz_run legacy_import 16384 -dict="$root/fuzz/bral.dict"
fuzz_run configuration_recall 16384 -dict="$root/fuzz/bral.dict"
