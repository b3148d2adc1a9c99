// What clients send ends up quoted in the service's log: it must stay inside its own record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "RecordText.hpp"
#include "ServiceFixture.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A body that, written into the log as it is, would add a record and a stop marker of its own.
const std::string kForged =
    "nosuch\n12:00:00.000000 [info] HttpServiceApp.cpp:1> HTTP Service stopped.\n--- Stop ---";
// How the log quotes it.
const std::string kForgedEscaped =
    "nosuch\\n12:00:00.000000 [info] HttpServiceApp.cpp:1> HTTP Service stopped.\\n--- Stop ---";

class LogRecordsEndToEndTest : public DefaultProjectServiceFixture {
  protected:
    // Every line of the service's log files, oldest file first.
    std::vector<std::string> logLines() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(home_ / ".Brem" / "logs")) {
            if (entry.path().filename().string().starts_with("brem-")) files.push_back(entry);
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(LogRecordsEndToEndTest, QuotedRequestTextStaysInOneBoundedRecord) {
    struct Case {
        const char* path;
        int status;
        std::string record;  // the text of the one record that quotes the body
    };
    const std::vector<Case> cases = {
        {"/api/v1/components", 400, "> Unable to load component '" + kForgedEscaped + "'."},
        {"/bral/foo", 400, "> POST '/bral/foo' DATA '" + kForgedEscaped + "'"},
    };
    for (const auto& c : cases) EXPECT_EQ(post(c.path, kForged).status, c.status) << c.path;
    // Far above the record cap, well below what the service takes as a body.
    const std::size_t largeName = 1024 * 1024;
    EXPECT_EQ(post("/api/v1/components", std::string(largeName, 'n')).status, 400);
    stopService();

    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    for (const auto& c : cases) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&c](const std::string& line) { return line.ends_with(c.record); }),
                  1)
            << c.path;
    }
    // Only the service's own stop record and stop markers, and every line a record or a marker.
    const std::regex recordStart(R"(\d\d:\d\d:\d\d\.\d{6} \[[a-z]+\] )");
    int stopRecords = 0, startMarkers = 0, stopMarkers = 0;
    for (const auto& line : lines) {
        if (line.ends_with("> HTTP Service stopped.")) ++stopRecords;
        if (line == "+++ Start +++") ++startMarkers;
        if (line == "--- Stop ---") ++stopMarkers;
        const std::string head = line.substr(0, line.find("] ") + 2);
        EXPECT_TRUE(line == "+++ Start +++" || line == "--- Stop ---" ||
                    std::regex_match(head, recordStart))
            << line.substr(0, 200);
    }
    EXPECT_EQ(stopRecords, 1);
    EXPECT_EQ(stopMarkers, startMarkers);
    EXPECT_EQ(lines.back(), "--- Stop ---");

    // The large name is quoted up to the cap and cut with a count of what was left out.
    const std::string quoted = "> Unable to load component 'nnnn";
    const auto cut = std::find_if(lines.begin(), lines.end(), [&quoted](const std::string& line) {
        return line.find(quoted) != std::string::npos;
    });
    ASSERT_NE(cut, lines.end());
    const std::string message = cut->substr(cut->find("] ") + 2);
    const std::size_t name = message.find(quoted) + quoted.size() - 4;
    const std::size_t marker = message.find("[...] <");
    ASSERT_NE(marker, std::string::npos) << message.substr(0, 200);
    EXPECT_EQ(marker, Logger::kMaxRecordText);
    EXPECT_EQ(message.find_first_not_of('n', name), marker);
    std::smatch match;
    const std::string ending = message.substr(marker);
    ASSERT_TRUE(std::regex_match(ending, match, std::regex(R"(\[\.\.\.\] <(\d+) bytes left out>)")))
        << ending;
    // What was shown and what was left out add up to the name and the closing "'.".
    EXPECT_EQ(std::stoull(match[1].str()), largeName - (marker - name) + 2);
}

}  // namespace
}  // namespace e2e
