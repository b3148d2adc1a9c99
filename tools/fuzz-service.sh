#!/usr/bin/env bash
# Builds the service's fuzz targets (URL parser, applying JSON bodies to objects, configuration
# store paths with store and recall, raw HTTP requests to the server) with clang and libFuzzer
# (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for a bounded time. Any
# crash, hang, sanitizer report or violated property fails the script; the reproducer is left in
# build-fuzz/.
#   tools/fuzz-service.sh [seconds per target, default 60] [executions per target, default unbounded]
#                         [targets..., default all]
# With a number of executions, a target stops at whichever bound it reaches first.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
runs=${2:-}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [seconds per target] [executions per target] [targets...]" >&2; exit 2 ;; esac
case "$runs" in *[!0-9]*) echo "usage: $0 [seconds per target] [executions per target] [targets...]" >&2; exit 2 ;; esac
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(url_parser object_apply configuration_paths http_request)

. tools/fuzz-common.sh
fuzz_install_clang

root=$(pwd)
out="$root/build-fuzz"
# Objects of their own: the flags differ from those of the other scripts.
mkdir -p "$out/obj-service"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wall -Wextra -I"$root/Common/src" -I"$root/Logger/src" -I"$root/OCAModel"
       -I"$root/DeviceLayer/src" -I"$root/Serialization" -I"$root/Serialization/tests"
       -I"$root/BRAdaptationLayer/src" -I"$root/BRAdaptationLayer/include"
       -I"$root/BackendService/src" -DBOOST_LOG_DYN_LINK)
log_libs=(-lboost_log_setup -lboost_log -lboost_filesystem -lboost_thread -lpthread)
logger=(Logger/src/Logger.cpp Logger/src/GlobalLogger.cpp Logger/src/LogDirectory.cpp)

# What each target needs; the rest of the tree is not built.
url_parser_sources=(Common/src/http/UrlParser.cpp)
url_parser_libs=(-lboost_regex)
object_apply_sources=(Serialization/src/DeviceVisitors.cpp Serialization/src/EventVisitors.cpp
    Serialization/src/JSONDeserializer.cpp Serialization/src/JSONNames.cpp Serialization/src/JSONSerializer.cpp
    Serialization/src/JSONValueReading.cpp Serialization/src/JSONValueWriting.cpp
    Serialization/src/OcaActuatorVisitors.cpp Serialization/src/OcaBlockVisitor.cpp
    Serialization/src/OcaManagerVisitors.cpp Serialization/src/OcaRecordVisitors.cpp
    Serialization/src/OcaRootVisitors.cpp Serialization/src/OcaSensorVisitors.cpp
    Serialization/src/ReadOnlyVisitor.cpp Serialization/src/VisitorSelection.cpp
    JsonObject/src/IJSONObject.cpp JsonObject/src/IJSONSerializer.cpp Common/src/device/ZeltoIDGenerator.cpp
    "${logger[@]}")
object_apply_libs=("${log_libs[@]}")
configuration_paths_sources=(BRAdaptationLayer/src/BremConfiguration.cpp
    BRAdaptationLayer/src/ConfigurationXml.cpp Common/src/data/JsonNesting.cpp BRAdaptationLayer/src/ImpedanceSweepJson.cpp
    Common/src/project/XMLNestingGuard.cpp "${logger[@]}")
configuration_paths_libs=("${log_libs[@]}")
http_request_sources=(BackendService/src/HttpServer.cpp BackendService/src/HttpService.cpp
    BackendService/src/HttpServiceAsyncRequestHandler.cpp
    BackendService/src/DefaultHttpConnectionHandler.cpp BackendService/src/RequestErrors.cpp
    BackendService/src/RequestOriginPolicy.cpp Common/src/http/HttpHeaders.cpp
    Common/src/crash/SignalStack.cpp Common/src/http/UrlParser.cpp "${logger[@]}")
http_request_libs=(-lboost_regex "${log_libs[@]}")

echo "Building the fuzz targets in $out (waiting for the build lock)"
exec 9>/tmp/zelto-build.lock
flock 9
# An object is rebuilt when its source, any header it may include, or this script is newer. (sed
# reads the whole listing: head would leave ls writing to a closed pipe, which pipefail reports.)
newest_header=$(ls -t Common/src/*.hpp Logger/src/*.hpp OCAModel/*.hpp DeviceLayer/src/*.hpp \
    Serialization/*.hpp Serialization/tests/*.hpp BRAdaptationLayer/src/*.hpp \
    BRAdaptationLayer/include/*.hpp BackendService/src/*.hpp "$0" | sed -n 1p)
for target in "${targets[@]}"; do
    declare -n target_sources="${target}_sources" target_libs="${target}_libs"
    objects=()
    for source in "${target_sources[@]}"; do
        object="$out/obj-service/$(basename "${source%.cpp}").o"
        if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || [ "$newest_header" -nt "$object" ]; then
            clang++-14 "${flags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
        fi
        objects+=("$object")
    done
    clang++-14 "${flags[@]}" "fuzz/${target}_fuzzer.cpp" "${objects[@]}" "${target_libs[@]}" \
        -o "$out/${target}_fuzzer"
    unset -n target_sources target_libs
done
flock -u 9
exec 9>&-

for target in "${targets[@]}"; do
    case "$target" in
        url_parser) fuzz_run url_parser 4096 ;;
        object_apply) fuzz_run object_apply 4096 ;;
        configuration_paths) fuzz_run configuration_paths 4096 ;;
        # One exchange per input: keep them small, and the whole run on one server.
        http_request) fuzz_run http_request 4096 -dict="$root/fuzz/http.dict" ;;
    esac
done
