#!/usr/bin/env bash
# Builds the adaptation layer's fuzz targets (legacy project import, configuration store recall)
# with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for a
# bounded time. Any crash, hang, sanitizer report or violated property fails the script; the
# reproducer is left in build-fuzz/.
#   tools/fuzz-bral.sh [seconds per target, default 60] [executions per target, default unbounded]
# With a number of executions, a target stops at whichever bound it reaches first.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/fuzz-common.sh
# Objects of their own: the flags differ from those of the package targets.
fuzz_setup "" obj-bral "$@"

includes=(BRAdaptationLayer/include BRAdaptationLayer/src Common/include Common/src Logger/include
          Logger/src JsonObject/include OCAModel/include)
# The legacy import, the configuration store and what they need; the rest of the tree is not
# built.
legacy_import_sources=(BRAdaptationLayer/src/configuration/BremXMLProjectDataProvider.cpp
    BRAdaptationLayer/src/configuration/BremConfiguration.cpp BRAdaptationLayer/src/configuration/ConfigurationXml.cpp
    BRAdaptationLayer/src/objects/BRALDeviceModelMap.cpp Common/src/data/JsonNesting.cpp
    BRAdaptationLayer/src/configuration/ImpedanceSweepJson.cpp BRAdaptationLayer/src/configuration/JsonValueCount.cpp
    Common/src/project/XMLNestingGuard.cpp Common/src/device/ZeltoIDGenerator.cpp
    "${FUZZ_LOGGER[@]}")
legacy_import_libs=("${FUZZ_LOG_LIBS[@]}")
configuration_recall_sources=("${legacy_import_sources[@]}")
configuration_recall_libs=("${FUZZ_LOG_LIBS[@]}")

fuzz_build legacy_import configuration_recall
fuzz_run legacy_import 16384 -dict="$root/fuzz/bral.dict"
fuzz_run configuration_recall 16384 -dict="$root/fuzz/bral.dict"
