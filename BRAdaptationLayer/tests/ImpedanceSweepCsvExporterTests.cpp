/*
 * Checks the text that ImpedanceSweepCsvExporter writes for fake frames and channels whose sweeps
 * lie in a history. Tests of single columns use rowsOf, which exports one frame with one channel
 * and parses the data rows back with lines and cells. Tests of the separator, the header, the row
 * order or a line break inside a cell compare the exported text itself. Dates and times are
 * written in local time, so the fixture sets TZ to UTC before each test and restores it
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "MockFrames.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration/ImpedanceSweepCsvExporter.hpp"
#include "objects/IBRALChannel.hpp"
#include "objects/IBRALFrame.hpp"

namespace {

using BRAL::ImpedanceSweep;
using BRAL::ImpedanceSweepCsvExporter;
using nlohmann::json;
using ::testing::NiceMock;
using ::testing::Return;

using BRALTests::FakeChannel;
using BRALTests::FakeFrame;

// Only id and toJSON get an answer; NiceMock lets other calls return gmock's default values
// without a warning.
std::shared_ptr<BRAL::IBRALChannel> channel(const std::string& id, const json& description) {
    auto fake = std::make_shared<NiceMock<FakeChannel>>();
    ON_CALL(*fake, id()).WillByDefault(Return(id));
    ON_CALL(*fake, toJSON()).WillByDefault(Return(description));
    return fake;
}

std::shared_ptr<BRAL::IBRALFrame> frame(const json& description,
                                        std::vector<std::shared_ptr<BRAL::IBRALChannel>> channels) {
    auto fake = std::make_shared<NiceMock<FakeFrame>>();
    ON_CALL(*fake, toJSON()).WillByDefault(Return(description));
    ON_CALL(*fake, channels()).WillByDefault(Return(channels));
    return fake;
}

// Keeps the sweeps of a channel in the order they were added, not sorted by timestamp. An unknown
// id gives an empty list, since operator[] creates the entry.
class FakeHistory : public BRAL::IBremImpedanceSweepHistoryAccessor {
  public:
    void addSweep(const std::string& channelId, const ImpedanceSweep& sweep) override {
        sweeps_[channelId].push_back(sweep);
    }
    std::vector<ImpedanceSweep> sweepsFor(const std::string& channelId) override {
        return sweeps_[channelId];
    }

  private:
    std::map<std::string, std::vector<ImpedanceSweep>> sweeps_;
};

// Positions used below follow these 17 columns: 1 to 5 describe the frame, 6 to 11 the channel and
// 12 to 17 the sweep. Rows are sliced from zero, so column 6 is begin() + 5.
const std::string kHeaderLine =
    R"("Serial Number","Frame ID","Model","Frame Name","Placement","Tags","Zone","Module Name",)"
    R"("DSP Channel Name","Power Channel Name","Power Channel Number","Date","Time",)"
    R"("DC Resistance","Frequency","Impedance Magnitude","Impedance Phase")"
    "\n";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// The cells of one row; none when the row is not a list of quoted cells.
std::optional<std::vector<std::string>> cells(const std::string& line) {
    std::vector<std::string> result;
    std::size_t i = 0;
    // Each pass starts on the opening quote of a cell. For "a""b","" the first pass collects a"b
    // and steps over the comma, and the second yields an empty cell. An empty line or a comma at
    // the end fails, because a cell must follow.
    while (true) {
        if (i >= line.size() || line[i] != '"') return std::nullopt;
        std::string cell;
        for (++i;; ++i) {
            if (i >= line.size()) return std::nullopt;
            if (line[i] != '"') {
                cell += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                // A doubled quote stands for one; the extra step skips its second half, which
                // would otherwise end the cell.
                cell += '"';
                ++i;
            } else {
                break;
            }
        }
        result.push_back(cell);
        ++i;
        if (i == line.size()) return result;
        if (line[i] != ',') return std::nullopt;
        ++i;
    }
}

// The data rows of an export of one frame with one channel holding `sweeps`.
std::vector<std::vector<std::string>> rowsOf(const json& frameJson, const json& channelJson,
                                             const std::vector<ImpedanceSweep>& sweeps) {
    auto history = std::make_shared<FakeHistory>();
    // The id "9" ties the sweeps to the channel made below; with another id there would be no
    // rows.
    for (const auto& sweep : sweeps) history->addSweep("9", sweep);
    const auto text =
        ImpedanceSweepCsvExporter(history, {frame(frameJson, {channel("9", channelJson)})})
            .exportCsv();
    std::vector<std::vector<std::string>> rows;
    const auto all = lines(text);
    for (std::size_t i = 2; i < all.size(); ++i) {
        const auto row = cells(all[i]);
        // ASSERT's bare return would not compile in a function with a result. A row that can't be
        // parsed is left out, so the callers' check of the row count fails as well.
        EXPECT_TRUE(row.has_value()) << all[i];
        if (row) rows.push_back(*row);
    }
    return rows;
}

// Resistances, phases, frequencies and seconds since 1970. The first point is the DC point; the
// second decimals of the others show the rounding, 8.14 to 8.1 and 8.26 to 8.3.
const ImpedanceSweep kSweep{
    {8.0f, 8.14f, 8.26f}, {0.0f, -2.26f, 4.0f}, {0.0f, 22.0f, 23.0f}, 1700000000};

// Runs with the local time zone set to `zone`, restoring the previous one afterwards.
class ImpedanceSweepCsvExporterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string, because setenv may invalidate the pointer from getenv. An empty
        // saved_ means TZ was not set, and TearDown then unsets it.
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
        useZone("UTC");
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static void useZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// The only sweep belongs to a channel id that no frame has, so it must not show up.
TEST_F(ImpedanceSweepCsvExporterTest, WithoutSweepsOnlyTheSeparatorAndTheHeaderAreWritten) {
    auto history = std::make_shared<FakeHistory>();
    history->addSweep("other", kSweep);
    const std::vector<std::shared_ptr<BRAL::IBRALFrame>> frames{
        frame({{"name", "A"}}, {channel("1", json::object()), channel("2", json::object())}),
        frame(nullptr, {})};
    EXPECT_EQ(ImpedanceSweepCsvExporter(history, frames).exportCsv(), "sep=,\n" + kHeaderLine);
    EXPECT_EQ(ImpedanceSweepCsvExporter(history, {}).exportCsv(), "sep=,\n" + kHeaderLine);
}

// Four sweeps give three rows, as c9 belongs to no channel. Frames come in list order, not by
// name, and the sweeps of c1 as they were added, timestamp 2 before 1.
TEST_F(ImpedanceSweepCsvExporterTest, OneRowPerSweepInFrameChannelAndHistoryOrder) {
    auto history = std::make_shared<FakeHistory>();
    for (const auto& [id, timestamp] : std::vector<std::pair<std::string, std::int64_t>>{
             {"c3", 3}, {"c1", 2}, {"c1", 1}, {"c9", 4}}) {
        history->addSweep(id, {{1.0f}, {2.0f}, {3.0f}, timestamp});
    }
    const std::vector<std::shared_ptr<BRAL::IBRALFrame>> frames{
        frame({{"name", "second"}}, {channel("c3", {{"name", "x"}})}),
        frame({{"name", "first"}},
              {channel("c1", {{"name", "y"}}), channel("c2", {{"name", "z"}})})};
    const auto all = lines(ImpedanceSweepCsvExporter(history, frames).exportCsv());
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "sep=,");
    EXPECT_EQ(all[1] + "\n", kHeaderLine);
    EXPECT_EQ(all[2], R"("N/A","N/A","Unknown","second","","","","N/A","","x","","1970-01-01",)"
                      R"("00:00:03","1.0","","","")");
    EXPECT_EQ(all[3], R"("N/A","N/A","Unknown","first","","","","N/A","","y","","1970-01-01",)"
                      R"("00:00:02","1.0","","","")");
    EXPECT_EQ(all[4], R"("N/A","N/A","Unknown","first","","","","N/A","","y","","1970-01-01",)"
                      R"("00:00:01","1.0","","","")");
}

// Placement joins room, rack and position with dots and leaves out empty or absent parts, so rack
// K between two empty texts gives K. Values that are not text are written in their JSON form, such
// as 1234 or true.
TEST_F(ImpedanceSweepCsvExporterTest, FrameColumnsTakeTheirMembersOrDefaults) {
    struct Case {
        json frame;
        std::vector<std::string> expected;  // columns 1 to 5
    };
    const std::vector<Case> cases{
        {nullptr, {"N/A", "N/A", "Unknown", "", ""}},
        {json::object(), {"N/A", "N/A", "Unknown", "", ""}},
        {{{"serial_number", "S1"},
          {"device_id", "12"},
          {"model_name", "TX 3:9S"},
          {"name", "Left"},
          {"room", "R"},
          {"position", "P"}},
         {"S1", "12", "TX 3:9S", "Left", "R.P"}},
        {{{"serial_number", 1234}, {"device_id", true}, {"rack", "K"}},
         {"1234", "true", "Unknown", "", "K"}},
        {{{"room", "R"}, {"rack", "K"}, {"position", 3}}, {"N/A", "N/A", "Unknown", "", "R.K.3"}},
        {{{"room", ""}, {"rack", "K"}, {"position", ""}}, {"N/A", "N/A", "Unknown", "", "K"}},
        {{{"name", R"(Amp "A", left)"}}, {"N/A", "N/A", "Unknown", R"(Amp "A", left)", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.dump());
        const auto rows = rowsOf(c.frame, json::object(), {kSweep});
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 17u);
        EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 5), c.expected);
    }
}

// The channel number is channel_id plus one. A text counts by its leading integer, so " 7abc"
// gives 8 and "-1" gives 0, while "x", a boolean and "99999999999" leave the cell empty.
// 2147483647 gives 2147483648, so the sum needs more than 32 signed bits.
TEST_F(ImpedanceSweepCsvExporterTest, ChannelColumnsTakeTheirMembersOrDefaults) {
    struct Case {
        json channel;
        std::vector<std::string> expected;  // columns 6 to 11
    };
    const std::vector<Case> cases{
        {nullptr, {"", "", "N/A", "", "", ""}},
        {{{"tags", "a b"},
          {"zone", "Z"},
          {"mod_label", "M"},
          {"dsp_label", "D"},
          {"name", "Out"},
          {"channel_id", 3}},
         {"a b", "Z", "M", "D", "Out", "4"}},
        {{{"channel_id", "x"}}, {"", "", "N/A", "", "", ""}},
        {{{"channel_id", " 7abc"}}, {"", "", "N/A", "", "", "8"}},
        {{{"channel_id", "-1"}}, {"", "", "N/A", "", "", "0"}},
        {{{"channel_id", 2147483647}}, {"", "", "N/A", "", "", "2147483648"}},
        {{{"channel_id", "99999999999"}}, {"", "", "N/A", "", "", ""}},
        {{{"channel_id", true}}, {"", "", "N/A", "", "", ""}},
        {{{"name", "12\" woofer"}, {"tags", json::array({"a"})}},
         {R"(["a"])", "", "N/A", "", "12\" woofer", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel.dump());
        const auto rows = rowsOf(json::object(), c.channel, {kSweep});
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 17u);
        EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 5, rows[0].begin() + 11), c.expected);
    }
}

// Texts of clients, devices and imported projects reach a spreadsheet as text in every text
// column: one that the spreadsheet would evaluate as a formula starts with an apostrophe.
TEST_F(ImpedanceSweepCsvExporterTest, TextsThatWouldStartAFormulaAreWrittenAsText) {
    struct Value {
        std::string text;
        std::string cell;  // as the spreadsheet reads it
    };
    // A leading =, +, -, @, tab or carriage return gets the apostrophe, even in "-1.5", which is
    // text here. A leading space or an = further inside changes nothing.
    const std::vector<Value> values{
        {R"(=HYPERLINK("http://x"))", R"('=HYPERLINK("http://x"))"},
        {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"-1.5", "'-1.5"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1+1", "'\t=1+1"},
        {"\r=1+1", "'\r=1+1"},
        {"=", "'="},
        {"Amp 1", "Amp 1"},
        {"a=b-c", "a=b-c"},
        {" =1", " =1"},
        {"'kept", "'kept"},
        {"", ""},
    };
    struct Column {
        bool ofFrame;
        const char* member;
        std::size_t index;
    };
    // Room, rack and position share index 4: each is set alone and so starts the placement cell.
    const std::vector<Column> columns{
        {true, "serial_number", 0}, {true, "device_id", 1},  {true, "model_name", 2},
        {true, "name", 3},          {true, "room", 4},       {true, "rack", 4},
        {true, "position", 4},      {false, "tags", 5},      {false, "zone", 6},
        {false, "mod_label", 7},    {false, "dsp_label", 8}, {false, "name", 9},
    };
    for (const auto& column : columns) {
        for (const auto& value : values) {
            SCOPED_TRACE(std::string(column.member) + " " + json(value.text).dump());
            // An empty text is expected to stay empty even for serial_number or model_name, so the
            // defaults N/A and Unknown are for absent members only.
            const json described = {{column.member, value.text}};
            const auto rows = rowsOf(column.ofFrame ? described : json::object(),
                                     column.ofFrame ? json::object() : described, {kSweep});
            ASSERT_EQ(rows.size(), 1u);
            ASSERT_EQ(rows[0].size(), 17u);
            EXPECT_EQ(rows[0][column.index], value.cell);
        }
    }
    // A formula after the first part of the placement is no formula.
    const auto rows = rowsOf({{"room", "R"}, {"rack", "=1+1"}}, json::object(), {kSweep});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][4], "R.=1+1");
}

// Numbers keep their signs: only text columns are written as text.
TEST_F(ImpedanceSweepCsvExporterTest, NegativeNumbersStayNumbers) {
    // Channel "-3" plus one is -2, and time -1 is one second before 1970. Each list drops its
    // first value and puts a space before the others, so the frequencies -7 and -100 become "
    // -100.0".
    const auto rows = rowsOf(json::object(), {{"channel_id", "-3"}},
                             {{{-1.5f, -2.04f}, {0.0f, -45.0f}, {-7.0f, -100.0f}, -1}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 10, rows[0].end()),
              (std::vector<std::string>{"-2", "1969-12-31", "23:59:59", "-1.5", " -100.0", " -2.0",
                                        " -45.0"}));
}

// Compares the whole text, because the name holds a line break at which lines would split the row.
// Without frequencies the row ends after its eleventh cell.
TEST_F(ImpedanceSweepCsvExporterTest, AQuoteInACellIsDoubled) {
    auto history = std::make_shared<FakeHistory>();
    history->addSweep("1", {{1.0f}, {2.0f}, {}, 0});
    const auto text =
        ImpedanceSweepCsvExporter(
            history, {frame({{"name", "say \"hi\",\n"}}, {channel("1", json::object())})})
            .exportCsv();
    EXPECT_EQ(text, "sep=,\n" + kHeaderLine +
                        R"("N/A","N/A","Unknown","say ""hi"",)"
                        "\n"
                        R"(","","","","N/A","","","")"
                        "\n");
}

// Without phases or frequencies the row stops at column 11, so nothing is expected after it; a
// single point keeps all 17 columns, with empty lists.
TEST_F(ImpedanceSweepCsvExporterTest, SweepColumnsHoldLocalDateTimeAndValuesAfterTheFirst) {
    struct Case {
        std::string name;
        const char* zone;
        ImpedanceSweep sweep;
        std::vector<std::string> expected;  // from column 12 on
    };
    // In TZ the sign counts westward, so UTC-2 is two hours ahead of UTC and 22:13:20 becomes
    // 00:13:20 of the next day.
    const std::vector<Case> cases{
        {"three points",
         "UTC",
         kSweep,
         {"2023-11-14", "22:13:20", "8.0", " 22.0 23.0", " 8.1 8.3", " -2.3 4.0"}},
        {"east of UTC",
         "UTC-2",
         kSweep,
         {"2023-11-15", "00:13:20", "8.0", " 22.0 23.0", " 8.1 8.3", " -2.3 4.0"}},
        {"one point", "UTC", {{7.46f}, {0}, {0}, 0}, {"1970-01-01", "00:00:00", "7.5", "", "", ""}},
        {"no phases", "UTC", {{7.5f, 1}, {}, {0, 21}, 0}, {}},
        {"no frequencies", "UTC", {{7.5f}, {0}, {}, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useZone(c.zone);
        const auto rows = rowsOf(json::object(), json::object(), {c.sweep});
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 11 + c.expected.size());
        EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 11, rows[0].end()), c.expected);
    }
}

// Real and imaginary parts become magnitude and phase: 3 and 4 give 5.0 at 53.1 degrees, 0 and 2
// give 2.0 at 90.0. The exporter's lists leave out the first point, so both show up only because
// the DC resistance 7.5 was put before them. The frequencies 21 and 22 are not in the stored
// sweep; the configuration supplies them.
TEST_F(ImpedanceSweepCsvExporterTest, ALegacySweepFromTheConfigurationStartsWithItsDcPoint) {
    auto configuration = std::make_shared<BRAL::BremConfiguration>();
    configuration->putValue({}, R"({"impedance_sweeps":[{"channel_id":"4","dc_resistance":"7.5",)"
                                R"("reals":"3 0","imags":"4 2","timestamp":"60"}]})");
    const auto all =
        lines(ImpedanceSweepCsvExporter(
                  configuration, {frame({{"serial_number", "S"}}, {channel("4", json::object())})})
                  .exportCsv());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2],
              R"("S","N/A","Unknown","","","","","N/A","","","","1970-01-01","00:01:00","7.5",)"
              R"(" 21.0 22.0"," 5.0 2.0"," 53.1 90.0")");
}

}  // namespace
