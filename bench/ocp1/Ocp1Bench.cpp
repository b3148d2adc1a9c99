// Throughput of the OCP.1 codec on the traffic a controller and an amplifier exchange most: PDUs
// of several gain commands, their responses, and property-changed notifications. Reported as
// messages per second (items_per_second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "Ocp1/Decoder.hpp"
#include "Ocp1/Encoder.hpp"
#include "Ocp1/Messages.hpp"
#include "Ocp1/Wire.hpp"

namespace {

constexpr int kMessagesPerPdu = 16;

// The values run from -6 to 5 and then repeat: i = 0 gives -6, i = 11 gives 5, and i = 12 gives -6
// again.
Ocp1::Bytes gainValue(int i) {
    Ocp1::Writer writer;
    writer.f32(-6.0f + static_cast<float>(i % 12));
    return writer.bytes();
}

Ocp1::Pdu commands() {
    Ocp1::Pdu pdu{Ocp1::MessageType::CommandResponseRequired, {}};
    for (int i = 0; i < kMessagesPerPdu; ++i) {
        // Handles run from 0 to 15 and the targets from 0x10001 to 0x10010, so no two commands of
        // the PDU are alike.
        pdu.messages.emplace_back(Ocp1::Command{static_cast<std::uint32_t>(i), 0x10001u + i,
                                                Ocp1::MethodId{4, 2}, 1, gainValue(i)});
    }
    return pdu;
}

// Answers the handles 0 to 15 of commands() with a status and no parameters.
Ocp1::Pdu responses() {
    Ocp1::Pdu pdu{Ocp1::MessageType::Response, {}};
    for (int i = 0; i < kMessagesPerPdu; ++i) {
        pdu.messages.emplace_back(
            Ocp1::Response{static_cast<std::uint32_t>(i), Ocp1::Status::OK, 0, {}});
    }
    return pdu;
}

Ocp1::Pdu notifications() {
    Ocp1::Pdu pdu{Ocp1::MessageType::Notification, {}};
    for (int i = 0; i < kMessagesPerPdu; ++i) {
        // The change is encoded while the PDU is built, so the Encode benchmark times only the
        // copying of these bytes into the message, not their making.
        const Ocp1::PropertyChanged change{Ocp1::PropertyId{4, 1}, gainValue(i),
                                           Ocp1::PropertyChangeType::CurrentChanged};
        pdu.messages.emplace_back(Ocp1::Notification{
            0x1000u,
            Ocp1::MethodId{1, 1},
            {},
            Ocp1::EventData{Ocp1::Event{0x10001u + i, Ocp1::EventId{1, 1}}, change.encode()}});
    }
    return pdu;
}

// Any kind other than 0 and 1 gives notifications; the registrations below pass 0 to 2.
Ocp1::Pdu pduOf(int kind) {
    return kind == 0 ? commands() : kind == 1 ? responses() : notifications();
}

void Encode(benchmark::State& state) {
    const Ocp1::Pdu pdu = pduOf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Ocp1::encode(pdu));
    state.SetItemsProcessed(state.iterations() * kMessagesPerPdu);
}

// A stream of 64 PDUs fed to one decoder in socket-sized pieces.
void Decode(benchmark::State& state) {
    const Ocp1::Bytes one = Ocp1::encode(pduOf(static_cast<int>(state.range(0))));
    Ocp1::Bytes stream;
    for (int i = 0; i < 64; ++i) stream.insert(stream.end(), one.begin(), one.end());
    constexpr std::size_t kPiece = 1460;
    for (auto _ : state) {
        // A new decoder for each pass starts without leftover bytes; within the pass it has to
        // carry a PDU cut by a piece boundary over to the next feed.
        Ocp1::Decoder decoder;
        std::size_t pdus = 0;
        for (std::size_t at = 0; at < stream.size(); at += kPiece) {
            // The last piece is shorter: a stream of 3000 bytes would be fed as 1460, 1460 and 80.
            const auto piece = std::span(stream).subspan(at, std::min(kPiece, stream.size() - at));
            pdus += decoder.feed(piece).pdus.size();
        }
        if (pdus != 64) state.SkipWithError("the stream did not decode whole");
    }
    // Each pass decodes 64 PDUs of 16 messages, 1024 items.
    state.SetItemsProcessed(state.iterations() * 64 * kMessagesPerPdu);
}

}  // namespace

BENCHMARK(Encode)->ArgName("commands0_responses1_notifications2")->DenseRange(0, 2);
BENCHMARK(Decode)->ArgName("commands0_responses1_notifications2")->DenseRange(0, 2);
