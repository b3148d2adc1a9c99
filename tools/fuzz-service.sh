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

. tools/fuzz-common.sh
# Objects of their own: the flags differ from those of the other scripts.
fuzz_setup " [targets...]" obj-service "$@"
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(url_parser object_apply configuration_paths http_request)

includes=(Common/include Common/src Logger/include Logger/src JsonObject/include OCAModel/include
          DeviceLayer/include DeviceLayer/src Serialization/include Serialization/src
          Serialization/tests BRAdaptationLayer/include BRAdaptationLayer/src BackendService/src)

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
    "${FUZZ_LOGGER[@]}")
object_apply_libs=("${FUZZ_LOG_LIBS[@]}")
configuration_paths_sources=(BRAdaptationLayer/src/configuration/BremConfiguration.cpp
    BRAdaptationLayer/src/configuration/ConfigurationXml.cpp Common/src/data/JsonNesting.cpp
    BRAdaptationLayer/src/configuration/ImpedanceSweepJson.cpp BRAdaptationLayer/src/configuration/JsonValueCount.cpp
    Common/src/project/XMLNestingGuard.cpp "${FUZZ_LOGGER[@]}")
configuration_paths_libs=("${FUZZ_LOG_LIBS[@]}")
http_request_sources=(BackendService/src/server/HttpServer.cpp BackendService/src/dispatch/HttpService.cpp
    BackendService/src/server/ServerSession.cpp BackendService/src/server/ServerSessionRequest.cpp
    BackendService/src/server/ServerSessionResponse.cpp BackendService/src/server/ServerConnection.cpp
    BackendService/src/server/ResponseHead.cpp BackendService/src/server/RequestThreads.cpp
    BackendService/src/dispatch/HttpServiceAsyncRequestHandler.cpp
    BackendService/src/dispatch/DefaultHttpConnectionHandler.cpp BackendService/src/dispatch/RequestErrors.cpp
    BackendService/src/server/RequestOriginPolicy.cpp BackendService/src/server/RequestBodyLimits.cpp
    Common/src/http/HttpHeaders.cpp Common/src/http/RequestFailures.cpp
    Common/src/http/RequestResult.cpp
    Common/src/crash/SignalStack.cpp Common/src/http/UrlParser.cpp "${FUZZ_LOGGER[@]}")
http_request_libs=(-lboost_regex "${FUZZ_LOG_LIBS[@]}")

fuzz_build "${targets[@]}"
for target in "${targets[@]}"; do
    case "$target" in
        url_parser) fuzz_run url_parser 4096 ;;
        object_apply) fuzz_run object_apply 4096 ;;
        configuration_paths) fuzz_run configuration_paths 4096 ;;
        # One exchange per input: keep them small, and the whole run on one server.
        http_request) fuzz_run http_request 4096 -dict="$root/fuzz/http.dict" ;;
    esac
done
