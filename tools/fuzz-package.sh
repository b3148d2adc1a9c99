#!/usr/bin/env bash
# Builds the project package fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time. Any crash, hang, sanitizer
# report or violated property fails the script; the reproducer is left in build-fuzz/.
#   tools/fuzz-package.sh [seconds per target, default 60] [executions per target, default unbounded]
# With a number of executions, a target stops at whichever bound it reaches first.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/fuzz-common.sh
fuzz_setup "" obj "$@"

includes=(Common/include Common/src Logger/include Logger/src JsonObject/include OCAModel/include)
# Only the package format and what it needs; the rest of the tree is not built.
package_reader_sources=(Common/src/project/ZeltoXMLProjectDataProvider.cpp
    Common/src/project/ZeltoXMLProjectPackageWriter.cpp Common/src/project/XMLNestingGuard.cpp
    Common/src/project/PackageBase64.cpp Common/src/device/ZeltoIDGenerator.cpp "${FUZZ_LOGGER[@]}")
package_reader_libs=("${FUZZ_LOG_LIBS[@]}")
base64_sources=(Common/src/project/PackageBase64.cpp)

fuzz_build package_reader base64
fuzz_run package_reader 16384 -dict="$root/fuzz/package.dict"
fuzz_run base64 4096
