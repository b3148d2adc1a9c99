// Checks the codec against PDUs encoded by an independent AES70 library (the npm package
// aes70, installed in tools/aes70-check by `npm ci`): each PDU must decode to the expected
// messages and encode again to the library's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Ocp1/Decoder.hpp"
#include "Ocp1/Encoder.hpp"

namespace Ocp1 {
namespace {

namespace fs = std::filesystem;

// The name is the join key to the script's output and also the gtest parameter name, so it must be
// unique and made of letters and digits, with no spaces.
struct InteropCase {
    std::string name;  // the name encode.mjs prints before the PDU's bytes
    Pdu pdu;
};

// gtest finds this by argument-dependent lookup and prints the name in failure messages instead of
// a dump of the struct.
void PrintTo(const InteropCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename Write>
Bytes written(Write write) {
    Writer w;
    write(w);
    return w.take();
}

// The same messages as the table in tools/aes70-check/encode.mjs.
std::vector<InteropCase> interopCases() {
    // Encodes to 14 bytes: 4 for the float, 1 for the boolean, then a uint16 count of 6 characters
    // and the 7 bytes of text.
    const Bytes commandParameters = written([](Writer& w) {
        w.f32(-6.0f);
        w.boolean(true);
        w.string("Gain \xC3\xA9");  // 6 characters in 7 bytes
    });
    const Bytes responseParameters = written([](Writer& w) {
        w.i32(-2);
        w.blob(Bytes{0xDE, 0xAD});
    });
    const Bytes gain = written([](Writer& w) { w.f32(-6.0f); });
    // The new value travels as already encoded bytes, so the event data carries the float without
    // saying what type it is.
    const PropertyChanged gainChanged{{4, 1}, gain, PropertyChangeType::CurrentChanged};
    // The number before the parameter bytes is the parameter count: 3 for the float, boolean and
    // string, 2 for the int32 and blob. It is stated by hand, so it must change together with the
    // parameter bytes.
    return {
        {"CommandResponseRequired",
         {MessageType::CommandResponseRequired,
          {Command{7, 0x10001, {4, 2}, 3, commandParameters}}}},
        {"TwoCommands",
         {MessageType::Command,
          {Command{1, 0x1001, {2, 1}, 0, {}},
           Command{2, 0x1002, {4, 1}, 1, written([](Writer& w) { w.u16(300); })}}}},
        {"ResponseWithStatus",
         {MessageType::Response,
          {Response{42, Status::PartiallySucceeded, 2, responseParameters}}}},
        {"PropertyChangedNotification",
         {MessageType::Notification,
          {Notification{0x100, {3, 1}, {}, EventData{{0x1001, {1, 1}}, gainChanged.encode()}}}}},
        {"KeepAliveSeconds", {MessageType::KeepAlive, {KeepAlive{KeepAlive::Unit::Seconds, 5}}}},
        {"KeepAliveMilliseconds",
         {MessageType::KeepAlive, {KeepAlive{KeepAlive::Unit::Milliseconds, 1500}}}},
    };
}

Bytes fromHex(const std::string& hex) {
    // std::stoul alone would accept a sign or leading space, so all characters are checked first.
    // The lambda takes unsigned char because std::isxdigit is undefined for negative values.
    const bool digitsOnly =
        std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!digitsOnly || hex.size() % 2 != 0) throw std::invalid_argument("not hex: " + hex);
    Bytes bytes;
    // Two digits make one byte, so "3b00" gives 0x3B, 0x00. The even length checked above keeps
    // the last pair whole.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Runs the library's encoder once for the whole suite.
class Aes70Pdus : public testing::TestWithParam<InteropCase> {
  protected:
    // Failures are stored in setupError_ and asserted by the tests themselves, so each test
    // reports the cause. gtest registers the TEST_P and TEST_F tests as two suites, so this can
    // run once for each.
    static void SetUpTestSuite() {
        const fs::path dir = ZELTO_AES70_CHECK_DIR;
        if (!fs::exists(dir / "node_modules" / "aes70" / "package.json")) {
            setupError_ =
                "the aes70 package is not installed; run: npm ci --prefix " + dir.string();
            return;
        }
        const std::string command = "node '" + (dir / "encode.mjs").string() + "'";
        // The deleter closes the pipe if reading throws, for example when output cannot grow.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) {
            setupError_ = "cannot run: " + command;
            return;
        }
        std::string output;
        std::array<char, 4096> chunk{};
        // fread returns 0 at end of output, which ends the loop. Reading to the end first keeps
        // the script from writing to a closed pipe.
        while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) {
            output.append(chunk.data(), n);
        }
        // release() hands the pipe over so that it is closed once, here, where the exit status can
        // be read. A shell that cannot find node also gives a nonzero status.
        const int status = pclose(pipe.release());
        if (status != 0) {
            setupError_ =
                command + " failed (needs node: apt-get install nodejs npm); output:\n" + output;
            return;
        }
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string name;
            std::string hex;
            std::string extra;
            // A line must hold exactly two fields: a blank line fails the first test, and a third
            // field fails the second.
            if (!(fields >> name >> hex) || (fields >> extra)) {
                setupError_ = "not a \"<name> <hex>\" line: " + line;
                return;
            }
            try {
                pdus_[name] = fromHex(hex);
            } catch (const std::invalid_argument&) {
                setupError_ = "bad hex in line: " + line;
                return;
            }
        }
    }

    // Empty means that setup succeeded; the tests check it before they look at pdus_.
    static std::string setupError_;
    static std::map<std::string, Bytes> pdus_;
};

std::string Aes70Pdus::setupError_;
std::map<std::string, Bytes> Aes70Pdus::pdus_;

TEST_P(Aes70Pdus, DecodeToTheMessagesAndEncodeToTheSameBytes) {
    // Without this check a missing package would show up as a missing PDU.
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    const auto found = pdus_.find(GetParam().name);
    ASSERT_NE(found, pdus_.end()) << "encode.mjs printed no PDU " << GetParam().name;
    const Bytes& bytes = found->second;

    Decoder decoder;
    const auto result = decoder.feed(bytes);
    ASSERT_FALSE(result.error) << result.error->what();
    // Must stop the test on failure, because result.pdus[0] is read below.
    ASSERT_EQ(result.pdus.size(), 1u);
    EXPECT_EQ(result.pdus[0], GetParam().pdu);
    EXPECT_EQ(decoder.buffered(), 0u);

    // Compares with the library's bytes, not with an encoding of the expected PDU, so matching
    // mistakes in encoder and decoder cannot cancel out.
    EXPECT_EQ(encode(result.pdus[0]), bytes);
}

INSTANTIATE_TEST_SUITE_P(Library, Aes70Pdus, testing::ValuesIn(interopCases()),
                         [](const auto& info) { return info.param.name; });

// Every PDU the script writes is one of the cases above, so none goes unchecked.
TEST_F(Aes70Pdus, ScriptWritesOnlyTheTabledPdus) {
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    std::vector<std::string> tabled;
    for (const auto& c : interopCases()) tabled.push_back(c.name);
    std::vector<std::string> printed;
    for (const auto& [name, bytes] : pdus_) printed.push_back(name);
    // The map already yields its names in ascending order, so sorting the table's names is enough
    // to compare the two lists.
    std::sort(tabled.begin(), tabled.end());
    EXPECT_EQ(printed, tabled);
}

}  // namespace
}  // namespace Ocp1
