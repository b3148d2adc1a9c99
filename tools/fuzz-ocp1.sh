#!/usr/bin/env bash
# Builds the OCP.1 decoder's fuzz target (a byte stream fed whole and in pieces, every PDU
# re-encoded) with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) and
# runs it for a bounded time. Any crash, hang, sanitizer report or violated property fails the
# script; the reproducer is left in build-fuzz/.
#   tools/fuzz-ocp1.sh [seconds, default 60] [executions, default unbounded]
# With a number of executions, the target stops at whichever bound it reaches first.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/fuzz-common.sh
# Objects of their own: the flags differ from those of the other scripts.
fuzz_setup "" obj-ocp1 "$@"

includes=(Ocp1/include Ocp1/src)

ocp1_decoder_sources=(Ocp1/src/DecodeError.cpp Ocp1/src/Decoder.cpp Ocp1/src/Encoder.cpp
    Ocp1/src/Messages.cpp Ocp1/src/PduBody.cpp Ocp1/src/Utf8.cpp Ocp1/src/Wire.cpp)

fuzz_build ocp1_decoder
# Inputs of a few kilobytes: enough for several PDUs up to the target's maximum size.
fuzz_run ocp1_decoder 4096
